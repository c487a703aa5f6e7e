/*
 * Carries the library's reads, writes, seeks and size requests to one QIODevice and answers in
 * HRESULTs. Reads and writes share the device's position, so each continues where the last call
 * left it. Failures the device reports pass through Fail, which tells the handler and yields
 * E_FAIL.
 */
#include "copy/SevenZipStream.h"

#include <QFileDevice>
#include <cerrno>

namespace {

HRESULT HResultFromErrno(int error)
{
    // Puts the low 16 bits of the errno under the Win32 facility: 22 becomes 0x80070016.
    return static_cast<HRESULT>(0x80070000u | (static_cast<unsigned>(error) & 0xFFFFu));
}

} // namespace

T7zStream::T7zStream(QIODevice* stream, TStreamOwnership ownership)
    : FStream(stream)
    , FOwnership(ownership)
{
}

T7zStream::~T7zStream()
{
    if (FOwnership == TStreamOwnership::soOwned)
        delete FStream;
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
        // An exception leaving this noexcept function would end the program.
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
    // Cleared first, so a failed read reports no bytes.
    if (processedSize)
        *processedSize = 0;
    const qint64 count = FStream->read(static_cast<char*>(data), size);
    if (count < 0)
        return Fail();
    if (processedSize)
        *processedSize = static_cast<std::uint32_t>(count);
    // A short read is still a success; a count of 0 tells the library the data has ended.
    return S_OK;
}

HRESULT T7zStream::Write(const void* data, std::uint32_t size, std::uint32_t* processedSize) noexcept
{
    if (processedSize)
        *processedSize = 0;
    const qint64 count = FStream->write(static_cast<const char*>(data), size);
    if (count < 0)
        return Fail();
    // Set before the short-write check, so the library gets the true count even with E_FAIL.
    if (processedSize)
        *processedSize = static_cast<std::uint32_t>(count);
    // A short write would silently lose data when the library does not look
    // at the count.
    if (count != size)
        return Fail(QStringLiteral("only %1 of %2 bytes were written").arg(count).arg(size));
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
    // With origin 2, size 1000 and offset -100 the target is 900; offset -1001 gives -1 and is
    // refused before the device moves.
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
    // Only file devices can be resized; others get E_NOTIMPL and the handler is not told.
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
