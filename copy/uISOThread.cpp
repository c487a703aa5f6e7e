#include "copy/uISOThread.h"

#include "copy/CopyMarker.h"
#include "copy/ImageCopy.h"
#include "copy/SevenZip.h"
#include "platform/Error.h"
#include "platform/FileSystemFlush.h"

#include <QLocale>
#include <chrono>
#include <utility>

namespace {

// Milliseconds since an arbitrary start, wrapping at 2^32 like a tick count.
quint32 TickCount()
{
    using namespace std::chrono;
    return static_cast<quint32>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

const char* const CopyingText = "Copying ISO content to drive %1: (%2%)...";
const char* const VerifyingText = "Verifying drive %1: (%2%)...";

} // namespace

TISOThread::TISOThread(
    platform::MemoryLibrary& ArchiveLibrary, const std::atomic<bool>& CancelRequested, QObject* parent)
    : QThread(parent)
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

void TISOThread::BeginPhase(const char* Text)
{
    FPhaseText = Text;
    FPhaseBegun = false;
}

void TISOThread::ShowProgress(qint64 Done, qint64 Total)
{
    // The phase's total (TProgress::SetTotal) starts the throttle and the
    // clock afresh and shows no text.
    const bool total = !std::exchange(FPhaseBegun, true);
    if (total)
        FPhaseClock.start();
    const std::optional<qint64> progress
        = NextProgressText(FProgress, total, total ? Total : Done, TickCount());
    // Once stopping, whenever the request comes, the outcome is the next
    // thing a front end is told.
    const auto stopping = [this] { return FCancelRequested.load(); };
    if (!progress || stopping())
        return;
    const QString point = QLocale::system().decimalPoint();
    emit ProgressText(
        QString::fromLatin1(FPhaseText).arg(FDriveLetter).arg(FormatProgress(*progress, point.at(0))));
    if (!stopping())
        emit ProgressAmount(Done, FProgress.ProgressTotal, FPhaseClock.elapsed());
}

bool TISOThread::ReadBack(const TWrittenFiles& Files, TProgress& Progress)
{
    BeginPhase(VerifyingText);
    return ReadBackWrittenFiles(Files, Progress);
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
        root = FRootFolder();
        TIncompleteCopyMarker marker(root);
        TWrittenFiles files;
        // The library's reports, and the read-back's, as throttled texts;
        // the cancel request stops both.
        TProgress progress(
            [this](qint64 Done, qint64 Total) { ShowProgress(Done, Total); }, FCancelRequested);
        BeginPhase(CopyingText);
        CopyImageToFolder(FArchiveLibrary, FISOFile, root, progress, &files);
        if (!FCancelRequested.load()) {
            stage = TJobStage::ReadingBack;
            emit StageChanged(stage);
            if (ReadBack(files, progress)) {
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

    TCopyEnd end = TCopyEnd::Copied;
    bool mounted = false;
    if (FCancelRequested.load())
        end = TCopyEnd::Cancelled;
    else if (ErrorFlag)
        // A pulled stick fails whatever step runs: the removal is the reason
        // to tell, not the failed write or read. A failed release after the
        // read-back is no copy left incomplete or unchecked.
        end = stage != TJobStage::Done && FDriveRemoved && FDriveRemoved() ? TCopyEnd::Removed
                                                                           : TCopyEnd::Failed;
    else
        mounted = FDriveMounted && FDriveMounted();
    emit JobEnded(JobOutcomeText(FDriveLetter, stage, end, error, mounted), end);
}
