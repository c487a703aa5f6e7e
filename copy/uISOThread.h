#pragma once

#include "copy/CopyProgress.h"
#include "copy/DriveWorker.h"
#include "copy/Progress.h"
#include "copy/Verify.h"

#include <QList>
#include <QThread>
#include <atomic>
#include <functional>

namespace platform {
class MemoryLibrary;
}

// The copy worker: extracts the whole file tree of an ISO image into the root
// folder of each of the job's drives, from one read of the image, reads every
// file back from each drive as soon as it is on the device (the drives side
// by side, while the copy goes on) and compares it with what was written,
// releases the mount the program made for each drive,
// reporting progress per drive and watching the cancel request. A drive that
// fails ends with its own reason; the others go on.
class TISOThread : public TDriveWorker {
    Q_OBJECT

public:
    // CancelRequested is the job's stop request; it must outlive the thread.
    // The image is read through ArchiveLibrary.
    TISOThread(platform::MemoryLibrary& ArchiveLibrary, const std::atomic<bool>& CancelRequested,
        QObject* parent = nullptr);

    // A drive's root folder, mounting it when it is mounted nowhere; throws
    // platform::Error with the reason. Called on the worker's thread.
    std::function<QString(QChar DriveLetter)> FRootFolder;
    // Releases the mount the program made for the drive, if it made one;
    // throws platform::Error with the reason when the mount stays. Called
    // before the drive's outcome, whatever the outcome.
    std::function<void(QChar DriveLetter)> FReleaseMount;
    // Whether the drive's volume is still mounted after the release (a mount
    // the program did not make stays): asked once its copy was verified and
    // released.
    std::function<bool(QChar DriveLetter)> FDriveMounted;

protected:
    void run() override;

private:
    struct TDrive;

    // A report of a phase's progress to the drives it concerns: throttled
    // progress texts.
    void ShowProgress(TPhaseProgress& Report, const QList<QChar>& Letters, qint64 Done, qint64 Total);
    // The copy onto every drive that has a root folder, from one read.
    void Copy(std::vector<TDrive>& Drives);
    // A drive's read-back, release and outcome; on a thread of its own.
    void Finish(TDrive& Drive);

    platform::MemoryLibrary& FArchiveLibrary;
    const std::atomic<bool>& FCancelRequested;
};

// The outcome text of a drive's copy that ended at Stage as End says:
// stopped, the drive removed, failed with the reason Error, or copied and
// verified, its volume then still Mounted (where the program did not mount
// it) or mounted nowhere.
QString JobOutcomeText(
    QChar DriveLetter, TJobStage Stage, TCopyEnd End, const QString& Error = {}, bool Mounted = false);
