#include "copy/CopyMarker.h"

#include "platform/Error.h"
#include "platform/FileSystemFlush.h"

#include <QFile>

TIncompleteCopyMarker::TIncompleteCopyMarker(const QString& Root)
    : FRoot(Root)
    , FPath(Root + u'/' + IncompleteCopyMarkerName)
{
    QFile file(FPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw platform::Error(
            QStringLiteral("Cannot create file %1: %2").arg(IncompleteCopyMarkerName, file.errorString()));
    file.close();
    FIdentity = platform::IdentityOf(FPath);
    // Its folder entry reaches the stick before any data of the copy does.
    platform::FlushFileSystem(Root);
}

void TIncompleteCopyMarker::Remove()
{
    if (FIdentity && platform::IdentityOf(FPath) == FIdentity && !QFile::remove(FPath))
        throw platform::Error(
            QStringLiteral("Cannot remove file %1 from the drive.").arg(IncompleteCopyMarkerName));
    // A drive left mounted (the desktop's) may be pulled at the outcome.
    platform::FlushFileSystem(FRoot);
}
