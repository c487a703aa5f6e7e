#include "copy/SevenZip.h"

#include "platform/Error.h"
#include "platform/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

platform::MemoryLibrary* ArchiveLibraryModule = nullptr;

namespace {

// The name the library goes by in messages.
const QString LibraryName = QStringLiteral("7z.dll");

std::unique_ptr<platform::MemoryLibrary> loadedLibrary;

// ---- Error texts: every message of the binding is made here ----

namespace Text {

QString LoadingFailed()
{
    return QStringLiteral("Error loading library %1").arg(LibraryName);
}
QString ResourceNotFound(const QString& name)
{
    return QStringLiteral("Resource %1 not found").arg(name);
}
QString NotA7zLibrary()
{
    return QStringLiteral("%1 is not a 7z library").arg(LibraryName);
}
QString NotAFormatLibrary()
{
    return QStringLiteral("%1 is not a Format library").arg(LibraryName);
}
QString NoLibrary()
{
    return QStringLiteral("%1 is not loaded").arg(LibraryName);
}
QString NotOpen()
{
    return QStringLiteral("No archive is open");
}
QString NoTargetFolder()
{
    return QStringLiteral("No target folder given for the extraction");
}
QString CannotOpen(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot open file %1: %2").arg(path, reason);
}
QString CannotCreate(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot create file %1: %2").arg(path, reason);
}
QString CannotWrite(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot write file %1: %2").arg(path, reason);
}
QString CannotRead(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot read file %1: %2").arg(path, reason);
}
QString WrittenAlready(const QString& item, const QString& earlier)
{
    return QStringLiteral("Cannot create file %1: the copy wrote %2 to the same file").arg(item, earlier);
}
QString PathOutsideTarget(const QString& path, const QString& target)
{
    return QStringLiteral("Cannot create file %1: it would lie outside the folder %2").arg(path, target);
}
QString NotAGuid()
{
    return QStringLiteral("The handler property of %1 is not a class id").arg(LibraryName);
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

HRESULT HResultFromErrno(int error)
{
    return static_cast<HRESULT>(0x80070000u | (static_cast<unsigned>(error) & 0xFFFFu));
}

} // namespace

// ---- Strings and property values ----

BSTR SysAllocString(const QString& text)
{
    const QList<uint> utf32 = text.toUcs4();
    const std::uint32_t bytes = static_cast<std::uint32_t>(utf32.size()) * sizeof(wchar_t);
    auto* block = static_cast<char*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(wchar_t)));
    if (!block)
        return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    auto* string = reinterpret_cast<wchar_t*>(block + sizeof(std::uint32_t));
    for (qsizetype i = 0; i < utf32.size(); ++i)
        string[i] = static_cast<wchar_t>(utf32[i]);
    string[utf32.size()] = L'\0';
    return string;
}

void SysFreeString(BSTR text)
{
    if (text)
        std::free(reinterpret_cast<char*>(text) - sizeof(std::uint32_t));
}

QString BstrToString(const wchar_t* text)
{
    if (!text)
        return {};
    return QString::fromWCharArray(text, static_cast<qsizetype>(std::wcslen(text)));
}

void TPropVariant::Clear()
{
    if (vt == VT_BSTR)
        SysFreeString(bstrVal);
    vt = VT_EMPTY;
    uhVal = 0;
}

QString TPropVariant::ToString() const
{
    return vt == VT_BSTR ? BstrToString(bstrVal) : QString();
}

bool TPropVariant::ToBool() const
{
    return vt == VT_BOOL && boolVal != 0;
}

std::uint64_t TPropVariant::ToUInt64() const
{
    switch (vt) {
    case VT_UI4:
        return ulVal;
    case VT_UI8:
        return uhVal;
    default:
        return 0;
    }
}

// ---- Loading the library ----

