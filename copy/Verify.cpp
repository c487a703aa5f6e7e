#include "copy/Verify.h"

#include "platform/Error.h"
#include "platform/UncachedFile.h"

#include <algorithm>
#include <chrono>
#include <functional>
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

std::pair<TWrittenFile&, std::size_t> TWrittenFiles::Add(const QString& Path, const QString& Item)
{
    const std::lock_guard lock(mutex_);
    onDevice_.emplace_back();
    return {files_.emplace_back(TWrittenFile {Path, Item}), files_.size() - 1};
}

void TWrittenFiles::OnDevice(std::size_t Index, qint64 Bytes, bool Whole)
{
    {
        const std::lock_guard lock(mutex_);
        TDeviceState& state = onDevice_.at(Index);
        state.Bytes = std::max(state.Bytes, Bytes);
        state.Whole = state.Whole || Whole;
    }
    changed_.notify_all();
}

void TWrittenFiles::AllOnDevice()
{
    {
        const std::lock_guard lock(mutex_);
        allOnDevice_ = true;
    }
    changed_.notify_all();
}

qint64 TWrittenFiles::TotalBytes() const
{
    const std::lock_guard lock(mutex_);
    qint64 total = 0;
    for (const TWrittenFile& file : files_)
        total += file.Size;
    return total;
}

TWrittenFiles::TOnDevice TWrittenFiles::WaitOnDevice(
    std::size_t Index, qint64 Bytes, const std::atomic<bool>& Stop)
{
    std::unique_lock lock(mutex_);
    const auto whole = [&] { return allOnDevice_ || onDevice_[Index].Whole; };
    changed_.wait(lock, [&] {
        return Stop.load() || (Index >= files_.size() && allOnDevice_)
            || (Index < files_.size() && (whole() || onDevice_[Index].Bytes >= Bytes));
    });
    if (Stop.load() || Index >= files_.size())
        return {};
    return {&files_[Index], onDevice_[Index].Bytes, whole()};
}

void TWrittenFiles::Wake()
{
    // Through the lock: a reader between its test and its wait still hears it.
    {
        const std::lock_guard lock(mutex_);
    }
    changed_.notify_all();
}

namespace {

// Reads back the files Next gives in turn, each from its start as far as it
// is on the device (Next(index, bytes) waits until that many are, or the
// file is whole; no record: no more files, or stop), telling Tell the bytes
// read so far after each read; Tell answers whether to go on. False when
// told to stop; throws as ReadBackWrittenFiles.
bool ReadBackInTurn(const std::function<TWrittenFiles::TOnDevice(std::size_t, qint64)>& Next,
    const std::function<bool(qint64)>& Tell)
{
    platform::AlignedBuffer buffer(ReadBackChunk);
    qint64 done = 0;
    const TWrittenFile* firstDifferent = nullptr;
    qint64 differentAt = 0;
    const auto differs = [&](bool more) {
        return platform::Error(Differs(firstDifferent->Item)
            + (more ? QStringLiteral(" Other files differ too: the drive may be counterfeit or failing.")
                    : QString()));
    };
    const auto stopped = [&] {
        if (firstDifferent)
            throw differs(false);
        return false;
    };
    constexpr qint64 Block = platform::UncachedFile::Alignment;
    for (std::size_t index = 0;; ++index) {
        if (firstDifferent && done - differentAt > ReadOnAfterDifference)
            break;
        TWrittenFiles::TOnDevice onDevice = Next(index, Block);
        if (!onDevice.File)
            break;
        const TWrittenFile& written = *onDevice.File;
        platform::UncachedFile file(written.Path);
        TFileDigest digest;
        qint64 size = 0;
        for (;;) {
            // Direct reads come in whole blocks: of a file still being
            // written, the blocks on the device so far.
            qint64 want = qint64(buffer.size());
            if (!onDevice.Whole) {
                want = std::min(want, (onDevice.Bytes - size) / Block * Block);
                if (want == 0) {
                    onDevice = Next(index, size + Block);
                    if (!onDevice.File)
                        return stopped();
                    continue;
                }
            } else if (size > written.Size) {
                // A file that grew is told as soon as it passes its size.
                break;
            }
            const std::size_t count = file.Read(buffer.data(), std::size_t(want));
            if (count == 0)
                break;
            digest.Update(buffer.data(), count);
            size += qint64(count);
            done += qint64(count);
            if (!Tell(done))
                return stopped();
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

} // namespace

bool ReadBackWrittenFiles(const TWrittenFiles& Files, TProgress& Progress)
{
    Progress.SetTotal(Files.TotalBytes());
    const std::deque<TWrittenFile>& files = Files.Files();
    return ReadBackInTurn(
        [&](std::size_t index, qint64) {
            return index < files.size() ? TWrittenFiles::TOnDevice {&files[index], files[index].Size, true}
                                        : TWrittenFiles::TOnDevice {};
        },
        [&](qint64 done) {
            Progress.SetDone(done);
            return !Progress.Cancelled();
        });
}

TReadBack::TReadBack(TWrittenFiles& Files)
    : files_(Files)
    , thread_([this] { Run(); })
{
}

TReadBack::~TReadBack()
{
    Stop();
}

void TReadBack::Stop()
{
    stop_ = true;
    files_.Wake();
    if (thread_.joinable())
        thread_.join();
}

void TReadBack::Run()
{
    bool finished = false;
    std::exception_ptr failure;
    try {
        finished = ReadBackInTurn(
            [this](std::size_t index, qint64 bytes) { return files_.WaitOnDevice(index, bytes, stop_); },
            [this](qint64 done) {
                done_ = done;
                changed_.notify_all();
                return !stop_.load();
            });
        // Stopped while waiting for a file is no reading of them all.
        finished = finished && !stop_.load();
    } catch (...) {
        failure = std::current_exception();
    }
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
        finished_ = finished;
        failure_ = failure;
    }
    changed_.notify_all();
}

bool TReadBack::Finish(TProgress& Progress)
{
    const qint64 before = done_;
    Progress.SetTotal(files_.TotalBytes() - before);
    std::unique_lock lock(mutex_);
    for (;;) {
        // The cancel request is a flag of its own, so it is looked at now and
        // then.
        changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return ended_; });
        Progress.SetDone(done_ - before);
        if (ended_)
            break;
        if (Progress.Cancelled()) {
            lock.unlock();
            Stop();
            lock.lock();
            break;
        }
    }
    if (failure_)
        std::rethrow_exception(failure_);
    return finished_;
}
