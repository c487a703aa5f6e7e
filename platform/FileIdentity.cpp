/*
 * Looks a path up with lstat and pairs its device and inode numbers, or gives nullopt on failure.
 */
#include "platform/FileIdentity.h"

#include <QFile>
#include <sys/stat.h>

namespace platform {

std::optional<FileIdentity> IdentityOf(const QString& Path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(Path).constData(), &status) != 0)
        return std::nullopt;
    return FileIdentity {quint64(status.st_dev), quint64(status.st_ino)};
}

} // namespace platform
