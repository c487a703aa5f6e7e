#include "copy/uISOThread.h"

#include "copy/CopyMarker.h"
#include "copy/ImageListing.h"
#include "copy/WimSet.h"
#include "platform/Error.h"
#include "platform/FileSystemFlush.h"
#include "platform/Volumes.h"

#include <QLocale>
#include <QScopeGuard>
#include <chrono>
#include <vector>

namespace {

// Milliseconds since an arbitrary start, wrapping at 2^32 like a tick count.
quint32 TickCount()
{
    using namespace std::chrono;
    return static_cast<quint32>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

const char* const CopyingText = "Copying ISO content to drive %1: (%2%)...";
const char* const VerifyingText = "Verifying drive %1: (%2%)...";

// One progress for a copy of several steps (the files, then each WIM's
// set): the job's total once, each step's amounts after those before it.
struct TJobProgress {
    void* Sender;
    T7zProgressCallback Callback;
    qint64 Base = 0;

    bool Tell(bool total, qint64 value) const
    {
        return !Callback || Callback(Sender, total, total ? value : Base + value) == S_OK;
    }
    static HRESULT Step(void* sender, bool total, std::int64_t value)
    {
        // The library's own total is the step's, not the job's.
        return total || static_cast<TJobProgress*>(sender)->Tell(false, value) ? S_OK : S_FALSE;
    }
};

// The extraction of everything but the WIMs written as sets, then the sets;
// a set counts three times its WIM's size (see WimSetProgressBytes).
void CopyWithWimSets(I7zInArchive& archive, const QList<TImageItem>& items, const QStringList& sets,
    const QString& folder, TJobProgress progress, TWrittenFiles* files)
{
    std::vector<std::uint32_t> others;
    std::vector<std::uint32_t> wims;
    qint64 total = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const bool set = !items[i].IsFolder && sets.contains(items[i].Path);
        (set ? wims : others).push_back(std::uint32_t(i));
        total += set ? WimSetProgressBytes(items[i].Size) : items[i].Size;
    }
    progress.Tell(true, total);
    archive.AssignProgressCallback(&progress, TJobProgress::Step);
    {
        const auto unassign = qScopeGuard([&] { archive.AssignProgressCallback(nullptr, nullptr); });
        archive.ExtractItemsToFolder(others.data(), std::uint32_t(others.size()), folder);
    }
    for (const std::uint32_t other : others)
        progress.Base += items[other].Size;
    for (const std::uint32_t wim : wims) {
        WriteWimSet(
            archive, wim, folder, WimPartSize, [&](qint64 done) { return progress.Tell(false, done); },
            files);
        progress.Base += WimSetProgressBytes(items[wim].Size);
    }
}

} // namespace

TISOThread::TISOThread(platform::Volumes& Volumes, const std::atomic<bool>& CancelRequested, QObject* parent)
    : QThread(parent)
    , FVolumes(Volumes)
    , FCancelRequested(CancelRequested)
{
}

QString JobOutcomeText(QChar DriveLetter, TJobStage Stage, bool Cancelled, const QString& Error)
{
    if (Cancelled) {
        const QString stopped = QStringLiteral("ISO copy process stopped.");
        switch (Stage) {
        case TJobStage::Copying:
            return stopped + QStringLiteral(" Drive %1: holds an incomplete copy.").arg(DriveLetter);
        case TJobStage::ReadingBack:
            return stopped + QStringLiteral(" The copy on drive %1: was not checked.").arg(DriveLetter);
        case TJobStage::Done:
            return stopped;
        }
    }
    if (!Error.isEmpty())
        return QStringLiteral("Error on copying ISO content to drive %1: %2").arg(DriveLetter).arg(Error);
    return QStringLiteral("ISO content successfully copied to drive %1:").arg(DriveLetter);
}

