#pragma once

#include "platform/UniqueFd.h"

#include <QtGlobal>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

// Keeps the data of the files that are being written moving to their
// devices, so that little of it waits in the page cache. Without it a slow
// drive takes the whole copy into memory at once and the final flush waits
// minutes after the progress has shown 100 %.
//
// Every time another Window bytes of a file have been written, they are
// handed over to a thread of this object's own, which starts their writeback,
// waits until they are on the device and then drops them from the page
// cache (the writer does not read them again). Starting writeback blocks
// until the device's short queue has taken nearly all of it, so the writer
// does not do it itself: it goes on filling the next window meanwhile and
// the device is never left idle while there is data to write. The writer
// waits only while more than two windows are handed over and not yet
// written, so a few windows are dirty at any time and it runs at the
// device's pace. What is left of a file when it is closed is handed over as
// well, however small the file: many small files then reach the device side
// by side while the writer goes on, not all at the final flush. File systems
// without writeback (tmpfs) take the calls as no-ops.
class FileWriteback {
public:
    static constexpr qint64 Window = qint64(8) << 20;

    FileWriteback();
    // Waits until everything handed over is on the device (or failed), then
    // stops the thread.
    ~FileWriteback();
    FileWriteback(const FileWriteback&) = delete;
    FileWriteback& operator=(const FileWriteback&) = delete;

    // One file being written; its FileWriteback must outlive it.
    class File {
    public:
        // Fd is the open file; it is not owned (the writeback keeps a
        // duplicate of it for as long as it needs one).
        File(FileWriteback& Writeback, int Fd);
        // Hands over what is left of the file (see above).
        ~File();
        File(const File&) = delete;
        File& operator=(const File&) = delete;

        // Tells that the file has been written up to End (the position after
        // a write). Answers 0, or the errno of data that could not be written
        // to a device (EIO, ENOSPC). Where the file cannot be written back
        // early (a pipe, a file system that refuses), nothing is done: a
        // later flush still writes it.
        int Written(qint64 End);

        // OnDevice runs each time more of the file has been written to its
        // device (or its writeback failed, which the writer learns from
        // Written or a later flush), on the writeback's thread: with the
        // bytes from the file's start that are, and Whole once the file was
        // closed and all of it is (at the close for a file with no data).
        // Not for what is left to a later flush. Set before the first
        // window; empty to tell nothing more.
        using OnDeviceCall = std::function<void(qint64 Bytes, bool Whole)>;
        void WhenOnDevice(OnDeviceCall OnDevice) { onDevice_ = std::move(OnDevice); }

    private:
        // The duplicate of the file the thread writes back through.
        const std::shared_ptr<const UniqueFd>& HandedFd();

        FileWriteback& writeback_;
        int fd_;
        OnDeviceCall onDevice_;
        std::shared_ptr<const UniqueFd> handedFd_; // made with the first window
        qint64 windowStart_ = 0; // first byte not yet handed over
        qint64 end_ = 0; // the last position told
    };

private:
    struct Range {
        std::shared_ptr<const UniqueFd> fd;
        qint64 start = 0;
        qint64 end = 0;
        File::OnDeviceCall onDevice;
        bool last = false; // of its file
    };
    // So many ranges wait at most: each may hold a descriptor of its own.
    static constexpr std::size_t MaxRanges = 64;
    void HandOver(Range Written);
    int WaitForRoom();
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Range> queue_; // handed over, writeback not started
    qint64 pending_ = 0; // bytes handed over and not yet on the device
    std::size_t pendingRanges_ = 0; // ranges handed over and not yet on the device
    int error_ = 0; // the first loss of data
    bool stopping_ = false;
    std::thread thread_; // started with the first window
};

} // namespace platform
