#pragma once

#include "copy/SevenZipCom.h"

#include <QIODevice>
#include <QString>
#include <functional>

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
};
