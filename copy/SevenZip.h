#pragma once

// Binding to 7-Zip's archive library (7z.so), carried inside the program and
// loaded from memory: loading it, its format handler, and the binding's own
// archive interface. The rest of the binding lives beside it (SevenZip.md):
// the library's ABI (SevenZipAbi.h), references and values (SevenZipCom.h),
// the archive interface's declaration (SevenZipInArchive.h), the stream
// adapter (SevenZipStream.h), the extract callbacks (SevenZipExtract.h), the
// progress as a TProgress (SevenZipProgress.h) and the item path rules
// (ItemPaths.h).

#include "copy/SevenZipCom.h"
#include "copy/SevenZipInArchive.h"
#include "copy/SevenZipStream.h"
#include "copy/Verify.h"
#include "platform/MemoryLibrary.h"

#include <QIODevice>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class T7zLibraryCall;
class TExtractCallback;

// The texts of an image file that cannot be opened or read, which every
// reader of the image gives as the binding does.
QString CannotOpenFileText(const QString& Path, const QString& Reason);
QString CannotReadFileText(const QString& Path, const QString& Reason);

// ---- Loading the library -------------------------------------------------------

// The loaded archive library; null while none is loaded. Written only by
// InitializeSevenZip and FinalizeSevenZip.
extern platform::MemoryLibrary* ArchiveLibraryModule;

// The library loaded by InitializeSevenZip, which the program's callers at
// the top pass down to the classes below; raises "7z.dll is not loaded"
// while none is.
platform::MemoryLibrary& LoadedArchiveLibrary();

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

// ---- The binding's own archive interface (SevenZipInArchive.h) ---------------

// An input archive of Library bound to the format handler `classId`; the
// library object is made at the first open.
ComPtr<I7zInArchive> NewInArchive(platform::MemoryLibrary& Library, const GUID& classId);

// ---- Classes of the binding --------------------------------------------------------

// Reference-counted holder of the library's CreateObject entry point.
class T7zPlugin : public TRefCounted {
public:
    explicit T7zPlugin(platform::MemoryLibrary& Library);

    // Raises for failure codes; other results pass.
    void CreateObject(const GUID& clsid, const GUID& iid, void** object);

private:
    using CreateObjectFunc = HRESULT (*)(const GUID* clsid, const GUID* iid, void** outObject);

    CreateObjectFunc FCreateObject;
};

// Adds the library's handler description and the class id to create.
class T7zArchive : public T7zPlugin {
public:
    explicit T7zArchive(platform::MemoryLibrary& Library);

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

// The archive: what the library is handed to open and to extract. Its
// callbacks answer the library for the call under way, the extraction's
// through that extraction's own extract callback (SevenZipExtract.h).
class T7zInArchive final
    : public TComObject<I7zInArchive, IArchiveOpenCallback, IArchiveExtractCallback, ICryptoGetTextPassword,
          IArchiveOpenVolumeCallback, IArchiveOpenSetSubArchiveName> {
public:
    explicit T7zInArchive(platform::MemoryLibrary& Library);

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
    void ExtractItemsToFanOut(
        const std::uint32_t* items, std::uint32_t count, TChunkFanOut& fanOut, bool digest) override;
    void AssignPasswordCallback(void* sender, T7zPasswordCallback callback) override;
    void AssignPassword(const QString& password) override;
    void AssignProgressCallback(void* sender, T7zProgressCallback callback) override;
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

    bool PasswordIsDefined() const { return FPasswordIsDefined; }
    QString SubArchiveName() const { return FSubArchiveMode ? FSubArchiveName : QString(); }

private:
    ~T7zInArchive() override = default;
    IInArchive* OpenedArchive() const;
    // Runs the call Library makes into the library, the archive's callbacks
    // answering for Running (and for Extraction, when it is an extraction).
    HRESULT Call(
        T7zLibraryCall& Running, TExtractCallback* Extraction, const std::function<HRESULT()>& Library);
    void Open(IInStream* stream);
    // Extracts the items with Extraction answering for them.
    void RunExtract(
        TExtractCallback& Extraction, const std::uint32_t* indices, std::uint32_t numItems, bool test);
    void ReadItemProperty(std::uint32_t index, PROPID propID, TPropVariant& value);
    HRESULT Failed() noexcept;

    ComPtr<T7zArchive> FArchive;
    ComPtr<IInArchive> FInArchive;
    T7zPasswordCallback FPasswordCallback = nullptr;
    void* FPasswordSender = nullptr;
    T7zProgressCallback FProgressCallback = nullptr;
    void* FProgressSender = nullptr;
    bool FPasswordIsDefined = false;
    QString FPassword;
    bool FSubArchiveMode = false;
    QString FSubArchiveName;

    bool opened_ = false;
    // The call into the library under way, if any, and when it is an
    // extraction, its extract callback; both made by that call.
    T7zLibraryCall* call_ = nullptr;
    TExtractCallback* extraction_ = nullptr;
};
