#include "platform/FileWriteback.h"

#include <cerrno>
#include <fcntl.h>

namespace platform {

namespace {

// Failures that mean the data did not reach the device; the others only mean
// that early writeback is not available for this file.
int DataLost(int error)
{
    return error == EIO || error == ENOSPC ? error : 0;
}

} // namespace

int FileWriteback::Written(qint64 End)
{
    if (End < windowStart_) {
        // The writer went back: start counting again from there.
        windowStart_ = End;
        return 0;
    }
    if (End - windowStart_ < Window)
        return 0;

    int error = 0;
    if (::sync_file_range(fd_, windowStart_, End - windowStart_, SYNC_FILE_RANGE_WRITE) != 0)
        error = errno;
    else if (older_.end > older_.start
        && ::sync_file_range(fd_, older_.start, older_.end - older_.start,
               SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)
            != 0)
        error = errno;
    older_ = previous_;
    previous_ = {windowStart_, End};
    windowStart_ = End;
    return DataLost(error);
}

} // namespace platform
