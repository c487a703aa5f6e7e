/*
 * Creates and deletes files in the temporary folder. Paths go through QFile::encodeName to the C
 * calls, and a failed creation is thrown as Error.
 */
#include "platform/TempFile.h"

#include "platform/Error.h"
#include "platform/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace platform {

QString TempFolder()
{
    const QString folder = QDir::tempPath();
    return folder.isEmpty() ? qEnvironmentVariable("TMPDIR") : folder;
}

QString CreateTempFile(const QString& prefix, const QString& extension)
{
    const QString folder = TempFolder();
    if (!QFileInfo(folder).isDir())
        throw Error(QStringLiteral("The temporary folder %1 does not exist.").arg(folder));
    // mkstemps writes the random characters over the six X in place, so it needs a writable
    // buffer, and it counts the suffix in encoded bytes, not in QString characters.
    QByteArray pattern = QFile::encodeName(folder + u'/' + prefix) + "XXXXXX" + QFile::encodeName(extension);
    UniqueFd file(mkstemps(pattern.data(), int(QFile::encodeName(extension).size())));
    if (!file.valid())
        throw Error(QStringLiteral("Cannot create a temporary file in \"%1\": %2")
                        .arg(folder, SystemErrorText(errno)));
    // By now the pattern holds the real name.
    return QFile::decodeName(pattern);
}

bool RemoveFile(const QString& path)
{
    return unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

} // namespace platform