std::unique_ptr<platform::MemoryLibrary> LoadLibraryFromResource(const QString& name)
{
    // The resource lives in a static library: register it explicitly, once.
    static const bool registered = [] {
        Q_INIT_RESOURCE(sevenzip);
        return true;
    }();
    Q_UNUSED(registered);

    // Qt resource names are case-sensitive; library resources are not.
    QString path;
    const QString wanted = platform::UpperCase(name);
    for (const QString& entry : QDir(QStringLiteral(":/")).entryList(QDir::Files)) {
        if (platform::UpperCase(entry) == wanted) {
            path = QStringLiteral(":/") + entry;
            break;
        }
    }
    if (path.isEmpty())
        throw platform::Error(Text::ResourceNotFound(name));

    const QResource resource(path);
    const QByteArray image = resource.uncompressedData();
    return platform::MemoryLibrary::Load(image, name);
}

void InitializeSevenZip(const QString& resourceName)
{
    FinalizeSevenZip();
    loadedLibrary = LoadLibraryFromResource(resourceName);
    if (!loadedLibrary)
        throw platform::Error(Text::LoadingFailed());
    ArchiveLibraryModule = loadedLibrary.get();
}

void FinalizeSevenZip()
{
    ArchiveLibraryModule = nullptr;
    loadedLibrary.reset();
}

// ---- Errors ----

