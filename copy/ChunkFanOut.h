#pragma once

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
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
    // Digest: the producer's digest of the item's data, taken once for every
    // target (0 when it takes none); the target has written all of it.
    virtual void EndItem(quint64 Digest) = 0;
    // The stream stopped inside an item (a stop, the target's own failure):
    // what is unfinished goes. Never raises; harmless outside an item.
    virtual void Abandon() noexcept = 0;
};

// One producer's stream of items handed to several targets, each written by
// a thread of its own: the producer waits only while a target has Limit bytes
// queued (the chunks' buffers, and a little for each message), so the
// slowest target sets the pace and memory stays bounded (the chunks are
// shared by the targets, not copied: Limit and a chunk in all). A target
// that fails is dropped and the others go on.
class TChunkFanOut {
public:
    // Stopped, when given, is asked while the producer waits (at least every
    // 50 ms): true ends the wait, and the stream is to stop (a cancel set on
    // another thread must not wait behind a slow target).
    TChunkFanOut(const std::vector<TFanOutSink*>& Sinks, qsizetype Limit, std::function<bool()> Stopped = {});
    // Stops.
    ~TChunkFanOut();
    TChunkFanOut(const TChunkFanOut&) = delete;
    TChunkFanOut& operator=(const TChunkFanOut&) = delete;

    // Each false when the stream is to stop: Stopped said so, or every
    // target has failed.
    bool BeginItem(const QString& Item);
    bool Write(QByteArray Data);
    bool EndItem(quint64 Digest = 0);
    // Waits until every target has written everything sent, or failed; false
    // when Stopped said so first.
    bool Finish();

    // Stops and joins every target's thread: what is queued and not yet
    // written is dropped (Finish has everything written), an unfinished item
    // abandoned. Nothing may be sent afterwards.
    void Stop();

    // Whether some target has not failed.
    bool AnyAlive() const;
    // Why target Index failed; null while it has not.
    std::exception_ptr Failure(std::size_t Index) const;
    // The failure of the first target, when every target has failed; null
    // while one is alive.
    std::exception_ptr AllFailed() const;

private:
    struct TMessage {
        enum class TKind { Begin, Data, End } Kind = TKind::Data;
        QString Item;
        QByteArray Data;
        quint64 Digest = 0;
        // The memory it holds: its chunk's whole buffer, and itself.
        qsizetype Cost() const;
    };
    struct TTarget {
        TFanOutSink* Sink = nullptr;
        mutable std::mutex Lock;
        std::condition_variable Changed;
        std::deque<TMessage> Queue;
        qsizetype Queued = 0; // the cost of the messages in Queue or being written
        bool Closed = false; // nothing more comes
        bool Idle = true; // Queue empty and nothing being written
        std::exception_ptr Failure;
        std::thread Thread;
    };

    bool Send(const TMessage& Message);
    // Waits on Target's lock until Ready; false when stopped first.
    bool Wait(TTarget& Target, std::unique_lock<std::mutex>& Lock, const std::function<bool()>& Ready) const;
    void Run(TTarget& Target);

    qsizetype FLimit;
    std::function<bool()> FStopped;
    std::vector<std::unique_ptr<TTarget>> FTargets;
};
