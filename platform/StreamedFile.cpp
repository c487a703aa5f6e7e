/*
 * Reads a file in blocks of the caller's choosing. The constructor opens it and takes its size by
 * seeking to the end; that leaves the position there, which does no harm because Read passes an
 * explicit offset to pread.
 */
#include "platform/StreamedFile.h"

#include "platform/Error.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

[[noreturn]] void Fail(const QString& action, const QString& path, const QString& reason)
{
    throw Error(QStringLiteral("Cannot %1 file %2: %3").arg(action, path, reason));
}

} // namespace

StreamedFile::StreamedFile(const QString& Path)
    : path_(Path)
    , fd_(::open(QFile::encodeName(Path).constData(), O_RDONLY | O_CLOEXEC))
{
    if (!fd_.valid())
        Fail(QStringLiteral("open"), path_, SystemErrorText(errno));
    // The end, not fstat's size: a block device has one too.
    size_ = ::lseek(fd_.get(), 0, SEEK_END);
    if (size_ < 0)
        Fail(QStringLiteral("open"), path_, SystemErrorText(errno));
    // Only a hint: the reads work without it.
    ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

void StreamedFile::Read(char* Buffer, std::size_t Size, qint64 Offset)
{
    // Offset moves during the loop, so the start is kept to tell which range of pages to drop at
    // the end.
    const qint64 start = Offset;
    // pread may deliver less than was asked, so the loop goes on with the rest until Size is 0.
    while (Size > 0) {
        const ssize_t count = ::pread(fd_.get(), Buffer, Size, Offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            Fail(QStringLiteral("read"), path_, SystemErrorText(errno));
        // End of file with bytes still wanted: without this check the loop would repeat forever.
        if (count == 0)
            Fail(QStringLiteral("read"), path_, QStringLiteral("it has become shorter"));
        Buffer += count;
        Size -= std::size_t(count);
        Offset += count;
    }
    ::posix_fadvise(fd_.get(), start, Offset - start, POSIX_FADV_DONTNEED);
}

} // namespace platform
