#pragma once

// The ABI of 7-Zip's archive library (7z.so), declared as the library
// publishes it: its basic types and result codes, GUIDs, PROPVARIANT, the
// property ids the binding reads, and the interfaces it calls or answers.
// The interfaces are C++ classes whose virtual methods follow the library's
// published order, starting with QueryInterface, AddRef and Release, without
// a virtual destructor (one would shift every slot). Each names its
// identifier (IID) and the interface it extends (Base), as the library's
// declarations do. Its wchar_t strings are UTF-32.

#include <cstdint>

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

// ---- The library's interfaces, by their identifiers' groups ------------------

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
    using Base = IUnknown;
    virtual HRESULT SetTotal(std::uint64_t total) noexcept = 0;
    virtual HRESULT SetCompleted(const std::uint64_t* completeValue) noexcept = 0;

protected:
    ~IProgress() = default;
};

struct ISequentialInStream : IUnknown {
    static constexpr GUID IID = Iid7z(0x03, 0x01);
    using Base = IUnknown;
    virtual HRESULT Read(void* data, std::uint32_t size, std::uint32_t* processedSize) noexcept = 0;

protected:
    ~ISequentialInStream() = default;
};

struct ISequentialOutStream : IUnknown {
    static constexpr GUID IID = Iid7z(0x03, 0x02);
    using Base = IUnknown;
    virtual HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processedSize) noexcept = 0;

protected:
    ~ISequentialOutStream() = default;
};

struct IInStream : ISequentialInStream {
    static constexpr GUID IID = Iid7z(0x03, 0x03);
    using Base = ISequentialInStream;
    virtual HRESULT Seek(
        std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) noexcept = 0;

protected:
    ~IInStream() = default;
};

struct IOutStream : ISequentialOutStream {
    static constexpr GUID IID = Iid7z(0x03, 0x04);
    using Base = ISequentialOutStream;
    virtual HRESULT Seek(
        std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) noexcept = 0;
    virtual HRESULT SetSize(std::uint64_t newSize) noexcept = 0;

protected:
    ~IOutStream() = default;
};

struct IStreamGetSize : IUnknown {
    static constexpr GUID IID = Iid7z(0x03, 0x06);
    using Base = IUnknown;
    virtual HRESULT GetSize(std::uint64_t* size) noexcept = 0;

protected:
    ~IStreamGetSize() = default;
};

struct IOutStreamFinish : IUnknown {
    static constexpr GUID IID = Iid7z(0x03, 0x07);
    using Base = IUnknown;
    virtual HRESULT OutStreamFinish() noexcept = 0;

protected:
    ~IOutStreamFinish() = default;
};

struct ICryptoGetTextPassword : IUnknown {
    static constexpr GUID IID = Iid7z(0x05, 0x10);
    using Base = IUnknown;
    virtual HRESULT CryptoGetTextPassword(BSTR* password) noexcept = 0;

protected:
    ~ICryptoGetTextPassword() = default;
};

struct IArchiveOpenCallback : IUnknown {
    static constexpr GUID IID = Iid7z(0x06, 0x10);
    using Base = IUnknown;
    virtual HRESULT SetTotal(const std::uint64_t* files, const std::uint64_t* bytes) noexcept = 0;
    virtual HRESULT SetCompleted(const std::uint64_t* files, const std::uint64_t* bytes) noexcept = 0;

protected:
    ~IArchiveOpenCallback() = default;
};

struct IArchiveExtractCallback : IProgress {
    static constexpr GUID IID = Iid7z(0x06, 0x20);
    using Base = IProgress;
    virtual HRESULT GetStream(
        std::uint32_t index, ISequentialOutStream** outStream, std::int32_t askExtractMode) noexcept = 0;
    virtual HRESULT PrepareOperation(std::int32_t askExtractMode) noexcept = 0;
    virtual HRESULT SetOperationResult(std::int32_t opRes) noexcept = 0;

protected:
    ~IArchiveExtractCallback() = default;
};

struct IArchiveOpenVolumeCallback : IUnknown {
    static constexpr GUID IID = Iid7z(0x06, 0x30);
    using Base = IUnknown;
    virtual HRESULT GetProperty(PROPID propID, PROPVARIANT* value) noexcept = 0;
    virtual HRESULT GetStream(const wchar_t* name, IInStream** inStream) noexcept = 0;

protected:
    ~IArchiveOpenVolumeCallback() = default;
};

struct IArchiveOpenSetSubArchiveName : IUnknown {
    static constexpr GUID IID = Iid7z(0x06, 0x50);
    using Base = IUnknown;
    virtual HRESULT SetSubArchiveName(const wchar_t* name) noexcept = 0;

protected:
    ~IArchiveOpenSetSubArchiveName() = default;
};

// An item's data as a stream of its own, which a handler may offer.
struct IInArchiveGetStream : IUnknown {
    static constexpr GUID IID = Iid7z(0x06, 0x40);
    using Base = IUnknown;
    virtual HRESULT GetStream(std::uint32_t index, ISequentialInStream** stream) noexcept = 0;

protected:
    ~IInArchiveGetStream() = default;
};

struct IInArchive : IUnknown {
    static constexpr GUID IID = Iid7z(0x06, 0x60);
    using Base = IUnknown;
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