QString HResultText(HRESULT code)
{
    struct Known {
        HRESULT code;
        const char* name;
        const char* text;
    };
    static constexpr Known known[] = {
        {S_OK, "S_OK", "Success"},
        {S_FALSE, "S_FALSE", "The data is not of the expected kind, or the operation was stopped"},
        {E_NOTIMPL, "E_NOTIMPL", "Not implemented"},
        {E_NOINTERFACE, "E_NOINTERFACE", "No such interface supported"},
        {E_ABORT, "E_ABORT", "Operation aborted"},
        {E_FAIL, "E_FAIL", "Unspecified error"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY", "Not enough memory"},
        {E_INVALIDARG, "E_INVALIDARG", "Invalid argument"},
    };
    const QString hex = QStringLiteral("0x%1").arg(static_cast<std::uint32_t>(code), 8, 16, QLatin1Char('0'));
    for (const Known& entry : known) {
        if (entry.code == code)
            return QStringLiteral("%1 (%2): %3")
                .arg(QLatin1StringView(entry.name), hex, QLatin1StringView(entry.text));
    }
    if ((static_cast<std::uint32_t>(code) & 0xFFFF0000u) == 0x80070000u)
        return QStringLiteral("%1: %2").arg(hex, platform::SystemErrorText(code & 0xFFFF));
    return QStringLiteral("%1: Unknown error").arg(hex);
}

void CheckHResult(HRESULT code)
{
    if (code != S_OK)
        throw THResultError(code);
}

// ---- Item paths ----

std::optional<QString> ItemTargetPath(const QString& targetFolder, const QString& itemPath)
{
    if (itemPath.isEmpty() || itemPath.startsWith(QLatin1Char('/')) || itemPath.contains(QChar(0)))
        return std::nullopt;
    const QStringList parts = itemPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return std::nullopt;
    for (const QString& part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return std::nullopt;
    }
    return targetFolder + parts.join(QLatin1Char('/'));
}

bool IsInsideFolder(const QString& folder, const QString& path)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

// ---- T7zPlugin, T7zArchive ----

T7zPlugin::T7zPlugin()
    : FCreateObject(nullptr)
{
    if (!ArchiveLibraryModule)
        throw platform::Error(Text::NoLibrary());
    FCreateObject = reinterpret_cast<CreateObjectFunc>(ArchiveLibraryModule->Symbol("CreateObject"));
    if (!FCreateObject)
        throw platform::Error(Text::NotA7zLibrary());
}

ULONG T7zPlugin::AddRef() noexcept
{
    return ++refCount_;
}

ULONG T7zPlugin::Release() noexcept
{
    const ULONG left = --refCount_;
    if (left == 0)
        delete this;
    return left;
}

void T7zPlugin::CreateObject(const GUID& clsid, const GUID& iid, void** object)
{
    const HRESULT result = FCreateObject(&clsid, &iid, object);
    if (result < 0)
        throw platform::Error(HResultText(result));
}

T7zArchive::T7zArchive()
    : FGetHandlerProperty(
        reinterpret_cast<GetHandlerPropertyFunc>(ArchiveLibraryModule->Symbol("GetHandlerProperty")))
    , FClassId {}
{
    if (!FGetHandlerProperty)
        throw platform::Error(Text::NotAFormatLibrary());
}

void T7zArchive::GetHandlerProperty(NHandlerPropID propID, TPropVariant& value)
{
    value.Clear();
    const HRESULT result = FGetHandlerProperty(static_cast<PROPID>(propID), &value);
    if (result < 0)
        throw platform::Error(HResultText(result));
}

QString T7zArchive::GetLibStringProperty(NHandlerPropID index)
{
    TPropVariant value;
    GetHandlerProperty(index, value);
    return value.ToString();
}

GUID T7zArchive::GetLibGUIDProperty(NHandlerPropID index)
{
    TPropVariant value;
    GetHandlerProperty(index, value);
    GUID id {};
    std::uint32_t bytes = 0;
    if (value.vt == VT_BSTR && value.bstrVal)
        std::memcpy(&bytes, reinterpret_cast<const char*>(value.bstrVal) - sizeof bytes, sizeof bytes);
    if (bytes < sizeof id)
        throw platform::Error(Text::NotAGuid());
    std::memcpy(&id, value.bstrVal, sizeof id);
    return id;
}

// ---- T7zStream ----

T7zStream::T7zStream(QIODevice* stream, TStreamOwnership ownership)
    : FStream(stream)
    , FOwnership(ownership)
{
}

T7zStream::~T7zStream()
{
    if (record_)
        record_->Digest = digest_->Value();
    if (FOwnership == TStreamOwnership::soOwned)
        delete FStream;
}

HRESULT T7zStream::QueryInterface(const GUID& iid, void** object) noexcept
{
    if (iid == IUnknown::IID || iid == ISequentialInStream::IID || iid == IInStream::IID)
        *object = static_cast<IInStream*>(this);
    else if (iid == ISequentialOutStream::IID || iid == IOutStream::IID)
        *object = static_cast<IOutStream*>(this);
    else if (iid == IStreamGetSize::IID)
        *object = static_cast<IStreamGetSize*>(this);
    else if (iid == IOutStreamFinish::IID)
        *object = static_cast<IOutStreamFinish*>(this);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG T7zStream::AddRef() noexcept
{
    return ++refCount_;
}

ULONG T7zStream::Release() noexcept
{
    const ULONG left = --refCount_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT T7zStream::Fail() noexcept
{
    try {
        return Fail(FStream->errorString());
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT T7zStream::Fail(const QString& reason) noexcept
{
    if (failed_) {
        try {
            failed_(reason);
        } catch (...) {
            // The failure is answered to the library below either way.
        }
    }
    return E_FAIL;
}

HRESULT T7zStream::Read(void* data, std::uint32_t size, std::uint32_t* processedSize) noexcept
{
    if (processedSize)
        *processedSize = 0;
    const qint64 count = FStream->read(static_cast<char*>(data), size);
    if (count < 0)
        return Fail();
    if (processedSize)
        *processedSize = static_cast<std::uint32_t>(count);
    return S_OK;
}

HRESULT T7zStream::Write(const void* data, std::uint32_t size, std::uint32_t* processedSize) noexcept
{
    if (processedSize)
        *processedSize = 0;
    const qint64 count = FStream->write(static_cast<const char*>(data), size);
    if (count < 0)
        return Fail();
    if (processedSize)
        *processedSize = static_cast<std::uint32_t>(count);
    // A short write would silently lose data when the library does not look
    // at the count.
    if (count != size)
        return Fail(QStringLiteral("only %1 of %2 bytes were written").arg(count).arg(size));
    if (record_) {
        digest_->Update(data, size);
        record_->Size += size;
    }
    if (writeback_) {
        if (const int error = writeback_->Written(FStream->pos()))
            return Fail(platform::SystemErrorText(error));
    }
    return S_OK;
}

HRESULT T7zStream::Seek(std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) noexcept
{
    qint64 base = 0;
    switch (seekOrigin) {
    case 0:
        break;
    case 1:
        base = FStream->pos();
        break;
    case 2:
        base = FStream->size();
        break;
    default:
        return E_INVALIDARG;
    }
    const qint64 target = base + offset;
    if (target < 0)
        return HResultFromErrno(EINVAL);
    if (!FStream->seek(target))
        return Fail();
    if (newPosition)
        *newPosition = static_cast<std::uint64_t>(target);
    return S_OK;
}

HRESULT T7zStream::SetSize(std::uint64_t newSize) noexcept
{
    auto* file = qobject_cast<QFileDevice*>(FStream);
    if (!file)
        return E_NOTIMPL;
    return file->resize(static_cast<qint64>(newSize)) ? S_OK : Fail();
}

HRESULT T7zStream::GetSize(std::uint64_t* size) noexcept
{
    if (size)
        *size = static_cast<std::uint64_t>(FStream->size());
    return S_OK;
}

HRESULT T7zStream::OutStreamFinish() noexcept
{
    return S_OK;
}

// ---- T7zInArchive ----

// Sets the fields of one extraction and clears them, and the state the
// extraction gathered, on every way out.
class ExtractionFrame {
public:
    explicit ExtractionFrame(T7zInArchive& archive)
        : archive_(archive)
    {
    }
    ~ExtractionFrame()
    {
        archive_.FStream = nullptr;
        archive_.FExtractCallBack = nullptr;
        archive_.FExtractSender = nullptr;
        archive_.FExtractPath.clear();
        archive_.callbackError_ = nullptr;
        archive_.canonicalTarget_.clear();
        archive_.lastParentFolder_.clear();
        archive_.damaged_.clear();
        archive_.written_.clear();
        archive_.writeback_.reset();
    }
    ExtractionFrame(const ExtractionFrame&) = delete;
    ExtractionFrame& operator=(const ExtractionFrame&) = delete;

private:
    T7zInArchive& archive_;
};

ComPtr<I7zInArchive> NewInArchive(const GUID& classId)
{
    ComPtr<I7zInArchive> archive(new T7zInArchive);
    archive->SetClassID(classId);
    return archive;
}

T7zInArchive::T7zInArchive() = default;

HRESULT T7zInArchive::QueryInterface(const GUID& iid, void** object) noexcept
{
    if (iid == IUnknown::IID || iid == I7zInArchive::IID)
        *object = static_cast<I7zInArchive*>(this);
    else if (iid == IArchiveOpenCallback::IID)
        *object = static_cast<IArchiveOpenCallback*>(this);
    else if (iid == IArchiveExtractCallback::IID || iid == IProgress::IID)
        *object = static_cast<IArchiveExtractCallback*>(this);
    else if (iid == ICryptoGetTextPassword::IID)
        *object = static_cast<ICryptoGetTextPassword*>(this);
    else if (iid == IArchiveOpenVolumeCallback::IID)
        *object = static_cast<IArchiveOpenVolumeCallback*>(this);
    else if (iid == IArchiveOpenSetSubArchiveName::IID)
        *object = static_cast<IArchiveOpenSetSubArchiveName*>(this);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG T7zInArchive::AddRef() noexcept
{
    return T7zPlugin::AddRef();
}

ULONG T7zInArchive::Release() noexcept
{
    return T7zPlugin::Release();
}

IInArchive* T7zInArchive::OpenedArchive() const
{
    if (!opened_)
        throw platform::Error(Text::NotOpen());
    return FInArchive.get();
}

IInArchive* T7zInArchive::GetInArchive()
{
    if (!FInArchive)
        CreateObject(GetClassID(), IInArchive::IID, reinterpret_cast<void**>(FInArchive.put()));
    return FInArchive.get();
}

void T7zInArchive::Open(IInStream* stream)
{
    IInArchive* archive = GetInArchive();
    opened_ = false;
    callbackError_ = nullptr;
    const std::uint64_t maxCheckStartPosition = 1 << 20;
    const HRESULT result
        = archive->Open(stream, &maxCheckStartPosition, static_cast<IArchiveOpenCallback*>(this));
    if (const std::exception_ptr error = std::exchange(callbackError_, nullptr))
        std::rethrow_exception(error);
    CheckHResult(result);
    opened_ = true;
}

void T7zInArchive::OpenArchiveFile(const QString& fileName)
{
    auto file = std::make_unique<QFile>(fileName);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw platform::Error(Text::CannotOpen(fileName, file->errorString()));
    // The library holds the stream, and so the open file, until the archive is
    // closed or released; the stream never outlives this object.
    ComPtr<T7zStream> stream(new T7zStream(file.release(), TStreamOwnership::soOwned));
    stream->SetFailureHandler([this, fileName](const QString& reason) {
        if (!callbackError_)
            callbackError_ = std::make_exception_ptr(platform::Error(Text::CannotRead(fileName, reason)));
    });
    Open(stream.get());
}

void T7zInArchive::OpenArchiveStream(IInStream* stream)
{
    Open(stream);
}

void T7zInArchive::CloseArchive()
{
    IInArchive* archive = OpenedArchive();
    FPasswordIsDefined = false;
    FSubArchiveMode = false;
    archive->Close();
    FInArchive.reset();
    opened_ = false;
}

std::uint32_t T7zInArchive::GetItemCount()
{
    std::uint32_t count = 0;
    CheckHResult(OpenedArchive()->GetNumberOfItems(&count));
    return count;
}

void T7zInArchive::ReadItemProperty(std::uint32_t index, PROPID propID, TPropVariant& value)
{
    value.Clear();
    // A property the item lacks reads as empty.
    OpenedArchive()->GetProperty(index, propID, &value);
}

QString T7zInArchive::QueryItemPath(std::uint32_t index)
{
    TPropVariant value;
    ReadItemProperty(index, kpidPath, value);
    return value.ToString();
}

QString T7zInArchive::QueryItemName(std::uint32_t index)
{
    TPropVariant value;
    ReadItemProperty(index, kpidName, value);
    return value.ToString();
}

std::int64_t T7zInArchive::QueryItemSize(std::uint32_t index)
{
    TPropVariant value;
    ReadItemProperty(index, kpidSize, value);
    return static_cast<std::int64_t>(value.ToUInt64());
}

bool T7zInArchive::QueryItemIsFolder(std::uint32_t index)
{
    TPropVariant value;
    ReadItemProperty(index, kpidIsDir, value);
    return value.ToBool();
}

void T7zInArchive::RunExtract(const std::uint32_t* indices, std::uint32_t numItems, bool test)
{
    IInArchive* archive = OpenedArchive();
    // Left over from a failed read outside an extraction.
    callbackError_ = nullptr;
    const HRESULT result
        = archive->Extract(indices, numItems, test ? 1 : 0, static_cast<IArchiveExtractCallback*>(this));
    // A failure inside a callback is what stopped the library: raise it rather
    // than the code the library passed on.
    if (callbackError_)
        std::rethrow_exception(callbackError_);
    CheckHResult(result);
    if (!damaged_.isEmpty()) {
        const DamagedItem first = damaged_.first();
        throw platform::Error(Text::Damaged(QueryItemPath(first.index), first.result, damaged_.size() - 1));
    }
}

void T7zInArchive::ExtractItemToStream(std::uint32_t item, QIODevice* stream, bool test)
{
    ExtractionFrame frame(*this);
    FStream = stream;
    RunExtract(&item, 1, test);
}

void T7zInArchive::ExtractItemsWithCallback(
    const std::uint32_t* items, std::uint32_t count, bool test, void* sender, T7zGetStreamCallBack callback)
{
    ExtractionFrame frame(*this);
    FExtractCallBack = callback;
    FExtractSender = sender;
    RunExtract(items, count, test);
}

void T7zInArchive::ExtractAllWithCallback(bool test, void* sender, T7zGetStreamCallBack callback)
{
    ExtractionFrame frame(*this);
    FExtractCallBack = callback;
    FExtractSender = sender;
    RunExtract(nullptr, 0xFFFFFFFF, test);
}

void T7zInArchive::ExtractAllToFolder(const QString& path)
{
    ExtractToFolder(nullptr, 0xFFFFFFFF, path);
}

void T7zInArchive::ExtractItemsToFolder(const std::uint32_t* items, std::uint32_t count, const QString& path)
{
    ExtractToFolder(items, count, path);
}

void T7zInArchive::ExtractToFolder(const std::uint32_t* indices, std::uint32_t numItems, const QString& path)
{
    // An empty path would become the root folder of the system.
    if (path.isEmpty())
        throw platform::Error(Text::NoTargetFolder());
    ExtractionFrame frame(*this);
    FExtractPath = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    writeback_.emplace();
    RunExtract(indices, numItems, false);
}

void T7zInArchive::AssignPasswordCallback(void* sender, T7zPasswordCallback callback)
{
    FPasswordSender = sender;
    FPasswordCallback = callback;
}

void T7zInArchive::AssignPassword(const QString& password)
{
    FPassword = password;
    FPasswordIsDefined = !password.isEmpty();
}

void T7zInArchive::AssignProgressCallback(void* sender, T7zProgressCallback callback)
{
    FProgressSender = sender;
    FProgressCallback = callback;
}

void T7zInArchive::RecordWrittenFiles(TWrittenFiles* files)
{
    FWrittenFiles = files;
}

void T7zInArchive::SetClassID(const GUID& classId)
{
    SetClassId(classId);
}

GUID T7zInArchive::GetClassID()
{
    return ClassID();
}

bool T7zInArchive::ExtractionFieldsSet() const
{
    return FStream || FExtractCallBack || FExtractSender || !FExtractPath.isEmpty();
}

HRESULT T7zInArchive::Failed() noexcept
{
    if (!callbackError_)
        callbackError_ = std::current_exception();
    return E_ABORT;
}

HRESULT T7zInArchive::SetTotal(const std::uint64_t*, const std::uint64_t*) noexcept
{
    return S_OK;
}

HRESULT T7zInArchive::SetCompleted(const std::uint64_t*, const std::uint64_t*) noexcept
{
    return S_OK;
}

HRESULT T7zInArchive::SetTotal(std::uint64_t total) noexcept
{
    if (!FProgressCallback)
        return S_OK;
    try {
        return FProgressCallback(FProgressSender, true, static_cast<std::int64_t>(total));
    } catch (...) {
        return Failed();
    }
}

HRESULT T7zInArchive::SetCompleted(const std::uint64_t* completeValue) noexcept
{
    if (!FProgressCallback || !completeValue)
        return S_OK;
    try {
        return FProgressCallback(FProgressSender, false, static_cast<std::int64_t>(*completeValue));
    } catch (...) {
        return Failed();
    }
}

void T7zInArchive::CreateParentFolders(const QString& folder)
{
    if (folder == lastParentFolder_)
        return;
    // Every folder of the chain that exists already must resolve inside the
    // target, so that a link on the target cannot lead the files elsewhere.
    // Empty while the target folder does not exist: then nothing below it does.
    if (canonicalTarget_.isEmpty())
        canonicalTarget_ = QFileInfo(FExtractPath).canonicalFilePath();
    const QStringList parts = folder.mid(FExtractPath.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix = FExtractPath;
    for (const QString& part : parts) {
        prefix += part;
        const QFileInfo info(prefix);
        if (!info.exists() && !info.isSymLink())
            break;
        if (!IsInsideFolder(canonicalTarget_, info.canonicalFilePath()))
            throw platform::Error(Text::PathOutsideTarget(folder, FExtractPath));
        prefix += QLatin1Char('/');
    }
    // A failure shows when the file inside it cannot be created.
    QDir().mkpath(folder);
    lastParentFolder_ = folder;
}

void T7zInArchive::CreateOutputFile(std::uint32_t index, ISequentialOutStream** outStream)
{
    const QString item = QueryItemPath(index);
    const std::optional<QString> path = ItemTargetPath(FExtractPath, item);
    if (!path)
        return;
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
    ComPtr<T7zStream> stream(new T7zStream(file.release(), TStreamOwnership::soOwned));
    stream->KeepWritingBack(*writeback_, fd);
    if (FWrittenFiles)
        stream->KeepDigest(FWrittenFiles->Add(*path, item));
    // The library holds the stream only while this extraction runs.
    stream->SetFailureHandler([this, item](const QString& reason) {
        if (!callbackError_)
            callbackError_ = std::make_exception_ptr(platform::Error(Text::CannotWrite(item, reason)));
    });
    *outStream = static_cast<IOutStream*>(stream.detach());
}

HRESULT T7zInArchive::GetStream(
    std::uint32_t index, ISequentialOutStream** outStream, std::int32_t askExtractMode) noexcept
{
    *outStream = nullptr;
    currentItem_ = index;
    try {
        if (askExtractMode != 0)
            return S_OK;
        if (FStream) {
            ComPtr<T7zStream> stream(new T7zStream(FStream, TStreamOwnership::soReference));
            *outStream = static_cast<IOutStream*>(stream.detach());
            return S_OK;
        }
        if (FExtractCallBack)
            return FExtractCallBack(FExtractSender, index, outStream);
        if (!FExtractPath.isEmpty() && !QueryItemIsFolder(index))
            CreateOutputFile(index, outStream);
        return S_OK;
    } catch (...) {
        if (*outStream) {
            (*outStream)->Release();
            *outStream = nullptr;
        }
        return Failed();
    }
}

HRESULT T7zInArchive::PrepareOperation(std::int32_t) noexcept
{
    return S_OK;
}

HRESULT T7zInArchive::SetOperationResult(std::int32_t opRes) noexcept
{
    if (opRes == kOK)
        return S_OK;
    try {
        damaged_.append({currentItem_, opRes});
        return S_OK;
    } catch (...) {
        return Failed();
    }
}

HRESULT T7zInArchive::CryptoGetTextPassword(BSTR* password) noexcept
{
    *password = nullptr;
    try {
        if (FPasswordIsDefined) {
            *password = SysAllocString(FPassword);
            return *password ? S_OK : E_OUTOFMEMORY;
        }
        if (!FPasswordCallback)
            return S_FALSE;
        QString text;
        const HRESULT result = FPasswordCallback(FPasswordSender, text);
        if (result == S_OK) {
            *password = SysAllocString(text);
            if (!*password)
                return E_OUTOFMEMORY;
            FPasswordIsDefined = true;
            FPassword = text;
        }
        return result;
    } catch (...) {
        return Failed();
    }
}

HRESULT T7zInArchive::GetProperty(PROPID, PROPVARIANT* value) noexcept
{
    value->vt = VT_EMPTY;
    return S_OK;
}

HRESULT T7zInArchive::GetStream(const wchar_t*, IInStream** inStream) noexcept
{
    // S_FALSE is the library's answer for a volume that does not exist.
    *inStream = nullptr;
    return S_FALSE;
}

HRESULT T7zInArchive::SetSubArchiveName(const wchar_t* name) noexcept
{
    try {
        FSubArchiveName = BstrToString(name);
        FSubArchiveMode = true;
        return S_OK;
    } catch (...) {
        return Failed();
    }
}
