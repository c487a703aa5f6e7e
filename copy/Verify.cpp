#include "copy/Verify.h"

#include "platform/Error.h"
#include "platform/UncachedFile.h"

#include <new>
#include <xxhash.h>
#if defined(__x86_64__)
// The library's run-time choice of the widest vector unit (AVX2, AVX-512):
// twice the speed of its baseline build on this work.
#include <xxh_x86dispatch.h>
#endif

namespace {

// Large reads keep a stick busy; direct reads get no read-ahead.
constexpr std::size_t ReadBackChunk = std::size_t(4) << 20;
// After a file that differs, how much more is read to tell one damaged file
// from a drive that does not keep what is written (a counterfeit stick
// whose writes wrap or vanish spoils most files after a point).
constexpr qint64 ReadOnAfterDifference = qint64(256) << 20;

QString Differs(const QString& item)
{
    return QStringLiteral("The file %1 on the drive differs from the image.").arg(item);
}

} // namespace

void TFileDigest::FreeState::operator()(XXH3_state_s* state) const
{
    XXH3_freeState(state);
}

TFileDigest::TFileDigest()
    : state_(XXH3_createState())
{
    if (!state_ || XXH3_64bits_reset(state_.get()) != XXH_OK)
        throw std::bad_alloc();
}

void TFileDigest::Update(const void* Data, std::size_t Size)
{
    XXH3_64bits_update(state_.get(), Data, Size);
}

quint64 TFileDigest::Value() const
{
    return XXH3_64bits_digest(state_.get());
}

qint64 TWrittenFiles::TotalBytes() const
{
    qint64 total = 0;
    for (const TWrittenFile& file : files_)
        total += file.Size;
    return total;
}

bool ReadBackWrittenFiles(const TWrittenFiles& Files, TProgress& Progress)
{
    Progress.SetTotal(Files.TotalBytes());
    platform::AlignedBuffer buffer(ReadBackChunk);
    qint64 done = 0;
    const TWrittenFile* firstDifferent = nullptr;
    qint64 differentAt = 0;
    const auto differs = [&](bool more) {
        return platform::Error(Differs(firstDifferent->Item)
            + (more ? QStringLiteral(" Other files differ too: the drive may be counterfeit or failing.")
                    : QString()));
    };
    for (const TWrittenFile& written : Files.Files()) {
        if (firstDifferent && done - differentAt > ReadOnAfterDifference)
            break;
        platform::UncachedFile file(written.Path);
        TFileDigest digest;
        qint64 size = 0;
        // A file that grew is told as soon as it passes its size.
        while (size <= written.Size) {
            const std::size_t count = file.Read(buffer.data(), buffer.size());
            if (count == 0)
                break;
            digest.Update(buffer.data(), count);
            size += qint64(count);
            done += qint64(count);
            Progress.SetDone(done);
            if (Progress.Cancelled()) {
                if (firstDifferent)
                    throw differs(false);
                return false;
            }
        }
        if (size == written.Size && digest.Value() == written.Digest)
            continue;
        if (firstDifferent)
            throw differs(true);
        firstDifferent = &written;
        differentAt = done;
    }
    if (firstDifferent)
        throw differs(false);
    return true;
}
