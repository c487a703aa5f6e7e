#pragma once

// Binding to 7-Zip's archive library (7z.so), carried inside the program and
// loaded from memory. The library speaks a COM-like interface: C++ classes
// whose virtual methods follow the library's published order, starting with
// QueryInterface, AddRef and Release, without a virtual destructor (one would
// shift every slot). Its wchar_t strings are UTF-32.

#include "copy/Verify.h"
#include "platform/Error.h"
#include "platform/FileWriteback.h"
#include "platform/MemoryLibrary.h"

#include <QHash>
#include <QIODevice>
#include <QString>
#include <QVector>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// ---- Basic types of the library's calling interface -------------------------

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using PROPID = std::uint32_t;
using VARTYPE = std::uint16_t;
using BSTR = wchar_t*;
static_assert(sizeof(wchar_t) == 4, "the library's strings are UTF-32");

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    friend bool operator==(const GUID&, const GUID&) = default;
};

// The library's interface identifiers: {23170F69-40C1-278A-0000-00gg00ss0000}.
constexpr GUID Iid7z(std::uint8_t group, std::uint8_t sub)
{
    return {0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, sub, 0, 0}};
}

// The UDF format handler of the library (format number E0).
constexpr GUID UdfFormatClassID
    = {0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0xE0, 0x00, 0x00}};

enum VarType : VARTYPE {
    VT_EMPTY = 0,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UI4 = 19,
    VT_UI8 = 21,
    VT_FILETIME = 64,
};

struct PROPVARIANT {
    VARTYPE vt;
    std::uint16_t wReserved1;
    std::uint16_t wReserved2;
    std::uint16_t wReserved3;
    union {
        std::int16_t boolVal;
        std::uint32_t ulVal;
        std::uint64_t uhVal;
        BSTR bstrVal;
        std::uint64_t filetime;
    };
};
static_assert(sizeof(PROPVARIANT) == 16);

// Strings handed to the library are freed by it: a 32-bit byte length, then
// the UTF-32 text and a terminating zero, allocated with malloc.
BSTR SysAllocString(const QString& text);
void SysFreeString(BSTR text);
QString BstrToString(const wchar_t* text);

// A property value that frees what it holds.
class TPropVariant : public PROPVARIANT {
public:
    TPropVariant()
        : PROPVARIANT {}
    {
    }
    ~TPropVariant() { Clear(); }
    TPropVariant(const TPropVariant&) = delete;
    TPropVariant& operator=(const TPropVariant&) = delete;

    void Clear();
    QString ToString() const;
    bool ToBool() const;
    std::uint64_t ToUInt64() const;
};

// Item property ids read from archives, and the archive's error flags.
enum ItemPropID : PROPID {
    kpidPath = 3,
    kpidName = 4,
    kpidIsDir = 6,
    kpidSize = 7,
    kpidErrorFlags = 71,
};

// The argument of the library's handler property queries.
enum class NHandlerPropID : PROPID {
    kName,
    kClassID,
    kExtension,
    kAddExtension,
    kUpdate,
    kKeepName,
    kSignature,
    kMultiSignature,
    kSignatureOffset,
    kAltStreams,
    kNtSecure,
    kFlags,
};

// Outcome of one item as the library reports it after extracting it.
enum NOperationResult : std::int32_t {
    kOK = 0,
    kUnsupportedMethod,
    kDataError,
    kCRCError,
    kUnavailable,
    kUnexpectedEnd,
    kDataAfterEnd,
    kIsNotArc,
    kHeadersError,
    kWrongPassword,
};

// ---- The library's interfaces ----------------------------------------------

struct IUnknown {
    static constexpr GUID IID
        = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HRESULT QueryInterface(const GUID& iid, void** object) noexcept = 0;
    virtual ULONG AddRef() noexcept = 0;
    virtual ULONG Release() noexcept = 0;

protected:
    ~IUnknown() = default;
};

struct IProgress : IUnknown {
    static constexpr GUID IID = Iid7z(0x00, 0x05);
    virtual HRESULT SetTotal(std::uint64_t total) noexcept = 0;
    virtual HRESULT SetCompleted(const std::uint64_t* completeValue) noexcept = 0;

protected:
    ~IProgress() = default;
};

