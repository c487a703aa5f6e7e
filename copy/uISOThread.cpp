#include "copy/uISOThread.h"

#include "copy/CopyMarker.h"
#include "copy/ImageCopy.h"
#include "platform/Error.h"
#include "platform/FileSystemFlush.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

namespace {

const char* const CopyingText = "Copying ISO content to drive %1: (%2%)...";

} // namespace

TISOThread::TISOThread(
    platform::MemoryLibrary& ArchiveLibrary, const std::atomic<bool>& CancelRequested, QObject* parent)
    : TDriveWorker(parent)
    , FArchiveLibrary(ArchiveLibrary)
    , FCancelRequested(CancelRequested)
{
}

QString JobOutcomeText(QChar DriveLetter, TJobStage Stage, TCopyEnd End, const QString& Error, bool Mounted)
{
    switch (End) {
    case TCopyEnd::Cancelled: {
        const QString stopped = QStringLiteral("ISO copy process stopped.");
        switch (Stage) {
        case TJobStage::Copying:
            return stopped + QStringLiteral(" Drive %1: holds an incomplete copy.").arg(DriveLetter);
        case TJobStage::ReadingBack:
            return stopped + QStringLiteral(" The copy on drive %1: was not checked.").arg(DriveLetter);
        case TJobStage::Done:
            return stopped;
        }
        break;
    }
    case TCopyEnd::Removed:
        return Stage == TJobStage::ReadingBack
            ? QStringLiteral("Drive %1: was removed during the verification. The copy on it was not checked.")
                  .arg(DriveLetter)
            : QStringLiteral("Drive %1: was removed during the copy. The copy on it is incomplete.")
                  .arg(DriveLetter);
    case TCopyEnd::Failed:
        return QStringLiteral("Error on copying ISO content to drive %1: %2").arg(DriveLetter).arg(Error);
    case TCopyEnd::Copied:
        break;
    }
    return QStringLiteral("ISO content successfully copied to drive %1:").arg(DriveLetter)
        + (Mounted ? QStringLiteral(" Verified; eject the drive before removing it.")
                   : QStringLiteral(" Verified; the drive can be removed."));
}

struct TISOThread::TDrive {
    QChar Letter;
    QString Root; // empty while the drive has none
    std::optional<TIncompleteCopyMarker> Marker;
    TWrittenFiles Files;
    // Follows the copy from its start; stopped before the drive's release.
    std::unique_ptr<TReadBack> ReadBack;
    TJobStage Stage = TJobStage::Copying;
    bool Failed = false;
    QString Error;

    void Fail(const std::exception_ptr& Failure)
    {
        Failed = true;
        Error = platform::ErrorText(Failure);
        qWarning("Copy to drive %c: failed: %s", Letter.toLatin1(), qPrintable(Error));
    }
};

void TISOThread::ShowProgress(TPhaseProgress& Report, const QList<QChar>& Letters, qint64 Done, qint64 Total)
{
    const std::optional<QString> percent = Report.Next(Done, Total);
    // Once stopping, whenever the request comes, the outcome is the next
    // thing a front end is told.
    const auto stopping = [this] { return FCancelRequested.load(); };
    if (!percent || stopping())
        return;
    for (const QChar letter : Letters) {
        emit ProgressText(letter, Report.Text(letter, *percent));
        if (!stopping())
            emit ProgressAmount(letter, Done, Report.Total(), Report.ElapsedMs());
    }
}

