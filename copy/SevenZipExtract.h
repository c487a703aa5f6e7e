#pragma once

// The extract callbacks of the binding: each extraction makes one for itself,
// of the class for its kind of output, which holds what the extraction
// gathers and is gone when it returns. The library is handed the archive
// (T7zInArchive answers IArchiveExtractCallback), which passes each of its
// calls on to the extract callback under way.

#include "copy/ChunkFanOut.h"
#include "copy/SevenZipInArchive.h"
#include "copy/Verify.h"

#include <QIODevice>
#include <QString>
#include <QVector>
#include <cstdint>
#include <exception>
#include <optional>

// One call into the library (an open or an extraction): keeps the first
// failure raised in the callbacks the library made meanwhile.
class T7zLibraryCall {
public:
    // Inside a catch block: keeps the exception being handled, and answers
    // E_ABORT, which stops the library.
    HRESULT Failed() noexcept;
    // Keeps Error unless a failure is kept already.
    void Keep(std::exception_ptr Error) noexcept;
    // After the library has answered Result: a failure kept is what stopped
    // it and is raised rather than the code the library passed on; else
    // raises for a Result other than S_OK.
    void Finish(HRESULT Result) const;

private:
    std::exception_ptr error_;
};

// What every kind of extraction answers the library alike.
class TExtractCallback : public T7zLibraryCall {
public:
    TExtractCallback() = default;
    virtual ~TExtractCallback() = default;
    TExtractCallback(const TExtractCallback&) = delete;
    TExtractCallback& operator=(const TExtractCallback&) = delete;

    // The library's IArchiveExtractCallback::GetStream: the output of item
    // Index when the library extracts it (AskExtractMode 0).
    HRESULT GetStream(
        std::uint32_t Index, ISequentialOutStream** OutStream, std::int32_t AskExtractMode) noexcept;
    // The library's IArchiveExtractCallback::SetOperationResult for the item
    // of the last GetStream: a damaged item is noted.
    HRESULT SetOperationResult(std::int32_t Result) noexcept;
    // After the library has answered Result: as T7zLibraryCall::Finish, and a
    // damaged item fails the extraction, named by its path in Archive.
    virtual void Finish(HRESULT Result, I7zInArchive& Archive);

protected:
    // The output stream of item Index (a counted reference), none to skip the
    // item; the result goes to the library as is. May raise.
    virtual HRESULT OutStream(std::uint32_t Index, ISequentialOutStream** OutStream) = 0;
    // The library has written all the data of the last GetStream's item.
    // May raise: the extraction fails.
    virtual void ItemEnded() { }

private:
    struct TDamagedItem {
        std::uint32_t Index;
        std::int32_t Result;
    };
    std::uint32_t currentItem_ = 0;
    QVector<TDamagedItem> damaged_;
};

// Every item goes to one device, which stays the caller's.
class TStreamExtractCallback final : public TExtractCallback {
public:
    explicit TStreamExtractCallback(QIODevice& Device)
        : device_(Device)
    {
    }

protected:
    HRESULT OutStream(std::uint32_t Index, ISequentialOutStream** OutStream) override;

private:
    QIODevice& device_;
};

// Each item goes where the caller's callback says.
class TCallerExtractCallback final : public TExtractCallback {
public:
    TCallerExtractCallback(void* Sender, T7zGetStreamCallBack Callback)
        : sender_(Sender)
        , callback_(Callback)
    {
    }

protected:
    HRESULT OutStream(std::uint32_t Index, ISequentialOutStream** OutStream) override;

private:
    void* sender_;
    T7zGetStreamCallBack callback_;
};

// Each file of the image is read once and handed to every target of a
// fan-out still alive, each writing it on a thread of its own (a
// TFolderSink: a folder per target). Folders, and items whose path has no
// place (ItemTargetPath), get no stream. The data goes on in chunks of
// FanOutChunk bytes, copied once out of the library's buffer and shared by
// the targets.
class TFanOutExtractCallback final : public TExtractCallback {
public:
    static constexpr qsizetype FanOutChunk = qsizetype(1) << 20;

    // Digest: take the digest of each item's data, once for every target.
    TFanOutExtractCallback(I7zInArchive& Archive, TChunkFanOut& FanOut, bool Digest);
    // After the library has answered Result: as TExtractCallback::Finish,
    // once everything read has been written when the library finished
    // (its damaged items as they came); raises the first target's failure
    // when every target has failed.
    void Finish(HRESULT Result, I7zInArchive& Archive) override;

    // The library's write of the current item's data (TFanOutStream).
    HRESULT Write(const void* Data, std::uint32_t Size) noexcept;

protected:
    HRESULT OutStream(std::uint32_t Index, ISequentialOutStream** OutStream) override;
    void ItemEnded() override;

private:
    // Hands the data gathered on; false when the stream is to stop.
    bool SendPending();
    // A stop of the fan-out: its failure when every target failed (a
    // stop that Stopped asked for is the library's E_ABORT).
    HRESULT Stopped() noexcept;

    I7zInArchive& archive_;
    TChunkFanOut& fanOut_;
    const bool digest_;
    bool inItem_ = false;
    qint64 itemLeft_ = 0; // of the item's listed size, not yet gathered
    QByteArray pending_;
    std::optional<TFileDigest> itemDigest_;
};