struct ICryptoGetTextPassword : IUnknown {
    static constexpr GUID IID = Iid7z(0x05, 0x10);
    virtual HRESULT CryptoGetTextPassword(BSTR* password) noexcept = 0;

protected:
    ~ICryptoGetTextPassword() = default;
};

struct ISequentialInStream : IUnknown {
    static constexpr GUID IID = Iid7z(0x03, 0x01);
    virtual HRESULT Read(void* data, std::uint32_t size, std::uint32_t* processedSize) noexcept = 0;

protected:
    ~ISequentialInStream() = default;
};

struct ISequentialOutStream : IUnknown {
    static constexpr GUID IID = Iid7z(0x03, 0x02);
    virtual HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processedSize) noexcept = 0;

protected:
    ~ISequentialOutStream() = default;
};

struct IInStream : ISequentialInStream {
    static constexpr GUID IID = Iid7z(0x03, 0x03);
    virtual HRESULT Seek(
        std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) noexcept = 0;

protected:
    ~IInStream() = default;
};

struct IOutStream : ISequentialOutStream {
    static constexpr GUID IID = Iid7z(0x03, 0x04);
    virtual HRESULT Seek(
        std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) noexcept = 0;
    virtual HRESULT SetSize(std::uint64_t newSize) noexcept = 0;

protected:
    ~IOutStream() = default;
};

struct IStreamGetSize : IUnknown {
    static constexpr GUID IID = Iid7z(0x03, 0x06);
    virtual HRESULT GetSize(std::uint64_t* size) noexcept = 0;

protected:
    ~IStreamGetSize() = default;
};

struct IOutStreamFinish : IUnknown {
    static constexpr GUID IID = Iid7z(0x03, 0x07);
    virtual HRESULT OutStreamFinish() noexcept = 0;

protected:
    ~IOutStreamFinish() = default;
};

struct IArchiveOpenCallback : IUnknown {
    static constexpr GUID IID = Iid7z(0x06, 0x10);
    virtual HRESULT SetTotal(const std::uint64_t* files, const std::uint64_t* bytes) noexcept = 0;
    virtual HRESULT SetCompleted(const std::uint64_t* files, const std::uint64_t* bytes) noexcept = 0;

protected:
    ~IArchiveOpenCallback() = default;
};

struct IArchiveExtractCallback : IProgress {
    static constexpr GUID IID = Iid7z(0x06, 0x20);
    virtual HRESULT GetStream(
        std::uint32_t index, ISequentialOutStream** outStream, std::int32_t askExtractMode) noexcept = 0;
    virtual HRESULT PrepareOperation(std::int32_t askExtractMode) noexcept = 0;
    virtual HRESULT SetOperationResult(std::int32_t opRes) noexcept = 0;

protected:
    ~IArchiveExtractCallback() = default;
};

struct IArchiveOpenVolumeCallback : IUnknown {
    static constexpr GUID IID = Iid7z(0x06, 0x30);
    virtual HRESULT GetProperty(PROPID propID, PROPVARIANT* value) noexcept = 0;
    virtual HRESULT GetStream(const wchar_t* name, IInStream** inStream) noexcept = 0;

protected:
    ~IArchiveOpenVolumeCallback() = default;
};

struct IArchiveOpenSetSubArchiveName : IUnknown {
    static constexpr GUID IID = Iid7z(0x06, 0x50);
    virtual HRESULT SetSubArchiveName(const wchar_t* name) noexcept = 0;

protected:
    ~IArchiveOpenSetSubArchiveName() = default;
};

// An item's data as a stream of its own, which a handler may offer.
struct IInArchiveGetStream : IUnknown {
    static constexpr GUID IID = Iid7z(0x06, 0x40);
    virtual HRESULT GetStream(std::uint32_t index, ISequentialInStream** stream) noexcept = 0;

protected:
    ~IInArchiveGetStream() = default;
};

