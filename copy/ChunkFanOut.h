#pragma once

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// What one target of a fanned-out copy does with the stream of items: called
// on the target's own thread, in the order the producer sent. A raise fails
// the target; it gets no further call but Abandon.
class TFanOutSink {
public:
    virtual ~TFanOutSink() = default;
    virtual void BeginItem(const QString& Item) = 0;
    virtual void Write(const QByteArray& Data) = 0;
    virtual void EndItem() = 0;
    // The stream stopped inside an item (a cancel, the target's own failure):
    // what is unfinished goes. Never raises.
    virtual void Abandon() noexcept = 0;
};

// One producer's stream of items handed to several targets, each written by
// a thread of its own: the producer waits only while a target has Limit bytes
// queued, so the slowest target sets the pace and memory stays bounded
// (Limit per target; the chunks are shared, not copied). A target that fails
// is dropped and the others go on.
class TChunkFanOut {
public:
    TChunkFanOut(const std::vector<TFanOutSink*>& Sinks, qsizetype Limit);
    // Stops and joins every target's thread; an unfinished item is abandoned.
    ~TChunkFanOut();
    TChunkFanOut(const TChunkFanOut&) = delete;
    TChunkFanOut& operator=(const TChunkFanOut&) = delete;

    void BeginItem(const QString& Item);
    void Write(const QByteArray& Data);
    void EndItem();
    // Waits until every target has written everything sent, or failed.
    void Finish();

    // Whether some target has not failed.
    bool AnyAlive() const;
    // Why target Index failed; null while it has not.
    std::exception_ptr Failure(std::size_t Index) const;

private:
    struct TMessage {
        enum class TKind { Begin, Data, End } Kind = TKind::Data;
        QString Item;
        QByteArray Data;
    };
    struct TTarget {
        TFanOutSink* Sink = nullptr;
        mutable std::mutex Lock;
        std::condition_variable Changed;
        std::deque<TMessage> Queue;
        qsizetype Queued = 0; // bytes of data in Queue
        bool Closed = false; // nothing more comes
        bool Idle = true; // Queue empty and nothing being written
        bool InItem = false;
        std::exception_ptr Failure;
        std::thread Thread;
    };

    void Send(TMessage Message);
    void Run(TTarget& Target);
    void Close();

    qsizetype FLimit;
    std::vector<std::unique_ptr<TTarget>> FTargets;
};
