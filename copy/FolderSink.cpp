#include "copy/FolderSink.h"

#include "copy/ItemPaths.h"
#include "platform/Error.h"

#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>

namespace {

namespace Text {

QString NoTargetFolder()
{
    return QStringLiteral("No target folder given for the extraction");
}
QString CannotCreate(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot create file %1: %2").arg(path, reason);
}
QString CannotWrite(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot write file %1: %2").arg(path, reason);
}
QString WrittenAlready(const QString& item, const QString& earlier)
{
    return QStringLiteral("Cannot create file %1: the copy wrote %2 to the same file").arg(item, earlier);
}
QString PathOutsideTarget(const QString& path, const QString& target)
{
    return QStringLiteral("Cannot create file %1: it would lie outside the folder %2").arg(path, target);
}

} // namespace Text

} // namespace

TFolderSink::TFolderSink(const QString& Folder, TWrittenFiles* Files)
    : folder_(Folder.endsWith(QLatin1Char('/')) ? Folder : Folder + QLatin1Char('/'))
    , files_(Files)
{
    if (Folder.isEmpty())
        throw platform::Error(Text::NoTargetFolder());
}

TFolderSink::~TFolderSink()
{
    Abandon();
}

void TFolderSink::CreateParentFolders(const QString& folder)
{
    if (folder == lastParentFolder_)
        return;
    // Every folder of the chain that exists already must resolve inside the
    // target, so that a link on the target cannot lead the files elsewhere.
    // Empty while the target folder does not exist: then nothing below it does.
    if (canonicalFolder_.isEmpty())
        canonicalFolder_ = QFileInfo(folder_).canonicalFilePath();
    QString prefix = folder_;
    for (const QString& part : ItemPathParts(folder.mid(folder_.size()))) {
        prefix += part;
        const QFileInfo info(prefix);
        if (!info.exists() && !info.isSymLink())
            break;
        if (!IsInsideFolder(canonicalFolder_, info.canonicalFilePath()))
            throw platform::Error(Text::PathOutsideTarget(folder, folder_));
        prefix += QLatin1Char('/');
    }
    // A failure shows when the file inside it cannot be created.
    QDir().mkpath(folder);
    lastParentFolder_ = folder;
}

void TFolderSink::BeginItem(const QString& Item)
{
    const std::optional<QString> path = ItemTargetPath(folder_, Item);
    if (!path)
        return;
    CreateParentFolders(path->left(path->lastIndexOf(QLatin1Char('/'))));

    // Never replace a file of this copy: a second item that lands on one (its
    // path, or a name the target's file system takes for the same file)
    // fails the copy. Anything else of that name (a link included, never
    // followed) is replaced by a new file of our own.
    struct stat existing;
    if (::lstat(QFile::encodeName(*path).constData(), &existing) == 0) {
        if (const auto earlier = written_.constFind({existing.st_dev, existing.st_ino});
            earlier != written_.cend())
            throw platform::Error(Text::WrittenAlready(Item, earlier.value()));
        if (!S_ISDIR(existing.st_mode))
            QFile::remove(*path);
    }
    auto file = std::make_unique<QFile>(*path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        throw platform::Error(Text::CannotCreate(Item, file->errorString()));
    struct stat created;
    if (::fstat(file->handle(), &created) == 0)
        written_.insert({created.st_dev, created.st_ino}, Item);
    item_ = Item;
    file_ = std::move(file);
    writingBack_.emplace(writeback_, file_->handle());
    if (files_) {
        const auto [record, index] = files_->Add(*path, Item);
        record_ = &record;
        // Whole only when the file is complete: see Abandon.
        writingBack_->WhenOnDevice(
            [files = files_, index](qint64 bytes, bool whole) { files->OnDevice(index, bytes, whole); });
    }
}

void TFolderSink::Write(const QByteArray& Data)
{
    if (!file_)
        return;
    // Unbuffered: each write goes straight to the file.
    const qint64 count = file_->write(Data);
    if (count < 0)
        throw platform::Error(Text::CannotWrite(item_, file_->errorString()));
    // A short write would silently lose data.
    if (count != Data.size())
        throw platform::Error(Text::CannotWrite(
            item_, QStringLiteral("only %1 of %2 bytes were written").arg(count).arg(Data.size())));
    if (record_)
        record_->Size += count;
    if (const int error = writingBack_->Written(file_->pos()))
        throw platform::Error(Text::CannotWrite(item_, platform::SystemErrorText(error)));
}

void TFolderSink::EndItem(quint64 Digest)
{
    if (record_)
        record_->Digest = Digest;
    CloseFile();
}

void TFolderSink::CloseFile() noexcept
{
    // The rest of the file goes to the writeback before the file is closed.
    writingBack_.reset();
    file_.reset();
    record_ = nullptr;
}

void TFolderSink::Abandon() noexcept
{
    if (!file_)
        return;
    const QString path = file_->fileName();
    // The file is no copy of its item.
    writingBack_->WhenOnDevice({});
    CloseFile();
    QFile::remove(path);
}
