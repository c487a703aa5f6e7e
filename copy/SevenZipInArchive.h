#pragma once

// The binding's own archive interface, I7zInArchive, and the types of the
// callbacks it is given: what both the archive (SevenZip.h) and its extract
// callbacks (SevenZipExtract.h) know of an archive.

#include "copy/SevenZipAbi.h"

#include <QString>
#include <cstdint>

class QIODevice;
class TChunkFanOut;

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
    using Base = IUnknown;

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
    // The files among the items given (in ascending order; all for null
    // items) read once, each handed to every target of fanOut still alive
    // (SevenZipExtract.h), with the digest of its data when digest is true.
    // Raises as the other extractions, and with the first target's failure
    // once every target has failed.
    virtual void ExtractItemsToFanOut(
        const std::uint32_t* items, std::uint32_t count, TChunkFanOut& fanOut, bool digest)
        = 0;
    virtual void AssignPasswordCallback(void* sender, T7zPasswordCallback callback) = 0;
    virtual void AssignPassword(const QString& password) = 0;
    virtual void AssignProgressCallback(void* sender, T7zProgressCallback callback) = 0;
    virtual void SetClassID(const GUID& classId) = 0;
    virtual GUID GetClassID() = 0;

protected:
    ~I7zInArchive() = default;
};