struct IInArchive : IUnknown {
    static constexpr GUID IID = Iid7z(0x06, 0x60);
    virtual HRESULT Open(IInStream* stream, const std::uint64_t* maxCheckStartPosition,
        IArchiveOpenCallback* openCallback) noexcept = 0;
    virtual HRESULT Close() noexcept = 0;
    virtual HRESULT GetNumberOfItems(std::uint32_t* numItems) noexcept = 0;
    virtual HRESULT GetProperty(std::uint32_t index, PROPID propID, PROPVARIANT* value) noexcept = 0;
    virtual HRESULT Extract(const std::uint32_t* indices, std::uint32_t numItems, std::int32_t testMode,
        IArchiveExtractCallback* extractCallback) noexcept = 0;
    virtual HRESULT GetArchiveProperty(PROPID propID, PROPVARIANT* value) noexcept = 0;
    virtual HRESULT GetNumberOfProperties(std::uint32_t* numProps) noexcept = 0;
    virtual HRESULT GetPropertyInfo(
        std::uint32_t index, BSTR* name, PROPID* propID, VARTYPE* varType) noexcept = 0;
    virtual HRESULT GetNumberOfArchiveProperties(std::uint32_t* numProps) noexcept = 0;
    virtual HRESULT GetArchivePropertyInfo(
        std::uint32_t index, BSTR* name, PROPID* propID, VARTYPE* varType) noexcept = 0;

protected:
    ~IInArchive() = default;
};

// ---- Reference handling ------------------------------------------------------

