/*
 * Answers the library while it extracts, and turns what went wrong into one exception afterwards.
 * The callbacks are noexcept, so an exception is kept, the library gets E_ABORT, and Finish
 * rethrows it once the library has returned. For each item GetStream asks the derived class for an
 * output stream and SetOperationResult closes the item. The fan-out variant gathers the item's
 * data into chunks between those two calls and sends them on to its targets.
 */
#include "copy/SevenZipExtract.h"

#include "copy/ItemPaths.h"
#include "copy/SevenZipCom.h"
#include "copy/SevenZipStream.h"
#include "platform/Error.h"

#include <algorithm>
#include <utility>

namespace {

// ---- Error texts of the extractions ----

namespace Text {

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

} // namespace

// ---- T7zLibraryCall ----

HRESULT T7zLibraryCall::Failed() noexcept
{
    // Must run inside a catch block, where the exception is still current.
    Keep(std::current_exception());
    return E_ABORT;
}

void T7zLibraryCall::Keep(std::exception_ptr Error) noexcept
{
    // The first error stays and later ones are dropped.
    if (!error_)
        error_ = std::move(Error);
}

void T7zLibraryCall::Finish(HRESULT Result) const
{
    // The kept exception goes first, as the code beside it may say no more than E_ABORT.
    if (error_)
        std::rethrow_exception(error_);
    CheckHResult(Result);
}

// ---- TExtractCallback ----

HRESULT TExtractCallback::GetStream(
    std::uint32_t Index, ISequentialOutStream** OutStream, std::int32_t AskExtractMode) noexcept
{
    *OutStream = nullptr;
    // SetOperationResult is given no index, so the item is remembered here, before the mode check,
    // to cover items that get no stream.
    currentItem_ = Index;
    // Mode 0 asks for the data; for testing or skipping, the stream stays null.
    if (AskExtractMode != 0)
        return S_OK;
    try {
        return this->OutStream(Index, OutStream);
    } catch (...) {
        // A stream stored before the throw holds a counted reference, which the library is not to
        // see along with a failure code.
        if (*OutStream) {
            (*OutStream)->Release();
            *OutStream = nullptr;
        }
        return Failed();
    }
}

HRESULT TExtractCallback::SetOperationResult(std::int32_t Result) noexcept
{
    try {
        ItemEnded();
        // Damage does not stop the extraction: it is noted, S_OK lets the library go on, and
        // Finish reports it.
        if (Result != kOK)
            damaged_.append({currentItem_, Result});
        return S_OK;
    } catch (...) {
        return Failed();
    }
}

void TExtractCallback::Finish(HRESULT Result, I7zInArchive& Archive)
{
    // Throws on a failed call, so damaged items are reported after a successful one.
    T7zLibraryCall::Finish(Result);
    if (!damaged_.isEmpty()) {
        const TDamagedItem first = damaged_.first();
        throw platform::Error(
            Text::Damaged(Archive.QueryItemPath(first.Index), first.Result, damaged_.size() - 1));
    }
}

// ---- TStreamExtractCallback, TCallerExtractCallback ----

HRESULT TStreamExtractCallback::OutStream(std::uint32_t, ISequentialOutStream** OutStream)
{
    // The ComPtr raises the count from 0 to 1, and detach passes that one reference to the
    // library.
    ComPtr<T7zStream> stream(new T7zStream(&device_, TStreamOwnership::soReference));
    *OutStream = static_cast<IOutStream*>(stream.detach());
    return S_OK;
}

HRESULT TCallerExtractCallback::OutStream(std::uint32_t Index, ISequentialOutStream** OutStream)
{
    return callback_(sender_, Index, OutStream);
}

// ---- TFanOutExtractCallback ----

namespace {

// The library's output stream of one item: its data goes to the extraction.
class TFanOutStream final : public TComObject<ISequentialOutStream> {
public:
    explicit TFanOutStream(TFanOutExtractCallback& Extraction)
        : extraction_(Extraction)
    {
    }

    HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processedSize) noexcept override
    {
        const HRESULT result = extraction_.Write(data, size);
        // A write counts as all or nothing: the full size on S_OK, otherwise 0.
        if (processedSize)
            *processedSize = result == S_OK ? size : 0;
        return result;
    }

private:
    ~TFanOutStream() override = default;

