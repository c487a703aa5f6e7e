#pragma once

#include "copy/SevenZipCom.h"
#include "copy/Verify.h"
#include "platform/FileWriteback.h"

#include <QIODevice>
#include <QString>
#include <functional>
#include <optional>

enum class TStreamOwnership { soReference, soOwned };

// Adapts a Qt stream to the library's stream interfaces. Every call moves
// exactly what the library asks for, straight to or from the device. A device
// failure is answered with E_FAIL and reported to the failure handler.
class T7zStream final : public TComObject<IInStream, IOutStream, IStreamGetSize, IOutStreamFinish> {
public:
    T7zStream(QIODevice* stream, TStreamOwnership ownership);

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

    HRESULT Read(void* data, std::uint32_t size, std::uint32_t* processedSize) noexcept override;
    HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processedSize) noexcept override;
    HRESULT Seek(std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) noexcept override;
    HRESULT SetSize(std::uint64_t newSize) noexcept override;
    HRESULT GetSize(std::uint64_t* size) noexcept override;
    HRESULT OutStreamFinish() noexcept override;

private:
    ~T7zStream() override;
    HRESULT Fail() noexcept;
    HRESULT Fail(const QString& reason) noexcept;

    QIODevice* FStream;
    TStreamOwnership FOwnership;
    std::function<void(const QString&)> failed_;
    std::optional<platform::FileWriteback::File> writeback_;
    TWrittenFile* record_ = nullptr;
    std::optional<TFileDigest> digest_;
};
