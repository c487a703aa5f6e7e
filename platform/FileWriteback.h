#pragma once

#include <QtGlobal>

namespace platform {

// Keeps the data of one file that is being written moving to its device, so
// that little of it waits in the page cache. Without it a slow drive takes
// the whole copy into memory at once and the final flush waits minutes after
// the progress has shown 100 %.
//
// Every time another Window bytes have been written, writeback of them is
// started, and the window two before them is waited for: the device always
// has a window in hand while the writer fills the next one, at most about
// three windows of the file are dirty at any time, and the writer runs at the
// device's pace. File systems without writeback (tmpfs) take the calls as
// no-ops.
class FileWriteback {
public:
    static constexpr qint64 Window = qint64(8) << 20;

    // Fd is the open file; it is not owned.
    explicit FileWriteback(int Fd)
        : fd_(Fd)
    {
    }

    // Tells that the file has been written up to End (the position after a
    // write). Answers 0, or the errno of data that could not be written to
    // the device (EIO, ENOSPC). Where the file cannot be written back early
    // (a pipe, a file system that refuses), nothing is done: a later flush
    // still writes it.
    int Written(qint64 End);

private:
    int fd_;
    struct Range {
        qint64 start = 0;
        qint64 end = 0;
    };
    qint64 windowStart_ = 0; // first byte not yet handed to writeback
    Range previous_; // the last window handed over
    Range older_; // the one before it: waited for when the next is handed over
};

} // namespace platform
