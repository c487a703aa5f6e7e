/*
 * Loads the archive library from the program's resources and reads archives through its COM-style
 * interfaces. InitializeSevenZip has to succeed before LoadedArchiveLibrary can answer.
 * T7zInArchive both calls the library's archive object and receives its callbacks: an opening or
 * extraction passes this and runs inside Call, which sets call_ and extraction_ for just that
 * long, so that callbacks know where streams come from and where an exception goes. Items can be
 * queried or extracted only after Open has succeeded and until CloseArchive.
 */
#include "copy/SevenZip.h"

#include "copy/FolderSink.h"
#include "copy/SevenZipExtract.h"
#include "platform/Error.h"
#include "platform/Text.h"

#include <QDir>
#include <QFile>
#include <QResource>
#include <QScopeGuard>
#include <cstring>

platform::MemoryLibrary* ArchiveLibraryModule = nullptr;

namespace {

// The name the library goes by in messages.
const QString LibraryName = QStringLiteral("7z.dll");

// Owns the library; ArchiveLibraryModule is only a plain pointer to the same object, so the two
// are set and cleared together.
std::unique_ptr<platform::MemoryLibrary> loadedLibrary;

// ---- Error texts of loading and of the archive ----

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
QString NotAGuid()
{
    return QStringLiteral("The handler property of %1 is not a class id").arg(LibraryName);
}

} // namespace Text

} // namespace

QString CannotOpenFileText(const QString& Path, const QString& Reason)
{
    return QStringLiteral("Cannot open file %1: %2").arg(Path, Reason);
}

QString CannotReadFileText(const QString& Path, const QString& Reason)
{
    return QStringLiteral("Cannot read file %1: %2").arg(Path, Reason);
}

// ---- Loading the library ----

std::unique_ptr<platform::MemoryLibrary> LoadLibraryFromResource(const QString& name)
{
    // The resource lives in a static library: register it explicitly, once.
    static const bool registered = [] {
        // Without this call the linker may drop the resource's object file, and the search below
        // would find nothing. The macro declares a function, so it has to stand outside any
        // namespace.
        Q_INIT_RESOURCE(sevenzip);
        return true;
    }();
    Q_UNUSED(registered);

    // Qt resource names are case-sensitive; library resources are not.
    QString path;
    const QString wanted = platform::UpperCase(name);
    // Only files directly in the resource root are looked at, and the first match wins: a request
    // for "abc" finds an entry "ABC". The entry's own spelling goes into the path, since the
    // lookup needs the exact case.
    for (const QString& entry : QDir(QStringLiteral(":/")).entryList(QDir::Files)) {
        if (platform::UpperCase(entry) == wanted) {
            path = QStringLiteral(":/") + entry;
            break;
        }
    }
    if (path.isEmpty())
        throw platform::Error(Text::ResourceNotFound(name));

    const QResource resource(path);
    // The resource compiler may have compressed the file; this gives the expanded bytes, where
    // data() would give them as stored.
    const QByteArray image = resource.uncompressedData();
    return platform::MemoryLibrary::Load(image, name);
}

void InitializeSevenZip(const QString& resourceName)
{
    // The old library goes first, so when loading throws, no library is left and
    // LoadedArchiveLibrary throws too. Objects made from the old one hold function pointers into
    // it and must be gone by now.
    FinalizeSevenZip();
    loadedLibrary = LoadLibraryFromResource(resourceName);
    if (!loadedLibrary)
        throw platform::Error(Text::LoadingFailed());
    ArchiveLibraryModule = loadedLibrary.get();
}

void FinalizeSevenZip()
{
    // Cleared before the owner lets go, so the pointer never leads to a destroyed library.
    ArchiveLibraryModule = nullptr;
    loadedLibrary.reset();
}

platform::MemoryLibrary& LoadedArchiveLibrary()
{
    if (!ArchiveLibraryModule)
        throw platform::Error(Text::NoLibrary());
    return *ArchiveLibraryModule;
}

// ---- T7zPlugin, T7zArchive ----

T7zPlugin::T7zPlugin(platform::MemoryLibrary& Library)
    : FCreateObject(reinterpret_cast<CreateObjectFunc>(Library.Symbol("CreateObject")))
{
    if (!FCreateObject)
        throw platform::Error(Text::NotA7zLibrary());
}

void T7zPlugin::CreateObject(const GUID& clsid, const GUID& iid, void** object)
{
    // A failing HRESULT has its top bit set and is negative, as E_ABORT (0x80004004) is; S_FALSE
    // is 1 and passes as success.
    const HRESULT result = FCreateObject(&clsid, &iid, object);
    if (result < 0)
        throw platform::Error(HResultText(result));
}