    // Not owned: the extraction must outlive the library's use of the stream.
    TFanOutExtractCallback& extraction_;
};

} // namespace

TFanOutExtractCallback::TFanOutExtractCallback(I7zInArchive& Archive, TChunkFanOut& FanOut, bool Digest)
    : archive_(Archive)
    , fanOut_(FanOut)
    , digest_(Digest)
{
}

HRESULT TFanOutExtractCallback::OutStream(std::uint32_t Index, ISequentialOutStream** OutStream)
{
    // Success with a null stream passes over the item; inItem_ stays false, so ItemEnded does
    // nothing for it.
    if (archive_.QueryItemIsFolder(Index))
        return S_OK;
    const QString item = archive_.QueryItemPath(Index);
    // Where it goes differs by target, whether it goes anywhere does not.
    if (!ItemTargetPath(QStringLiteral("/"), item))
        return S_OK;
    if (!fanOut_.BeginItem(item))
        return Stopped();
    // Set after BeginItem has succeeded, so that EndItem is called for begun items alone.
    inItem_ = true;
    itemLeft_ = archive_.QueryItemSize(Index);
    // A fresh digest per item, so none carries over from the item before.
    if (digest_)
        itemDigest_.emplace();
    ComPtr<TFanOutStream> stream(new TFanOutStream(*this));
    *OutStream = stream.detach();
    return S_OK;
}

HRESULT TFanOutExtractCallback::Write(const void* Data, std::uint32_t Size) noexcept
{
    try {
        const char* data = static_cast<const char*>(Data);
        while (Size > 0) {
            // A chunk's buffer is all the targets hold of it: no larger
            // than what is left of the item, as far as the listing knows.
            if (pending_.isEmpty())
                pending_.reserve(
                    qsizetype(std::clamp<qint64>(std::max<qint64>(itemLeft_, Size), 1, FanOutChunk)));
            // Fills the chunk up to FanOutChunk at most: with 10 bytes of room and a Size of 25,
            // 10 are taken, the chunk is sent, and the loop goes on with the other 15.
            const auto count = std::uint32_t(std::min<qsizetype>(Size, FanOutChunk - pending_.size()));
            pending_.append(data, count);
            // Drops below zero when the item is longer than listed; it steers the reserved size,
            // not how much is accepted.
            itemLeft_ -= count;
            data += count;
            Size -= count;
            // A partly filled chunk waits for more data or for ItemEnded.
            if (pending_.size() == FanOutChunk && !SendPending())
                return Stopped();
        }
        return S_OK;
    } catch (...) {
        return Failed();
    }
}

bool TFanOutExtractCallback::SendPending()
{
    // Nothing is pending for an empty item, or when the data ended exactly on a chunk boundary.
    if (pending_.isEmpty())
        return true;
    // The digest reads the chunk before the exchange below gives it away.
    if (itemDigest_)
        itemDigest_->Update(pending_.constData(), std::size_t(pending_.size()));
    // The targets hold the chunk; the next one is a buffer of its own.
    return fanOut_.Write(std::exchange(pending_, QByteArray()));
}

void TFanOutExtractCallback::ItemEnded()
{
    // Clears the mark as it tests it, so an item is ended once.
    if (!std::exchange(inItem_, false))
        return;
    // The last chunk has to go out before EndItem, as it also completes the digest.
    if (!SendPending() || !fanOut_.EndItem(itemDigest_ ? itemDigest_->Value() : 0)) {
        // Keeps the targets' failure, if there is one, ahead of the E_ABORT thrown next, which
        // SetOperationResult catches and would otherwise keep.
        Stopped();
        throw THResultError(E_ABORT);
    }
}

HRESULT TFanOutExtractCallback::Stopped() noexcept
{
    if (const std::exception_ptr failure = fanOut_.AllFailed())
        Keep(failure);
    return E_ABORT;
}

void TFanOutExtractCallback::Finish(HRESULT Result, I7zInArchive& Archive)
{
    // The targets are finished when the library succeeded; their refusal turns the result into an
    // abort.
    if (Result == S_OK && !fanOut_.Finish())
        Result = E_ABORT;
    // Kept before the base's Finish, which then raises it in place of the bare code, unless an
    // earlier error is held.
    if (const std::exception_ptr failure = fanOut_.AllFailed())
        Keep(failure);
    TExtractCallback::Finish(Result, Archive);
}
