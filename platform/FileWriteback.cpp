#include "platform/FileWriteback.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>

namespace platform {

namespace {

// Failures that mean the data did not reach the device; the others only mean
// that early writeback is not available for this file.
int DataLost(int error)
{
    return error == EIO || error == ENOSPC ? error : 0;
}

constexpr unsigned int StartWrite = SYNC_FILE_RANGE_WRITE;
constexpr unsigned int WaitWritten
    = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;

} // namespace

FileWriteback::FileWriteback() = default;

FileWriteback::~FileWriteback()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

FileWriteback::File::File(FileWriteback& Writeback, int Fd)
    : writeback_(Writeback)
    , fd_(Fd)
{
}

FileWriteback::File::~File()
{
    if (handedFd_ && end_ > windowStart_) {
        try {
            writeback_.HandOver({handedFd_, windowStart_, end_});
        } catch (const std::exception&) {
            // Left to the flush.
        }
    }
}

int FileWriteback::File::Written(qint64 End)
{
    end_ = End;
    if (End < windowStart_) {
        // The writer went back: start counting again from there.
        windowStart_ = End;
        return 0;
    }
    if (End - windowStart_ < Window)
        return 0;
    try {
        if (!handedFd_) {
            // The thread may still need the file after the writer has closed it.
            UniqueFd copy(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
            if (!copy.valid())
                return 0;
            handedFd_ = std::make_shared<const UniqueFd>(std::move(copy));
        }
        writeback_.HandOver({handedFd_, windowStart_, End});
    } catch (const std::exception&) {
        // Without memory or a thread the data is left to the flush.
        return 0;
    }
    windowStart_ = End;
    return writeback_.WaitForRoom();
}

void FileWriteback::HandOver(Range Written)
{
    {
        const std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            thread_ = std::thread([this] { Run(); });
        queue_.push_back(std::move(Written));
        pending_ += queue_.back().end - queue_.back().start;
    }
    changed_.notify_all();
}

int FileWriteback::WaitForRoom()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_ <= 2 * Window || error_ != 0; });
    return error_;
}

void FileWriteback::Run()
{
    // The range whose writeback was started last, not yet waited for: it is
    // waited for only after the next one has been started, so that the
    // device has that one in hand meanwhile.
    Range started;
    for (;;) {
        Range next;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty() || started.fd; });
            if (stopping_)
                return;
            if (!queue_.empty()) {
                next = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        int startError = 0;
        int waitError = 0;
        if (next.fd && ::sync_file_range(next.fd->get(), next.start, next.end - next.start, StartWrite) != 0)
            startError = errno;
        if (started.fd
            && ::sync_file_range(started.fd->get(), started.start, started.end - started.start, WaitWritten)
                != 0)
            waitError = errno;
        // Data on the device leaves the cache: a copy of gigabytes then does
        // not push everything else out of memory, and the unmount has little
        // left to release.
        if (started.fd && waitError == 0)
            ::posix_fadvise(
                started.fd->get(), started.start, started.end - started.start, POSIX_FADV_DONTNEED);
        {
            const std::lock_guard lock(mutex_);
            for (const int error : {startError, waitError})
                if (error_ == 0)
                    error_ = DataLost(error);
            pending_ -= started.end - started.start;
        }
        changed_.notify_all();
        // A file's duplicate closes with its last range, outside the lock.
        started = std::move(next);
    }
}

} // namespace platform