T7zArchive::T7zArchive(platform::MemoryLibrary& Library)
    : T7zPlugin(Library)
    , FGetHandlerProperty(reinterpret_cast<GetHandlerPropertyFunc>(Library.Symbol("GetHandlerProperty")))
    , FClassId {}
{
    if (!FGetHandlerProperty)
        throw platform::Error(Text::NotAFormatLibrary());
}
void T7zArchive::GetHandlerProperty(NHandlerPropID propID, TPropVariant& value)
{
    // The library overwrites the variant without freeing what it held, so an old string would
    // leak.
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
    // A class id comes as a BSTR used as a byte buffer, whose length in bytes stands in the four
    // bytes before its first character. A length of 16 passes the test below, 8 does not, and a
    // value of another type leaves bytes at 0 and is refused as well. memcpy avoids reading
    // through a pointer of the wrong type.
    if (value.vt == VT_BSTR && value.bstrVal)
        std::memcpy(&bytes, reinterpret_cast<const char*>(value.bstrVal) - sizeof bytes, sizeof bytes);
    if (bytes < sizeof id)
        throw platform::Error(Text::NotAGuid());
    std::memcpy(&id, value.bstrVal, sizeof id);
    return id;
}

// ---- T7zInArchive ----

ComPtr<I7zInArchive> NewInArchive(platform::MemoryLibrary& Library, const GUID& classId)
{
    ComPtr<I7zInArchive> archive(new T7zInArchive(Library));
    // Only the id is stored here; the library's own object is made from it at the first opening.
    archive->SetClassID(classId);
    return archive;
}

T7zInArchive::T7zInArchive(platform::MemoryLibrary& Library)
    : FArchive(new T7zArchive(Library))
{
}

IInArchive* T7zInArchive::OpenedArchive() const
{
    // The test is opened_ and not FInArchive, because the object exists already while an opening
    // runs and stays after one that failed.
    if (!opened_)
        throw platform::Error(Text::NotOpen());
    return FInArchive.get();
}

IInArchive* T7zInArchive::GetInArchive()
{
    // Made once and kept until CloseArchive, so a class id set after the first opening has no
    // effect before the archive is closed and opened again.
    if (!FInArchive)
        FArchive->CreateObject(GetClassID(), IInArchive::IID, reinterpret_cast<void**>(FInArchive.put()));
    return FInArchive.get();
}

HRESULT T7zInArchive::Call(
    T7zLibraryCall& Running, TExtractCallback* Extraction, const std::function<HRESULT()>& Library)
{
    call_ = &Running;
    extraction_ = Extraction;
    // The guard clears both pointers on every way out, an exception included; they lead to objects
    // on the caller's stack, which later callbacks must not reach.
    const auto returned = qScopeGuard([this] {
        call_ = nullptr;
        extraction_ = nullptr;
    });
    return Library();
}

void T7zInArchive::Open(IInStream* stream)
{
    IInArchive* archive = GetInArchive();
    // Stays false when Finish throws, so a failed opening leaves nothing to query, even if an
    // archive was open before.
    opened_ = false;
    T7zLibraryCall open;
    // The library may look for the archive's signature up to 1 << 20 = 1,048,576 bytes into the
    // stream, which admits archives with other data in front.
    const std::uint64_t maxCheckStartPosition = 1 << 20;
    open.Finish(Call(open, nullptr, [&] { return archive->Open(stream, &maxCheckStartPosition, this); }));
    opened_ = true;
}

void T7zInArchive::OpenArchiveFile(const QString& fileName)
{
    auto file = std::make_unique<QFile>(fileName);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw platform::Error(CannotOpenFileText(fileName, file->errorString()));
    // The library holds the stream, and so the open file, until the archive is
    // closed or released; the stream never outlives this object. It reads
    // while the library opens and while it extracts.
    ComPtr<T7zStream> stream(new T7zStream(file.release(), TStreamOwnership::soOwned));
    // Reads happen inside the library's calls, where throwing is not possible, so the error with
    // the file's name is kept in the running call. The handler takes its own copy of the name, as
    // it outlives this function; a failure outside Call finds call_ null and is dropped.
    stream->SetFailureHandler([this, fileName](const QString& reason) {
        if (call_)
            call_->Keep(std::make_exception_ptr(platform::Error(CannotReadFileText(fileName, reason))));
    });
    Open(stream.get());
}

void T7zInArchive::OpenArchiveStream(IInStream* stream)
{
    Open(stream);
}

