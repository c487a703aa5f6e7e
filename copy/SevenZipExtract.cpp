#include "copy/SevenZipExtract.h"

#include "copy/ItemPaths.h"
#include "copy/SevenZipCom.h"
#include "copy/SevenZipStream.h"
#include "platform/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace {

// ---- Error texts of the extractions ----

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

QString DamageKind(std::int32_t result)
{
    switch (result) {
    case kUnsupportedMethod:
        return QStringLiteral("unsupported compression method");
    case kDataError:
        return QStringLiteral("data error");
    case kCRCError:
        return QStringLiteral("CRC error");
    case kUnavailable:
        return QStringLiteral("data unavailable");
    case kUnexpectedEnd:
        return QStringLiteral("unexpected end of data");
    case kDataAfterEnd:
        return QStringLiteral("data after the end of the payload");
    case kIsNotArc:
        return QStringLiteral("not an archive");
    case kHeadersError:
        return QStringLiteral("headers error");
    case kWrongPassword:
        return QStringLiteral("wrong password");
    default:
        return QStringLiteral("operation result %1").arg(result);
    }
}
QString Damaged(const QString& item, std::int32_t result, qsizetype others)
{
    QString text = QStringLiteral("Item %1 is damaged: %2").arg(item, DamageKind(result));
    if (others > 0)
        text += QStringLiteral(" (and %1 more damaged items)").arg(others);
    return text;
}

} // namespace Text

} // namespace

// ---- T7zLibraryCall ----

HRESULT T7zLibraryCall::Failed() noexcept
{
    Keep(std::current_exception());
    return E_ABORT;
}

void T7zLibraryCall::Keep(std::exception_ptr Error) noexcept
{
    if (!error_)
        error_ = std::move(Error);
}

void T7zLibraryCall::Finish(HRESULT Result) const
{
    if (error_)
        std::rethrow_exception(error_);
    CheckHResult(Result);
}

// ---- TExtractCallback ----

HRESULT TExtractCallback::GetStream(
    std::uint32_t Index, ISequentialOutStream** OutStream, std::int32_t AskExtractMode) noexcept
{
    *OutStream = nullptr;
    currentItem_ = Index;
    if (AskExtractMode != 0)
        return S_OK;
    try {
        return this->OutStream(Index, OutStream);
    } catch (...) {
        if (*OutStream) {
            (*OutStream)->Release();
            *OutStream = nullptr;
        }
        return Failed();
    }
}

HRESULT TExtractCallback::SetOperationResult(std::int32_t Result) noexcept
{
    ItemEnded();
    if (Result == kOK)
        return S_OK;
    try {
        damaged_.append({currentItem_, Result});
        return S_OK;
    } catch (...) {
        return Failed();
    }
}

void TExtractCallback::Finish(HRESULT Result, I7zInArchive& Archive) const
{
    T7zLibraryCall::Finish(Result);
    if (!damaged_.isEmpty()) {
        const TDamagedItem first = damaged_.first();
        throw platform::Error(
            Text::Damaged(Archive.QueryItemPath(first.Index), first.Result, damaged_.size() - 1));
    }
}

// ---- TStreamExtractCallback, TCallerExtractCallback ----

HRESULT TStreamExtractCallback::OutStream(std::uint32_t, ISequentialOutStream** OutStream)
{
    ComPtr<T7zStream> stream(new T7zStream(&device_, TStreamOwnership::soReference));
    *OutStream = static_cast<IOutStream*>(stream.detach());
    return S_OK;
}

HRESULT TCallerExtractCallback::OutStream(std::uint32_t Index, ISequentialOutStream** OutStream)
{
    return callback_(sender_, Index, OutStream);
}

// ---- TFolderExtractCallback ----

TFolderExtractCallback::TFolderExtractCallback(
    I7zInArchive& Archive, const QString& Folder, TWrittenFiles* Files)
    : archive_(Archive)
    , folder_(Folder.endsWith(QLatin1Char('/')) ? Folder : Folder + QLatin1Char('/'))
    , files_(Files)
{
    if (Folder.isEmpty())
        throw platform::Error(Text::NoTargetFolder());
}

TFolderExtractCallback::~TFolderExtractCallback()
{
    if (!unfinished_.isEmpty())
        QFile::remove(unfinished_);
}

void TFolderExtractCallback::CreateParentFolders(const QString& folder)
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

HRESULT TFolderExtractCallback::OutStream(std::uint32_t Index, ISequentialOutStream** OutStream)
{
    if (archive_.QueryItemIsFolder(Index))
        return S_OK;
    const QString item = archive_.QueryItemPath(Index);
    const std::optional<QString> path = ItemTargetPath(folder_, item);
    if (!path)
        return S_OK;
    CreateParentFolders(path->left(path->lastIndexOf(QLatin1Char('/'))));

    // Never replace a file of this extraction: a second item that lands on
    // one (its path, or a name the target's file system takes for the same
    // file) fails the copy. Anything else of that name (a link included,
    // never followed) is replaced by a new file of our own.
    struct stat existing;
    if (::lstat(QFile::encodeName(*path).constData(), &existing) == 0) {
        if (const auto earlier = written_.constFind({existing.st_dev, existing.st_ino});
            earlier != written_.cend())
            throw platform::Error(Text::WrittenAlready(item, earlier.value()));
        if (!S_ISDIR(existing.st_mode))
            QFile::remove(*path);
    }
    auto file = std::make_unique<QFile>(*path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        throw platform::Error(Text::CannotCreate(item, file->errorString()));

    const int fd = file->handle();
    struct stat created;
    if (::fstat(fd, &created) == 0)
        written_.insert({created.st_dev, created.st_ino}, item);
    unfinished_ = *path;
    ComPtr<T7zStream> stream(new T7zStream(file.release(), TStreamOwnership::soOwned));
    stream->KeepWritingBack(writeback_, fd);
    if (files_)
        stream->KeepDigest(files_->Add(*path, item));
    // The library holds the stream only while this extraction runs.
    stream->SetFailureHandler([this, item](const QString& reason) {
        Keep(std::make_exception_ptr(platform::Error(Text::CannotWrite(item, reason))));
    });
    *OutStream = static_cast<IOutStream*>(stream.detach());
    return S_OK;
}