void TISOThread::Copy(std::vector<TDrive>& Drives)
{
    std::vector<TCopyTarget> targets;
    std::vector<TDrive*> copying;
    QList<QChar> letters;
    for (TDrive& drive : Drives)
        if (!drive.Failed) {
            targets.push_back({drive.Root, &drive.Files, {}});
            copying.push_back(&drive);
            letters << drive.Letter;
        }
    if (targets.empty())
        return;
    // The library's reports as throttled texts; the cancel request stops the
    // copy.
    TPhaseProgress report(CopyingText);
    TProgress progress(
        [&](qint64 Done, qint64 Total) { ShowProgress(report, letters, Done, Total); }, FCancelRequested);
    std::exception_ptr failure;
    try {
        CopyImageToFolders(FArchiveLibrary, FISOFile, targets, progress);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    // A drive's own failure is its reason; the image's failure (or the
    // cancel) ends every drive's copy.
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (targets[i].Failure || failure)
            copying[i]->Fail(targets[i].Failure ? targets[i].Failure : failure);
}

void TISOThread::Finish(TDrive& Drive)
{
    if (!Drive.Failed && !FCancelRequested.load()) {
        Drive.Stage = TJobStage::ReadingBack;
        TPhaseProgress report(ReadBackProgressText);
        TProgress progress(
            [&](qint64 Done, qint64 Total) { ShowProgress(report, {Drive.Letter}, Done, Total); },
            FCancelRequested);
        try {
            if (Drive.ReadBack->Finish(progress)) {
                Drive.Marker->Remove();
                Drive.Stage = TJobStage::Done;
            }
        } catch (const std::exception&) {
            Drive.Fail(std::current_exception());
        }
    }

    // Its files are closed before the mount goes.
    Drive.ReadBack.reset();

    // What was written before a stop or a failure is flushed too, so that a
    // volume left mounted (the desktop's) can be pulled as well.
    if (Drive.Stage == TJobStage::Copying && !Drive.Root.isEmpty()) {
        try {
            platform::FlushFileSystem(Drive.Root);
        } catch (const platform::Error& failure) {
            qWarning("%s", failure.what());
        }
    }
    try {
        if (FReleaseMount)
            FReleaseMount(Drive.Letter);
    } catch (const std::exception& failure) {
        // The stick cannot be pulled yet: that is no success.
        qWarning("Drive %c: not released: %s", Drive.Letter.toLatin1(), failure.what());
        if (!Drive.Failed) {
            Drive.Failed = true;
            Drive.Error = QString::fromStdString(failure.what());
        }
    }

    TCopyEnd end = TCopyEnd::Copied;
    bool mounted = false;
    if (FCancelRequested.load())
        end = TCopyEnd::Cancelled;
    else if (Drive.Failed)
        // A pulled stick fails whatever step runs: the removal is the reason
        // to tell, not the failed write or read. A failed release after the
        // read-back is no copy left incomplete or unchecked.
        end = Drive.Stage != TJobStage::Done && FDriveRemoved && FDriveRemoved(Drive.Letter)
            ? TCopyEnd::Removed
            : TCopyEnd::Failed;
    else
        mounted = FDriveMounted && FDriveMounted(Drive.Letter);
    emit DriveEnded(Drive.Letter, JobOutcomeText(Drive.Letter, Drive.Stage, end, Drive.Error, mounted), end);
}

void TISOThread::run()
{
    std::vector<TDrive> drives(FDriveLetters.size());
    for (qsizetype i = 0; i < FDriveLetters.size(); ++i) {
        TDrive& drive = drives[i];
        drive.Letter = FDriveLetters[i];
        try {
            drive.Root = FRootFolder(drive.Letter);
            drive.Marker.emplace(drive.Root);
            drive.ReadBack = std::make_unique<TReadBack>(drive.Files);
        } catch (const std::exception&) {
            drive.Fail(std::current_exception());
        }
    }
    Copy(drives);
    if (!FCancelRequested.load()
        && std::any_of(drives.begin(), drives.end(), [](const TDrive& drive) { return !drive.Failed; }))
        emit StageChanged(TJobStage::ReadingBack);
    // Each drive is read back, released and told by a thread of its own, so
    // that a slow stick holds back no other.
    std::vector<std::jthread> finishing;
    for (TDrive& drive : drives)
        finishing.emplace_back([this, &drive] { Finish(drive); });
}
