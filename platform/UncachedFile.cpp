#include "platform/UncachedFile.h"

#include "platform/Error.h"

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace platform {

namespace {

[[noreturn]] void Fail(const QString& path, int error)
{
    throw Error(QStringLiteral("Cannot read back file %1: %2").arg(path, SystemErrorText(error)));
}

} // namespace

UncachedFile::UncachedFile(const QString& Path)
    : path_(Path)
{
    const QByteArray name = QFile::encodeName(Path);
    fd_.reset(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_DIRECT));
    direct_ = fd_.valid();
    // File systems without direct I/O (ramfs, some FUSE ones) answer EINVAL.
    if (!direct_ && errno == EINVAL)
        fd_.reset(::open(name.constData(), O_RDONLY | O_CLOEXEC));
    if (!fd_.valid())
        Fail(path_, errno);
    if (!direct_) {
        // Clean pages can be dropped: once they are out of the cache, every
        // read has to fetch the data from the device.
        if (::fdatasync(fd_.get()) != 0)
            Fail(path_, errno);
        if (const int error = ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_DONTNEED))
            Fail(path_, error);
    }
}

std::size_t UncachedFile::Read(char* Buffer, std::size_t Size)
{
    for (;;) {
        const ssize_t count = ::pread(fd_.get(), Buffer, Size, offset_);
        if (count >= 0) {
            offset_ += count;
            return static_cast<std::size_t>(count);
        }
        if (errno != EINTR)
            Fail(path_, errno);
    }
}

AlignedBuffer::AlignedBuffer(std::size_t Size)
    : data_(static_cast<char*>(std::aligned_alloc(UncachedFile::Alignment, Size)))
    , size_(Size)
{
    if (!data_)
        throw std::bad_alloc();
}

void AlignedBuffer::Free::operator()(char* data) const
{
    std::free(data);
}

} // namespace platform
