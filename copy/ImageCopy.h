#pragma once

// The copy of one job: the whole file tree of an image into the folders of
// its targets (a stick's root each), its large WIMs as sets of parts, as one
// progress.

#include "copy/CopyTargets.h"
#include "copy/Progress.h"
#include "copy/Verify.h"
#include "platform/MemoryLibrary.h"

#include <QString>
#include <vector>

// Reads the image once; every item goes to every target still alive, each
// written by a thread of its own with a bounded buffer (the slowest target
// sets the pace). Each target's file system is flushed at the end (on its
// own thread, so the flushes run side by side). Raises when the image cannot
// be read, the progress was cancelled, or every target failed (then with the
// first target's failure).
//
// The image is the UDF image ImageFile, read through the archive library
// Library. A WIM that WimSetItems names is written as a set of parts instead
// (see WimSet.h): its temporary copy and its parts are made once, each part
// copied to every target. Progress is a phase of its own: its total is the
// whole copy's (the files, and WimSetProgressBytes for each set), set here,
// and the amounts of each step (the files, then each set) come after those
// before it; the amounts are what was read, which the writing follows
// closely. A target's Files (when given) gets every file made there, part or
// not, with the digest of its data (taken once for all targets), told as
// each reaches the device and, once the target is flushed, that all have (a
// TReadBack may follow it); a failed target's Files is of no use. A failure of a target (a file it cannot
// create or write, its file system's flush) is its Failure; a damaged item of
// the image fails the whole copy. A cancel of Progress stops the copy with an
// error at its next report, or while the reading waits for a target.
void CopyImageToFolders(platform::MemoryLibrary& Library, const QString& ImageFile,
    std::vector<TCopyTarget>& Targets, TProgress& Progress);

// CopyImageToFolders with the one target Folder: success means the data is
// on the device; raises the target's failure.
void CopyImageToFolder(platform::MemoryLibrary& Library, const QString& ImageFile, const QString& Folder,
    TProgress& Progress, TWrittenFiles* Files = nullptr);
