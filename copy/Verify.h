#pragma once

// What a copy wrote, file by file, with a digest of the data taken as it went
// into each file, and the read-back that checks the device holds that data.

#include "copy/Progress.h"

#include <QString>
#include <cstddef>
#include <deque>
#include <memory>

struct XXH3_state_s;

// XXH3 (64-bit) of a stream of bytes, fed as they come.
class TFileDigest {
public:
    TFileDigest();
    void Update(const void* Data, std::size_t Size);
    quint64 Value() const;

private:
    struct FreeState {
        void operator()(XXH3_state_s* state) const;
    };
    std::unique_ptr<XXH3_state_s, FreeState> state_;
};

struct TWrittenFile {
    QString Path; // on the drive
    QString Item; // inside the image, as texts name it
    qint64 Size = 0;
    quint64 Digest = 0; // of the data written, once the file is closed
};

// The files of one copy in the order they were written. Records keep their
// address while more are added, so a writer may hold on to its own.
class TWrittenFiles {
public:
    TWrittenFile& Add(const QString& Path, const QString& Item)
    {
        return files_.emplace_back(TWrittenFile {Path, Item});
    }
    const std::deque<TWrittenFile>& Files() const { return files_; }
    qint64 TotalBytes() const;

private:
    std::deque<TWrittenFile> files_;
};

// Reads every file of Files back from its device, not the page cache (see
// platform::UncachedFile), and compares size and digest with what was
// written; the data must have been flushed. Progress is a phase of its own:
// its total is set here to Files.TotalBytes(), then it is told the bytes read
// back so far. False when Progress was cancelled.
// Throws platform::Error naming the file when it differs (by its path inside
// the image) or cannot be read (by its path on the drive). After a file that
// differs it reads on for a while: when another differs too, the text adds
// that the drive may be counterfeit or failing.
bool ReadBackWrittenFiles(const TWrittenFiles& Files, TProgress& Progress);
