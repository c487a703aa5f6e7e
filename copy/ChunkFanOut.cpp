#include "copy/ChunkFanOut.h"

TChunkFanOut::TChunkFanOut(const std::vector<TFanOutSink*>& Sinks, qsizetype Limit)
    : FLimit(Limit)
{
    for (TFanOutSink* sink : Sinks) {
        auto target = std::make_unique<TTarget>();
        target->Sink = sink;
        FTargets.push_back(std::move(target));
    }
    for (const std::unique_ptr<TTarget>& target : FTargets)
        target->Thread = std::thread([this, raw = target.get()] { Run(*raw); });
}

TChunkFanOut::~TChunkFanOut()
{
    Close();
    for (const std::unique_ptr<TTarget>& target : FTargets)
        if (target->Thread.joinable())
            target->Thread.join();
}

void TChunkFanOut::BeginItem(const QString& Item)
{
    Send({TMessage::TKind::Begin, Item, {}});
}

void TChunkFanOut::Write(const QByteArray& Data)
{
    Send({TMessage::TKind::Data, {}, Data});
}

void TChunkFanOut::EndItem()
{
    Send({TMessage::TKind::End, {}, {}});
}

void TChunkFanOut::Send(TMessage Message)
{
    for (const std::unique_ptr<TTarget>& target : FTargets) {
        std::unique_lock lock(target->Lock);
        target->Changed.wait(lock, [&] { return target->Failure || target->Queued < FLimit; });
        if (target->Failure)
            continue;
        target->Queued += Message.Data.size();
        target->Queue.push_back(Message);
        target->Idle = false;
        target->Changed.notify_all();
    }
}

void TChunkFanOut::Finish()
{
    for (const std::unique_ptr<TTarget>& target : FTargets) {
        std::unique_lock lock(target->Lock);
        target->Changed.wait(lock, [&] { return target->Failure || target->Idle; });
    }
}

void TChunkFanOut::Close()
{
    for (const std::unique_ptr<TTarget>& target : FTargets) {
        const std::lock_guard lock(target->Lock);
        target->Closed = true;
        target->Changed.notify_all();
    }
}

bool TChunkFanOut::AnyAlive() const
{
    for (const std::unique_ptr<TTarget>& target : FTargets) {
        const std::lock_guard lock(target->Lock);
        if (!target->Failure)
            return true;
    }
    return false;
}

std::exception_ptr TChunkFanOut::Failure(std::size_t Index) const
{
    const TTarget& target = *FTargets.at(Index);
    const std::lock_guard lock(target.Lock);
    return target.Failure;
}

void TChunkFanOut::Run(TTarget& Target)
{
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
                Target.InItem = true;
                Target.Sink->BeginItem(message.Item);
                break;
            case TMessage::TKind::Data:
                Target.Sink->Write(message.Data);
                break;
            case TMessage::TKind::End:
                Target.Sink->EndItem();
                Target.InItem = false;
                break;
            }
        } catch (...) {
            Target.Sink->Abandon();
            Target.InItem = false;
            const std::lock_guard lock(Target.Lock);
            Target.Failure = std::current_exception();
            Target.Queue.clear();
            Target.Queued = 0;
            Target.Changed.notify_all();
            continue;
        }
        const std::lock_guard lock(Target.Lock);
        Target.Queued -= message.Data.size();
        Target.Idle = Target.Queue.empty();
        Target.Changed.notify_all();
    }
    if (Target.InItem)
        Target.Sink->Abandon();
}
