#include "platform/DirectDisk.h"

#include "platform/Error.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace {

[[noreturn]] void Fail(int error)
{
    throw Error(SystemErrorText(error));
}

// Writes all of Size bytes at Offset; a device that takes no more (its end)
// answers ENOSPC.
void WriteAll(int fd, const char* data, std::size_t size, qint64 offset)
{
    while (size > 0) {
        const ssize_t count = ::pwrite(fd, data, size, offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            Fail(errno);
        if (count == 0)
            Fail(ENOSPC);
        data += count;
        size -= std::size_t(count);
        offset += count;
    }
}

} // namespace

DirectDisk::DirectDisk(int Fd)
    : fd_(Fd)
{
    int sectorSize = 0;
    if (::ioctl(fd_, BLKSSZGET, &sectorSize) != 0)
        Fail(errno);
    sectorSize_ = std::size_t(sectorSize);
    SetDirect(true);
}

void DirectDisk::SetDirect(bool Direct)
{
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, Direct ? flags | O_DIRECT : flags & ~O_DIRECT) != 0)
        Fail(errno);
}

void DirectDisk::Write(const char* Data, std::size_t Size, qint64 Offset)
{
    const std::size_t whole = Size / sectorSize_ * sectorSize_;
    WriteAll(fd_, Data, whole, Offset);
    if (whole == Size)
        return;
    // Direct I/O takes only whole sectors; the page cache reads the rest of
    // the sector from the device and writes it back as it was.
    SetDirect(false);
    WriteAll(fd_, Data + whole, Size - whole, Offset + qint64(whole));
    SetDirect(true);
}

void DirectDisk::Sync()
{
    if (::fdatasync(fd_) != 0)
        Fail(errno);
}

void DirectDisk::Read(char* Buffer, std::size_t Size, qint64 Offset)
{
    std::size_t left = (Size + sectorSize_ - 1) / sectorSize_ * sectorSize_;
    while (left > 0) {
        const ssize_t count = ::pread(fd_, Buffer, left, Offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            Fail(errno);
        if (count == 0)
            throw Error(QStringLiteral("the drive ends before it"));
        Buffer += count;
        left -= std::size_t(count);
        Offset += count;
    }
}

} // namespace platform
