#pragma once

// What a copy wrote, file by file, with a digest of the data taken as it went
// into each file, and the read-back that checks the device holds that data.

#include "copy/Progress.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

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
// address while more are added, so a writer may hold on to its own. A
// reader may follow the copy as it goes: the writer tells how much of each
// file is on the device, the copy when all is.
class TWrittenFiles {
public:
    // The record and its index.
    std::pair<TWrittenFile&, std::size_t> Add(const QString& Path, const QString& Item);
    // The first Bytes of the file at Index are on the device; Whole: the
    // file is complete (its record too) and all of it is.
    void OnDevice(std::size_t Index, qint64 Bytes, bool Whole);
    // The copy is flushed: every file is on the device, and none follows.
    void AllOnDevice();
    // Once the copy has ended.
    const std::deque<TWrittenFile>& Files() const { return files_; }
    qint64 TotalBytes() const;

    // What a reader may read of a file: its record (null once no file
    // follows, or when stopped), the bytes from its start on the device, and
    // whether that is all of it (only then are the record's size and digest
    // final).
    struct TOnDevice {
        const TWrittenFile* File = nullptr;
        qint64 Bytes = 0;
        bool Whole = false;
    };
    // Waits until at least Bytes of the file at Index are on the device, or
    // all of it. Stop must be told through Wake.
    TOnDevice WaitOnDevice(std::size_t Index, qint64 Bytes, const std::atomic<bool>& Stop);
    void Wake();

private:
    struct TDeviceState {
        qint64 Bytes = 0;
        bool Whole = false;
    };
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TWrittenFile> files_;
    std::deque<TDeviceState> onDevice_; // of each file
    bool allOnDevice_ = false;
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

// The read-back of one copy while it runs: each file is read back, on a
// thread of this object's own, as the copy tells its data are on the device
// (a large file window by window), in the order written, so that little is
// left to read when the copy ends. Reads and compares as
// ReadBackWrittenFiles.
class TReadBack {
public:
    explicit TReadBack(TWrittenFiles& Files);
    // Stops the reading.
    ~TReadBack();
    TReadBack(const TReadBack&) = delete;
    TReadBack& operator=(const TReadBack&) = delete;

    // Once the copy has ended and told that all its files are on the
    // device: reads what is left. Progress is a phase of its own, of what was
    // left when this was called. False when Progress was cancelled; throws
    // as ReadBackWrittenFiles, whenever the reading found it.
    bool Finish(TProgress& Progress);

    // Bytes read back so far.
    qint64 BytesRead() const { return done_; }

private:
    void Run();
    void Stop();

    TWrittenFiles& files_;
    std::atomic<bool> stop_ {false};
    std::atomic<qint64> done_ {0}; // bytes read back so far
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    bool finished_ = false; // every file read back
    std::exception_ptr failure_;
    std::thread thread_;
};