void TISOThread::ShowProgress(bool Total, qint64 Value, const char* Text)
{
    if (Total)
        FPhaseClock.start();
    if (const std::optional<qint64> progress = NextProgressText(FProgress, Total, Value, TickCount())) {
        const QString point = QLocale::system().decimalPoint();
        emit ProgressText(
            QString::fromLatin1(Text).arg(FDriveLetter).arg(FormatProgress(*progress, point.at(0))));
        emit ProgressAmount(Value, FProgress.ProgressTotal, FPhaseClock.elapsed());
    }
}

std::int32_t CopyProgressCallback(void* Sender, bool Total, std::int64_t Value)
{
    auto* thread = static_cast<TISOThread*>(Sender);
    thread->ShowProgress(Total, Value, CopyingText);
    return thread->FCancelRequested.load() ? S_FALSE : S_OK;
}

void CopyImageToFolder(platform::MemoryLibrary& Library, const QString& ImageFile, const QString& Folder,
    void* Sender, T7zProgressCallback Callback, TWrittenFiles* Files)
{
    const ComPtr<I7zInArchive> archive = OpenUdfImage(Library, ImageFile);
    archive->RecordWrittenFiles(Files);
    platform::ReadAllocationTable(Folder);
    const QList<TImageItem> items = ListArchiveItems(*archive.get());
    const QStringList sets = WimSetItems(*archive.get(), items);
    if (sets.isEmpty()) {
        archive->AssignProgressCallback(Sender, Callback);
        archive->ExtractAllToFolder(Folder);
    } else {
        CopyWithWimSets(*archive.get(), items, sets, Folder, {Sender, Callback}, Files);
    }
    // "Copied" must mean on the device, not in the page cache.
    platform::FlushFileSystem(Folder);
}

bool TISOThread::ReadBack(const TWrittenFiles& Files)
{
    ShowProgress(true, Files.TotalBytes(), VerifyingText);
    return ReadBackWrittenFiles(Files, [this](qint64 Done) {
        ShowProgress(false, Done, VerifyingText);
        return !FCancelRequested.load();
    });
}

void TISOThread::run()
{
    ErrorFlag = false;
    FProgress = {};
    // Gives a drive that was just formatted and mounted a moment to settle.
    QThread::msleep(1000);

    TJobStage stage = TJobStage::Copying;
    QString error;
    QString root;
    try {
        root = FVolumes.RootFolder(FDriveLetter);
        TIncompleteCopyMarker marker(root);
        TWrittenFiles files;
        CopyImageToFolder(LoadedArchiveLibrary(), FISOFile, root, this, CopyProgressCallback, &files);
        if (!FCancelRequested.load()) {
            stage = TJobStage::ReadingBack;
            if (FBeforeReadBack)
                FBeforeReadBack(root);
            if (ReadBack(files)) {
                marker.Remove();
                stage = TJobStage::Done;
            }
        }
    } catch (const std::exception& failure) {
        ErrorFlag = true;
        error = QString::fromStdString(failure.what());
        qWarning("Copy to drive %c: failed: %s", FDriveLetter.toLatin1(), failure.what());
    }

    // What was written before a stop or a failure is flushed too, so that a
    // volume left mounted (the desktop's) can be pulled as well.
    if (stage == TJobStage::Copying && !root.isEmpty()) {
        try {
            platform::FlushFileSystem(root);
        } catch (const platform::Error& failure) {
            qWarning("%s", failure.what());
        }
    }
    try {
        if (FReleaseMount)
            FReleaseMount(FDriveLetter);
    } catch (const std::exception& failure) {
        // The stick cannot be pulled yet: that is no success.
        qWarning("Drive %c: not released: %s", FDriveLetter.toLatin1(), failure.what());
        if (!ErrorFlag) {
            ErrorFlag = true;
            error = QString::fromStdString(failure.what());
        }
    }

    emit JobEnded(JobOutcomeText(FDriveLetter, stage, FCancelRequested.load(), error), FDriveLetter);
}