// Holds one reference to an interface object: AddRef when taken, Release when
// let go.
template <class T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(T* object)
        : object_(object)
    {
        if (object_)
            object_->AddRef();
    }
    ComPtr(const ComPtr& other)
        : ComPtr(other.object_)
    {
    }
    ComPtr(ComPtr&& other) noexcept
        : object_(std::exchange(other.object_, nullptr))
    {
    }
    ~ComPtr() { reset(); }
    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }

    void reset()
    {
        if (T* object = std::exchange(object_, nullptr))
            object->Release();
    }
    // For out-parameters that hand over a reference already counted.
    T** put()
    {
        reset();
        return &object_;
    }
    // Gives the held reference away, counted, e.g. into an out-parameter.
    T* detach() { return std::exchange(object_, nullptr); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

// ---- Loading the library -------------------------------------------------------

// The loaded archive library; null while none is loaded. Written only by
// InitializeSevenZip and FinalizeSevenZip.
extern platform::MemoryLibrary* ArchiveLibraryModule;

// Loads the library image held by the program's resource `name` (found
// regardless of case). Null when the image cannot be loaded; a missing
// resource raises an error naming it.
std::unique_ptr<platform::MemoryLibrary> LoadLibraryFromResource(const QString& name);

// Start-up step: loads the library from the resource "7z" into
// ArchiveLibraryModule (replacing one loaded before). Raises "Error loading
// library 7z.dll" or the missing-resource error.
void InitializeSevenZip(const QString& resourceName = QStringLiteral("7z"));
// Releases the library; ArchiveLibraryModule is null afterwards.
void FinalizeSevenZip();

// Keeps the library loaded for the lifetime of the object.
class SevenZipLibrary {
public:
    explicit SevenZipLibrary(const QString& resourceName = QStringLiteral("7z"))
    {
        InitializeSevenZip(resourceName);
    }
    ~SevenZipLibrary() { FinalizeSevenZip(); }
    SevenZipLibrary(const SevenZipLibrary&) = delete;
    SevenZipLibrary& operator=(const SevenZipLibrary&) = delete;
};

// ---- Errors ----------------------------------------------------------------------

// The text for a library result: known codes by name, system error codes
// (0x8007xxxx) by their system text.
QString HResultText(HRESULT code);

// An error from a library result, with the code for callers that tell codes apart.
class THResultError : public platform::Error {
public:
    explicit THResultError(HRESULT code)
        : platform::Error(HResultText(code))
        , Code(code)
    {
    }
    HRESULT Code;
};

// Raises a THResultError for every code other than S_OK.
void CheckHResult(HRESULT code);

// ---- The binding's own archive interface ---------------------------------------

// The callbacks receive first the sender registered with them. They may raise
// platform::Error (or any exception): the running operation then fails with it.
//
// Told the total (total true) and the amount done; any result other than S_OK
// stops the extraction.
using T7zProgressCallback = HRESULT (*)(void* sender, bool total, std::int64_t value);
// Supplies the output stream of item `index` (a counted reference, or none to
// skip the item); the result goes to the library as is.
using T7zGetStreamCallBack = HRESULT (*)(void* sender, std::uint32_t index, ISequentialOutStream** outStream);
// Asked for a password; S_OK when `password` was filled in.
using T7zPasswordCallback = HRESULT (*)(void* sender, QString& password);

// The operations raise platform::Error on failure. Item queries, extractions
// and CloseArchive need an open archive and raise when there is none.
struct I7zInArchive : IUnknown {
    static constexpr GUID IID
        = {0x022CF785, 0x3ECE, 0x46EF, {0x97, 0x55, 0x29, 0x1F, 0xA8, 0x4C, 0xC6, 0xC9}};

    virtual void OpenArchiveFile(const QString& fileName) = 0;
    virtual void OpenArchiveStream(IInStream* stream) = 0;
    virtual void CloseArchive() = 0;
    virtual std::uint32_t GetItemCount() = 0;
    virtual QString QueryItemPath(std::uint32_t index) = 0;
    virtual QString QueryItemName(std::uint32_t index) = 0;
    // 64-bit: image items may be larger than 2 GiB.
    virtual std::int64_t QueryItemSize(std::uint32_t index) = 0;
    virtual bool QueryItemIsFolder(std::uint32_t index) = 0;
    virtual IInArchive* GetInArchive() = 0;
    virtual void ExtractItemToStream(std::uint32_t item, QIODevice* stream, bool test) = 0;
    virtual void ExtractItemsWithCallback(const std::uint32_t* items, std::uint32_t count, bool test,
        void* sender, T7zGetStreamCallBack callback)
        = 0;
    virtual void ExtractAllWithCallback(bool test, void* sender, T7zGetStreamCallBack callback) = 0;
    virtual void ExtractAllToFolder(const QString& path) = 0;
    // As ExtractAllToFolder, only the items given (in ascending order).
    virtual void ExtractItemsToFolder(const std::uint32_t* items, std::uint32_t count, const QString& path)
        = 0;
    virtual void AssignPasswordCallback(void* sender, T7zPasswordCallback callback) = 0;
    virtual void AssignPassword(const QString& password) = 0;
    virtual void AssignProgressCallback(void* sender, T7zProgressCallback callback) = 0;
    // Files made by ExtractAllToFolder from now on are added to `files` (not
    // owned; null: none), each with the digest of the data written to it.
    virtual void RecordWrittenFiles(TWrittenFiles* files) = 0;
    virtual void SetClassID(const GUID& classId) = 0;
    virtual GUID GetClassID() = 0;

protected:
    ~I7zInArchive() = default;
};

// An input archive bound to the format handler `classId`; the library object
// is made at the first open.
ComPtr<I7zInArchive> NewInArchive(const GUID& classId);

// Where an item of the image goes inside the target folder `targetFolder`
// (ending in '/'): null for an item path that is empty, absolute, or holds a
// "." or ".." component.
std::optional<QString> ItemTargetPath(const QString& targetFolder, const QString& itemPath);
// Whether `path` is `folder` or lies inside it (both canonical, no trailing '/').
bool IsInsideFolder(const QString& folder, const QString& path);

// ---- Classes of the binding --------------------------------------------------------

// Reference-counted holder of the library's CreateObject entry point.
class T7zPlugin {
public:
    T7zPlugin();
    T7zPlugin(const T7zPlugin&) = delete;
    T7zPlugin& operator=(const T7zPlugin&) = delete;

    virtual ULONG AddRef() noexcept;
    virtual ULONG Release() noexcept;

    // Raises for failure codes; other results pass.
    void CreateObject(const GUID& clsid, const GUID& iid, void** object);

protected:
    virtual ~T7zPlugin() = default;

private:
    using CreateObjectFunc = HRESULT (*)(const GUID* clsid, const GUID* iid, void** outObject);

    std::atomic<ULONG> refCount_ {0};
    CreateObjectFunc FCreateObject;
};

// Adds the library's handler description and the class id to create.
class T7zArchive : public T7zPlugin {
public:
    T7zArchive();

    // The value is empty when the library has none for `propID`.
    void GetHandlerProperty(NHandlerPropID propID, TPropVariant& value);
    QString GetLibStringProperty(NHandlerPropID index);
    GUID GetLibGUIDProperty(NHandlerPropID index);
    QString Name() { return GetLibStringProperty(NHandlerPropID::kName); }
    QString Extension() { return GetLibStringProperty(NHandlerPropID::kExtension); }
    GUID ClassID() const { return FClassId; }
    void SetClassId(const GUID& classId) { FClassId = classId; }

private:
    using GetHandlerPropertyFunc = HRESULT (*)(PROPID propID, PROPVARIANT* value);

    GetHandlerPropertyFunc FGetHandlerProperty;
    GUID FClassId;
};

enum class TStreamOwnership { soReference, soOwned };

// Adapts a Qt stream to the library's stream interfaces. Every call moves
// exactly what the library asks for, straight to or from the device. A device
// failure is answered with E_FAIL and reported to the failure handler.
class T7zStream final : public IInStream, public IOutStream, public IStreamGetSize, public IOutStreamFinish {
public:
    T7zStream(QIODevice* stream, TStreamOwnership ownership);
    T7zStream(const T7zStream&) = delete;
    T7zStream& operator=(const T7zStream&) = delete;

    // Called with the device's reason when reading, writing or seeking fails.
    void SetFailureHandler(std::function<void(const QString& reason)> handler)
    {
        failed_ = std::move(handler);
    }

    // Keeps what is written moving to the device of the open file Fd, the
    // stream's own descriptor (see platform::FileWriteback, which must
    // outlive the stream).
    void KeepWritingBack(platform::FileWriteback& Writeback, int Fd) { writeback_.emplace(Writeback, Fd); }

    // Counts what is written in Record and digests it; the digest goes into
    // Record when the stream is let go. Record must outlive the stream.
    void KeepDigest(TWrittenFile& Record)
    {
        record_ = &Record;
        digest_.emplace();
    }

    HRESULT QueryInterface(const GUID& iid, void** object) noexcept override;
    ULONG AddRef() noexcept override;
    ULONG Release() noexcept override;

    HRESULT Read(void* data, std::uint32_t size, std::uint32_t* processedSize) noexcept override;
    HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processedSize) noexcept override;
    HRESULT Seek(std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) noexcept override;
    HRESULT SetSize(std::uint64_t newSize) noexcept override;
    HRESULT GetSize(std::uint64_t* size) noexcept override;
    HRESULT OutStreamFinish() noexcept override;

private:
    ~T7zStream();
    HRESULT Fail() noexcept;
    HRESULT Fail(const QString& reason) noexcept;

    std::atomic<ULONG> refCount_ {0};
    QIODevice* FStream;
    TStreamOwnership FOwnership;
    std::function<void(const QString&)> failed_;
    std::optional<platform::FileWriteback::File> writeback_;
    TWrittenFile* record_ = nullptr;
    std::optional<TFileDigest> digest_;
};

