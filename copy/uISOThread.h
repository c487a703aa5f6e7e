#pragma once

#include "copy/CopyProgress.h"
#include "copy/JobStage.h"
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
// fails ends with its own reason; the others go on. It never touches a
// window: every change goes out as a signal, which Qt queues to a receiver's
// thread in the order emitted. Made by the Process job, which sets its
// fields, connects the signals and starts it.
class TISOThread : public QThread {
    Q_OBJECT

public:
    // CancelRequested is the job's stop request; it must outlive the thread.
    // The image is read through ArchiveLibrary.
    TISOThread(platform::MemoryLibrary& ArchiveLibrary, const std::atomic<bool>& CancelRequested,
        QObject* parent = nullptr);

    QString FISOFile;
    QList<QChar> FDriveLetters; // the drives the job copies to
    // A drive's root folder, mounting it when it is mounted nowhere; throws
    // platform::Error with the reason. Called on the worker's thread.
    std::function<QString(QChar DriveLetter)> FRootFolder;
    // Releases the mount the program made for the drive, if it made one;
    // throws platform::Error with the reason when the mount stays. Called
    // before the drive's outcome, whatever the outcome.
    std::function<void(QChar DriveLetter)> FReleaseMount;
    // Whether the drive went away (a pulled stick): asked after the release
    // when its copy or read-back failed.
    std::function<bool(QChar DriveLetter)> FDriveRemoved;
    // Whether the drive's volume is still mounted after the release (a mount
    // the program did not make stays): asked once its copy was verified and
    // released.
    std::function<bool(QChar DriveLetter)> FDriveMounted;

signals:
    // None once the cancel request is set: the outcome is the next text.
    void ProgressText(QChar DriveLetter, const QString& Text);
    // The amounts behind each progress text: bytes done and in all of the
    // running phase (the copy, then the read-back), and the milliseconds
    // since that phase began.
    void ProgressAmount(QChar DriveLetter, qint64 Done, qint64 Total, qint64 ElapsedMs);
    // The copy is on the devices; what is left of the read-back follows.
    void StageChanged(TJobStage Stage);
    // A drive's last signal: its outcome text and how its copy ended. Every
    // drive gets one; the last of them is the worker's last signal.
    void DriveEnded(QChar DriveLetter, const QString& OutcomeText, TCopyEnd End);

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
