/*
 * Runs the steps of a copy for several targets so that one failing leaves the others going. A
 * raise is kept in its target's Failure, later steps pass that target over, and only when none is
 * left does the first failure go to the caller. What a sink raises on its thread reaches Targets
 * only when the TTargetFanOut is destroyed.
 */
#include "copy/CopyTargets.h"

#include <thread>

void CheckSomeTargetAlive(const std::vector<TCopyTarget>& Targets)
{
    for (const TCopyTarget& target : Targets)
        if (!target.Failure)
            return;
    if (!Targets.empty())
        std::rethrow_exception(Targets.front().Failure);
}

void ForEachTarget(
    std::vector<TCopyTarget>& Targets, bool Parallel, const std::function<void(TCopyTarget&)>& Action)
{
    const auto run = [&](TCopyTarget& target) {
        try {
            Action(target);
        } catch (...) {
            // An exception leaving a thread's function would end the program.
            target.Failure = std::current_exception();
        }
    };
    std::vector<std::jthread> threads;
    for (TCopyTarget& target : Targets) {
        if (target.Failure)
            continue;
        if (Parallel)
            threads.emplace_back([&run, &target] { run(target); });
        else
            run(target);
    }
    // Joins the threads, so every Failure is written before the check reads it.
    threads.clear();
    CheckSomeTargetAlive(Targets);
}

TTargetFanOut::TTargetFanOut(std::vector<TCopyTarget>& Targets, const TProgress& Progress)
{
    CheckSomeTargetAlive(Targets);
    std::vector<TFanOutSink*> sinks;
    for (TCopyTarget& target : Targets) {
        if (target.Failure)
            continue;
        try {
            sinks_.push_back(std::make_unique<TFolderSink>(target.Folder, target.Files));
        } catch (...) {
            target.Failure = std::current_exception();
            continue;
        }
        // Grows in step with sinks: the destructor matches failures to targets by index.
        alive_.push_back(&target);
        sinks.push_back(sinks_.back().get());
        digest_ = digest_ || target.Files;
    }
    CheckSomeTargetAlive(Targets);
    fanOut_
        = std::make_unique<TChunkFanOut>(sinks, CopyQueueLimit, [&Progress] { return Progress.Cancelled(); });
}

TTargetFanOut::~TTargetFanOut()
{
    fanOut_->Stop();
    for (std::size_t i = 0; i < alive_.size(); ++i)
        if (const std::exception_ptr failure = fanOut_->Failure(i))
            alive_[i]->Failure = failure;
}
