/*
 * Feeds one stream of items to several sinks at once, each served by its own thread and queue.
 * BeginItem, Write and EndItem become messages that Send puts on the queue of each target that has
 * not failed, and Run takes them off in the same order. A full queue holds the caller back, so the
 * slowest working sink sets the pace, while one that throws drops out and the others go on. Finish
 * must come before Stop if the queued data is to reach the sinks, since Stop throws away what
 * still waits.
 */
#include "copy/ChunkFanOut.h"

#include <chrono>

namespace {

// What a message itself takes besides its data, so that a stream of many
// small items is bounded too.
constexpr qsizetype MessageCost = 1024;

} // namespace

TChunkFanOut::TChunkFanOut(
    const std::vector<TFanOutSink*>& Sinks, qsizetype Limit, std::function<bool()> Stopped)
    : FLimit(Limit)
    , FStopped(std::move(Stopped))
{
    for (TFanOutSink* sink : Sinks) {
        // On the heap, so that the address its thread is given stays good.
        auto target = std::make_unique<TTarget>();
        target->Sink = sink;
        FTargets.push_back(std::move(target));
    }
    for (const std::unique_ptr<TTarget>& target : FTargets)
        target->Thread = std::thread([this, raw = target.get()] { Run(*raw); });
}

TChunkFanOut::~TChunkFanOut()
{
    Stop();
}

void TChunkFanOut::Stop()
{
    // Every target is closed before the first join, so the threads wind down side by side. A
    // message a sink is already working on is still finished.
    for (const std::unique_ptr<TTarget>& target : FTargets) {
        const std::lock_guard lock(target->Lock);
        target->Closed = true;
        target->Queue.clear();
        target->Changed.notify_all();
    }
    // The joinable test allows a second call, as when the destructor follows an explicit Stop.
    for (const std::unique_ptr<TTarget>& target : FTargets)
        if (target->Thread.joinable())
            target->Thread.join();
}

bool TChunkFanOut::BeginItem(const QString& Item)
{
    return Send({TMessage::TKind::Begin, Item, {}, 0});
}

bool TChunkFanOut::Write(QByteArray Data)
{
    return Send({TMessage::TKind::Data, {}, std::move(Data), 0});
}

bool TChunkFanOut::EndItem(quint64 Digest)
{
    return Send({TMessage::TKind::End, {}, {}, Digest});
}

qsizetype TChunkFanOut::TMessage::Cost() const
{
    return Data.capacity() + MessageCost;
}

bool TChunkFanOut::Wait(
    TTarget& Target, std::unique_lock<std::mutex>& Lock, const std::function<bool()>& Ready) const
{
    if (!FStopped) {
        Target.Changed.wait(Lock, Ready);
        return true;
    }
    // FStopped turning true notifies nobody, so it is asked again every 50 ms.
    while (!Target.Changed.wait_for(Lock, std::chrono::milliseconds(50), Ready))
        if (FStopped())
            return false;
    return true;
}

bool TChunkFanOut::Send(const TMessage& Message)
{
    if (FStopped && FStopped())
        return false;
    bool sent = false;
    for (const std::unique_ptr<TTarget>& target : FTargets) {
        std::unique_lock lock(target->Lock);
        // The limit is tested before the message is added, so one message may pass it: with a
        // limit of 4096 and 4000 queued, a capacity of 2048 costs 3072 and brings the total to
        // 7072.
        if (!Wait(*target, lock, [&] { return target->Failure || target->Queued < FLimit; }))
            return false;
        if (target->Failure)
            continue;
        // The data is shared, not copied: every target holds a reference.
        target->Queued += Message.Cost();
        target->Queue.push_back(Message);
        target->Idle = false;
        target->Changed.notify_all();
        sent = true;
    }
    // False when no target took the message, which tells the caller that going on is useless.
    return sent;
}

// True only means that nothing is pending: a failed target counts as done, and Failure has to be
// asked for each.
bool TChunkFanOut::Finish()
{
    for (const std::unique_ptr<TTarget>& target : FTargets) {
        std::unique_lock lock(target->Lock);
        if (!Wait(*target, lock, [&] { return target->Failure || target->Idle; }))
            return false;
    }
    return true;
}

bool TChunkFanOut::AnyAlive() const
{
    return !AllFailed();
}

std::exception_ptr TChunkFanOut::Failure(std::size_t Index) const
{
    const TTarget& target = *FTargets.at(Index);
    const std::lock_guard lock(target.Lock);
    return target.Failure;
}

std::exception_ptr TChunkFanOut::AllFailed() const
{
    for (const std::unique_ptr<TTarget>& target : FTargets) {
        const std::lock_guard lock(target->Lock);
        if (!target->Failure)
            return nullptr;
    }
    // The loop has released its locks by now; Failure takes the first one again, and a std::mutex
    // cannot be locked twice by one thread.
    return FTargets.empty() ? nullptr : Failure(0);
}

void TChunkFanOut::Run(TTarget& Target)
{
    bool inItem = false;
    for (;;) {
        TMessage message;
        {
            std::unique_lock lock(Target.Lock);
            Target.Changed.wait(lock, [&] { return !Target.Queue.empty() || Target.Closed; });
            if (Target.Queue.empty())
                break;
            message = std::move(Target.Queue.front());
            Target.Queue.pop_front();
        }
        try {
            switch (message.Kind) {
            case TMessage::TKind::Begin:
                inItem = true;
                Target.Sink->BeginItem(message.Item);
                break;
            case TMessage::TKind::Data:
                Target.Sink->Write(message.Data);
                break;
            case TMessage::TKind::End:
                Target.Sink->EndItem(message.Digest);
                inItem = false;
                break;
            }
        } catch (...) {
            // Abandoned before Failure is set, so whoever sees the failure finds the sink already
            // let go.
            Target.Sink->Abandon();
            inItem = false;
            const std::lock_guard lock(Target.Lock);
            Target.Failure = std::current_exception();
            Target.Queue.clear();
            // The continue below skips the subtraction for this message, which would take Queued
            // under zero.
            Target.Queued = 0;
            Target.Changed.notify_all();
            // Nothing more is queued for a failed target; the thread waits
            // to be closed.
            continue;
        }
        const std::lock_guard lock(Target.Lock);
        // Given back only now, so Queued also covers the message the sink was working on, and Idle
        // means done, not just an empty queue.
        Target.Queued -= message.Cost();
        Target.Idle = Target.Queue.empty();
        Target.Changed.notify_all();
    }
    // Closed in the middle of an item; after a failure inItem is false, so Abandon is not called
    // twice.
    if (inItem)
        Target.Sink->Abandon();
}
