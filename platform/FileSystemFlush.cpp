/*
 * Both functions reach a file system through a folder on it: one forces cached data out and throws
 * on failure, the other only asks for statistics and ignores the outcome.
 */
#include "platform/FileSystemFlush.h"

#include "platform/Error.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

void FlushFileSystem(const QString& Folder)
{
    const auto fail = [&Folder](int error) {
        return Error(QStringLiteral("Cannot flush %1: %2").arg(Folder, SystemErrorText(error)));
    };
    const int fd = ::open(QFile::encodeName(Folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw fail(errno);
    const int result = ::syncfs(fd);
    // Saved before close, which may set errno itself.
    const int error = errno;
    ::close(fd);
    if (result != 0)
        throw fail(error);
}

void ReadAllocationTable(const QString& Folder)
{
    struct statvfs info { };
    ::statvfs(QFile::encodeName(Folder).constData(), &info);
}

} // namespace platform