class T7zInArchive final : public T7zArchive,
                           public I7zInArchive,
                           public IArchiveOpenCallback,
                           public IArchiveExtractCallback,
                           public ICryptoGetTextPassword,
                           public IArchiveOpenVolumeCallback,
                           public IArchiveOpenSetSubArchiveName {
public:
    T7zInArchive();

    HRESULT QueryInterface(const GUID& iid, void** object) noexcept override;
    ULONG AddRef() noexcept override;
    ULONG Release() noexcept override;

    // I7zInArchive
    void OpenArchiveFile(const QString& fileName) override;
    void OpenArchiveStream(IInStream* stream) override;
    void CloseArchive() override;
    std::uint32_t GetItemCount() override;
    QString QueryItemPath(std::uint32_t index) override;
    QString QueryItemName(std::uint32_t index) override;
    std::int64_t QueryItemSize(std::uint32_t index) override;
    bool QueryItemIsFolder(std::uint32_t index) override;
    IInArchive* GetInArchive() override;
    void ExtractItemToStream(std::uint32_t item, QIODevice* stream, bool test) override;
    void ExtractItemsWithCallback(const std::uint32_t* items, std::uint32_t count, bool test, void* sender,
        T7zGetStreamCallBack callback) override;
    void ExtractAllWithCallback(bool test, void* sender, T7zGetStreamCallBack callback) override;
    void ExtractAllToFolder(const QString& path) override;
    void ExtractItemsToFolder(const std::uint32_t* items, std::uint32_t count, const QString& path) override;
    void AssignPasswordCallback(void* sender, T7zPasswordCallback callback) override;
    void AssignPassword(const QString& password) override;
    void AssignProgressCallback(void* sender, T7zProgressCallback callback) override;
    void RecordWrittenFiles(TWrittenFiles* files) override;
    void SetClassID(const GUID& classId) override;
    GUID GetClassID() override;

    // What the library is answered while it opens or extracts.
    HRESULT SetTotal(const std::uint64_t* files, const std::uint64_t* bytes) noexcept override;
    HRESULT SetCompleted(const std::uint64_t* files, const std::uint64_t* bytes) noexcept override;
    HRESULT SetTotal(std::uint64_t total) noexcept override;
    HRESULT SetCompleted(const std::uint64_t* completeValue) noexcept override;
    HRESULT GetStream(
        std::uint32_t index, ISequentialOutStream** outStream, std::int32_t askExtractMode) noexcept override;
    HRESULT PrepareOperation(std::int32_t askExtractMode) noexcept override;
    HRESULT SetOperationResult(std::int32_t opRes) noexcept override;
    HRESULT CryptoGetTextPassword(BSTR* password) noexcept override;
    HRESULT GetProperty(PROPID propID, PROPVARIANT* value) noexcept override;
    HRESULT GetStream(const wchar_t* name, IInStream** inStream) noexcept override;
    HRESULT SetSubArchiveName(const wchar_t* name) noexcept override;

    // Whether an extraction is under way: its fields are set only then.
    bool ExtractionFieldsSet() const;
    bool PasswordIsDefined() const { return FPasswordIsDefined; }
    QString SubArchiveName() const { return FSubArchiveMode ? FSubArchiveName : QString(); }

private:
    friend class ExtractionFrame;

    ~T7zInArchive() = default;
    IInArchive* OpenedArchive() const;
    void Open(IInStream* stream);
    void RunExtract(const std::uint32_t* indices, std::uint32_t numItems, bool test);
    void ExtractToFolder(const std::uint32_t* indices, std::uint32_t numItems, const QString& path);
    void ReadItemProperty(std::uint32_t index, PROPID propID, TPropVariant& value);
    HRESULT Failed() noexcept;
    void CreateOutputFile(std::uint32_t index, ISequentialOutStream** outStream);
    void CreateParentFolders(const QString& folder);

    ComPtr<IInArchive> FInArchive;
    T7zPasswordCallback FPasswordCallback = nullptr;
    void* FPasswordSender = nullptr;
    T7zProgressCallback FProgressCallback = nullptr;
    void* FProgressSender = nullptr;
    TWrittenFiles* FWrittenFiles = nullptr;
    QIODevice* FStream = nullptr;
    bool FPasswordIsDefined = false;
    QString FPassword;
    bool FSubArchiveMode = false;
    QString FSubArchiveName;
    T7zGetStreamCallBack FExtractCallBack = nullptr;
    void* FExtractSender = nullptr;
    QString FExtractPath;

    bool opened_ = false;
    // State of the running extraction, cleared with the fields above.
    std::exception_ptr callbackError_;
    QString canonicalTarget_;
    QString lastParentFolder_;
    std::optional<platform::FileWriteback> writeback_;
    std::uint32_t currentItem_ = 0;
    struct DamagedItem {
        std::uint32_t index;
        std::int32_t result;
    };
    QVector<DamagedItem> damaged_;
    // The files this extraction created (device, inode), with their items.
    QHash<std::pair<quint64, quint64>, QString> written_;
};