void T7zInArchive::CloseArchive()
{
    // Throws when nothing is open, so a second close is an error and not a no-op.
    IInArchive* archive = OpenedArchive();
    // The password's text stays in FPassword but counts no more: the next archive needs
    // AssignPassword or asks the callback.
    FPasswordIsDefined = false;
    FSubArchiveMode = false;
    archive->Close();
    // Releasing the object makes the next opening create a new one, with the class id of that
    // time.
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

void T7zInArchive::RunExtract(
    TExtractCallback& Extraction, const std::uint32_t* indices, std::uint32_t numItems, bool test)
{
    IInArchive* archive = OpenedArchive();
    // Extract returns only when the items are done, so Extraction can live on the caller's stack;
    // meanwhile GetStream and SetOperationResult hand the library's questions on to it. In test
    // mode the library decodes the items to check them.
    const HRESULT result = Call(
        Extraction, &Extraction, [&] { return archive->Extract(indices, numItems, test ? 1 : 0, this); });
    Extraction.Finish(result, *this);
}

void T7zInArchive::ExtractItemToStream(std::uint32_t item, QIODevice* stream, bool test)
{
    TStreamExtractCallback extraction(*stream);
    RunExtract(extraction, &item, 1, test);
}

void T7zInArchive::ExtractItemsWithCallback(
    const std::uint32_t* items, std::uint32_t count, bool test, void* sender, T7zGetStreamCallBack callback)
{
    TCallerExtractCallback extraction(sender, callback);
    RunExtract(extraction, items, count, test);
}

void T7zInArchive::ExtractAllWithCallback(bool test, void* sender, T7zGetStreamCallBack callback)
{
    TCallerExtractCallback extraction(sender, callback);
    // A null list with the count 0xFFFFFFFF is the library's form for all items.
    RunExtract(extraction, nullptr, 0xFFFFFFFF, test);
}

void T7zInArchive::ExtractAllToFolder(const QString& path)
{
    // The copy's one writer, with one target.
    TFolderSink folder(path, nullptr);
    // The fan-out holds a pointer to the folder, so the folder is declared first and destroyed
    // last.
    TChunkFanOut fanOut({&folder}, CopyQueueLimit);
    ExtractItemsToFanOut(nullptr, 0xFFFFFFFF, fanOut, false);
}

void T7zInArchive::ExtractItemsToFanOut(
    const std::uint32_t* items, std::uint32_t count, TChunkFanOut& fanOut, bool digest)
{
    TFanOutExtractCallback extraction(*this, fanOut, digest);
    RunExtract(extraction, items, count, false);
}

void T7zInArchive::AssignPasswordCallback(void* sender, T7zPasswordCallback callback)
{
    FPasswordSender = sender;
    FPasswordCallback = callback;
}

void T7zInArchive::AssignPassword(const QString& password)
{
    FPassword = password;
    // An empty password counts as none, so the callback is asked instead. One assigned before an
    // opening survives it, as Open leaves the flag alone.
    FPasswordIsDefined = !password.isEmpty();
}

void T7zInArchive::AssignProgressCallback(void* sender, T7zProgressCallback callback)
{
    FProgressSender = sender;
    FProgressCallback = callback;
}

void T7zInArchive::SetClassID(const GUID& classId)
{
    FArchive->SetClassId(classId);
}

GUID T7zInArchive::GetClassID()
{
    return FArchive->ClassID();
}

HRESULT T7zInArchive::Failed() noexcept
{
    // Called from the callbacks' catch blocks, since no exception may pass through the library's
    // frames; outside Call there is nowhere to keep it and E_ABORT is all that is told.
    return call_ ? call_->Failed() : E_ABORT;
}
HRESULT T7zInArchive::SetTotal(const std::uint64_t*, const std::uint64_t*) noexcept
{
    // The totals of an opening are not reported: the progress callback hears only of extraction.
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
        // The flag tells a total from an amount done: a total of 1000 arrives as (true, 1000),
        // then 250 done as (false, 250). The callback's result goes back to the library, so a
        // failing one stops the extraction.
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

HRESULT T7zInArchive::GetStream(
    std::uint32_t index, ISequentialOutStream** outStream, std::int32_t askExtractMode) noexcept
{
    // With no extraction running, a null stream and S_OK make the library skip the item.
    if (!extraction_) {
        *outStream = nullptr;
        return S_OK;
    }
    return extraction_->GetStream(index, outStream, askExtractMode);
}

HRESULT T7zInArchive::PrepareOperation(std::int32_t) noexcept
{
    return S_OK;
}

HRESULT T7zInArchive::SetOperationResult(std::int32_t opRes) noexcept
{
    return extraction_ ? extraction_->SetOperationResult(opRes) : S_OK;
}
HRESULT T7zInArchive::CryptoGetTextPassword(BSTR* password) noexcept
{
    *password = nullptr;
    try {
        // A known password is handed out without asking. The library frees the string, so each
        // request gets a new copy.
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
            // The answer is remembered, so the callback is asked once for an archive and not at
            // each encrypted item; a result other than S_OK stores nothing.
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
    // The library asks here about the volume being opened, such as its name; an empty value says
    // that nothing is known.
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
        // The name comes before the flag, so a conversion that throws does not turn the mode on.
        // CloseArchive turns it off again.
        FSubArchiveName = BstrToString(name);
        FSubArchiveMode = true;
        return S_OK;
    } catch (...) {
        return Failed();
    }
}
