#pragma once

// The targets of one copy (ImageCopy.h) and what each step of it (the files,
// each WIM's set of parts) does for all of them alike.

#include "copy/ChunkFanOut.h"
#include "copy/FolderSink.h"
#include "copy/Progress.h"
#include "copy/Verify.h"

#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

// One target of a copy: a folder (a stick's root) and what was written there.
struct TCopyTarget {
    QString Folder;
    TWrittenFiles* Files = nullptr; // when given: every file made, with its digest, for the read-back
    std::exception_ptr Failure; // set when this target failed; the others went on
};

// Raises the first target's failure when every target has failed.
void CheckSomeTargetAlive(const std::vector<TCopyTarget>& Targets);

// Does Action for each target still alive, each on a thread of its own when
// Parallel: a raise is that target's failure. Then as CheckSomeTargetAlive.
void ForEachTarget(
    std::vector<TCopyTarget>& Targets, bool Parallel, const std::function<void(TCopyTarget&)>& Action);

// One step of a copy writing into every target still alive: a TFolderSink
// for each, all in one fan-out whose waits end at Progress's cancel. When the
// step ends, what a target's sink raised is that target's failure.
class TTargetFanOut {
public:
    // Raises as CheckSomeTargetAlive.
    TTargetFanOut(std::vector<TCopyTarget>& Targets, const TProgress& Progress);
    // Stops the fan-out (see TChunkFanOut::Stop) and keeps the failures.
    ~TTargetFanOut();
    TTargetFanOut(const TTargetFanOut&) = delete;
    TTargetFanOut& operator=(const TTargetFanOut&) = delete;

    TChunkFanOut& FanOut() { return *fanOut_; }
    // Whether some target records its files, which then need digests.
    bool Digest() const { return digest_; }

private:
    std::vector<TCopyTarget*> alive_;
    std::vector<std::unique_ptr<TFolderSink>> sinks_;
    std::unique_ptr<TChunkFanOut> fanOut_;
    bool digest_ = false;
};
