#pragma once

#include "copy/CopyProgress.h"
#include "copy/Progress.h"
#include "copy/Verify.h"

#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <functional>

namespace platform {
class MemoryLibrary;
}

// Where a job stood when it ended.
enum class TJobStage { Copying, ReadingBack, Done };
// How a copy ended: cancelled wins over the drive's removal, which wins over
// a failure.
enum class TCopyEnd { Copied, Failed, Removed, Cancelled };

// The copy worker: extracts the whole file tree of an ISO image into the root
// folder of a drive, reads every file back from the drive and compares it
// with what was written, releases the mount the program made for the drive,
// reporting progress and watching the cancel request. It never touches the
// window: every change goes out as a signal, which Qt queues to the window's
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
    QChar FDriveLetter; // the drive the job copies to
    // The drive's root folder, mounting it when it is mounted nowhere; throws
    // platform::Error with the reason. Called on the worker's thread.
    std::function<QString()> FRootFolder;
    // Releases the mount the program made for the drive, if it made one;
    // throws platform::Error with the reason when the mount stays. Called on
    // the worker's thread before the outcome, whatever the outcome.
    std::function<void(QChar DriveLetter)> FReleaseMount;
    // Whether the drive went away (a pulled stick): asked on the worker's
    // thread, after the release, when the copy or the read-back failed.
    std::function<bool()> FDriveRemoved;
    // Whether the drive's volume is still mounted after the release (a mount
    // the program did not make stays): asked on the worker's thread once the
    // copy was verified and released.
    std::function<bool()> FDriveMounted;

signals:
    // None once the cancel request is set: the outcome is the next text.
    void ProgressText(const QString& Text);
    // The amounts behind each progress text: bytes done and in all of the
    // running phase (the copy, then the read-back), and the milliseconds
    // since that phase began.
    void ProgressAmount(qint64 Done, qint64 Total, qint64 ElapsedMs);
    // The read-back begins: the copy is on the device.
    void StageChanged(TJobStage Stage);
    // The last signal of a job: the outcome text and how the copy ended.
    void JobEnded(const QString& OutcomeText, TCopyEnd End);

protected:
    void run() override;

private:
    // The next phase (the copy, then the read-back) shows its progress with
    // Text; its first report is its total.
    void BeginPhase(const char* Text);
    // A report of the job's progress: throttled progress texts.
    void ShowProgress(qint64 Done, qint64 Total);
    bool ReadBack(const TWrittenFiles& Files, TProgress& Progress);

    platform::MemoryLibrary& FArchiveLibrary;
    const std::atomic<bool>& FCancelRequested;
    TCopyProgressState FProgress;
    QElapsedTimer FPhaseClock;
    const char* FPhaseText = nullptr;
    bool FPhaseBegun = false; // its total has been reported
    bool ErrorFlag = false;
};

// The outcome text of a job that ended at Stage as End says: stopped, the
// drive removed, failed with the reason Error, or copied and verified, its
// volume then still Mounted (where the program did not mount it) or mounted
// nowhere.
QString JobOutcomeText(
    QChar DriveLetter, TJobStage Stage, TCopyEnd End, const QString& Error = {}, bool Mounted = false);
