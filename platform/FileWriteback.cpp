#include "platform/FileWriteback.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <iterator>
#include <system_error>
#include <vector>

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
    try {
        if (end_ > windowStart_ || handedFd_) {
            // Even an empty rest is handed over when windows went before it:
            // the file is on the device once they are.
            writeback_.HandOver({HandedFd(), windowStart_, end_, std::move(onDevice_), true});
            writeback_.WaitForRoom();
        } else if (onDevice_) {
            onDevice_(0, true);
        }
    } catch (const std::exception&) {
        // Left to the flush.
    }
}

const std::shared_ptr<const UniqueFd>& FileWriteback::File::HandedFd()
{
    if (!handedFd_) {
        // The thread may still need the file after the writer has closed it.
        UniqueFd copy(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
        if (!copy.valid())
            throw std::system_error(errno, std::generic_category());
        handedFd_ = std::make_shared<const UniqueFd>(std::move(copy));
    }
    return handedFd_;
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
        writeback_.HandOver({HandedFd(), windowStart_, End, onDevice_, false});
    } catch (const std::exception&) {
        // Without a descriptor, memory or a thread the data is left to the
        // flush.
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
        pending_ += Written.end - Written.start;
        ++pendingRanges_;
        queue_.push_back(std::move(Written));
    }
    changed_.notify_all();
}

int FileWriteback::WaitForRoom()
{
    std::unique_lock lock(mutex_);
    changed_.wait(
        lock, [this] { return (pending_ <= 2 * Window && pendingRanges_ <= MaxRanges) || error_ != 0; });
    return error_;
}

void FileWriteback::Run()
{
    // The ranges whose writeback was started last, not yet waited for: they
    // are waited for only after the next ones have been started, so that the
    // device has those in hand meanwhile. All ranges waiting are started at
    // once: the small files of a tree then go to the device together.
    std::vector<Range> started;
    for (;;) {
        std::vector<Range> next;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty() || !started.empty(); });
            // What was handed over is written before the thread stops.
            if (stopping_ && queue_.empty() && started.empty())
                return;
            next.reserve(queue_.size());
            std::move(queue_.begin(), queue_.end(), std::back_inserter(next));
            queue_.clear();
        }
        int error = 0;
        const auto sync = [&error](const Range& range, unsigned int flags) {
            // An empty range asks for nothing (a length of 0 would mean "to
            // the end of the file").
            if (range.end > range.start
                && ::sync_file_range(range.fd->get(), range.start, range.end - range.start, flags) != 0
                && error == 0)
                error = DataLost(errno);
            return error == 0;
        };
        for (const Range& range : next)
            sync(range, StartWrite);
        qint64 written = 0;
        for (const Range& range : started) {
            // Data on the device leaves the cache: a copy of gigabytes then
            // does not push everything else out of memory, and the unmount
            // has little left to release.
            if (sync(range, WaitWritten) && range.end > range.start)
                ::posix_fadvise(range.fd->get(), range.start, range.end - range.start, POSIX_FADV_DONTNEED);
            written += range.end - range.start;
        }
        {
            const std::lock_guard lock(mutex_);
            if (error_ == 0)
                error_ = error;
            pending_ -= written;
            pendingRanges_ -= started.size();
        }
        changed_.notify_all();
        // Outside the lock: the file's reader may start at once. A file's
        // duplicate closes with its last range.
        for (const Range& range : started)
            if (range.onDevice)
                range.onDevice(range.end, range.last);
        started = std::move(next);
    }
}

} // namespace platform
