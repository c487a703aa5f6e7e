#pragma once

#include "copy/CopyProgress.h"
#include "copy/Progress.h"
#include "copy/Verify.h"

#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <functional>

namespace platform {
class Volumes;
}

// The copy worker: extracts the whole file tree of an ISO image into the root
// folder of a drive, reads every file back from the drive and compares it
// with what was written, releases the mount the program made for the drive,
// reporting progress and watching the cancel request. It never touches the
// window: every change goes out as a signal, which Qt queues to the window's
// thread in the order emitted. Made by the Process job, which sets FISOFile
// and FDriveLetter, connects the signals and starts it.
class TISOThread : public QThread {
    Q_OBJECT

public:
    // CancelRequested is the window's flag, set when the Cancel button is
    // pressed; it must outlive the thread.
    TISOThread(
        platform::Volumes& Volumes, const std::atomic<bool>& CancelRequested, QObject* parent = nullptr);

    QString FISOFile;
    QChar FDriveLetter; // the drive the job copies to
    // Releases the mount the program made for the drive, if it made one;
    // throws platform::Error with the reason when the mount stays. Called on
    // the worker's thread before the outcome, whatever the outcome.
    std::function<void(QChar DriveLetter)> FReleaseMount;
    // Called on the worker's thread with the drive's root folder once the
    // copy has been flushed, just before the read-back.
    std::function<void(const QString& RootFolder)> FBeforeReadBack;

signals:
    void ProgressText(const QString& Text);
    // The amounts behind each progress text: bytes done and in all of the
    // running phase (the copy, then the read-back), and the milliseconds
    // since that phase began.
    void ProgressAmount(qint64 Done, qint64 Total, qint64 ElapsedMs);
    // The last signal of a job: the outcome text and the letter of its drive.
    void JobEnded(const QString& OutcomeText, QChar DriveLetter);

protected:
    void run() override;

private:
    // The next phase (the copy, then the read-back) shows its progress with
    // Text; its first report is its total.
    void BeginPhase(const char* Text);
    // A report of the job's progress: throttled progress texts.
    void ShowProgress(qint64 Done, qint64 Total);
    bool ReadBack(const TWrittenFiles& Files, TProgress& Progress);

    platform::Volumes& FVolumes;
    const std::atomic<bool>& FCancelRequested;
    TCopyProgressState FProgress;
    QElapsedTimer FPhaseClock;
    const char* FPhaseText = nullptr;
    bool FPhaseBegun = false; // its total has been reported
    bool ErrorFlag = false;
};

// Where a job stood when it ended.
enum class TJobStage { Copying, ReadingBack, Done };

// The outcome text of a job that ended at Stage: cancelled (which wins), else
// failed with the reason Error (empty: none), else copied.
QString JobOutcomeText(QChar DriveLetter, TJobStage Stage, bool Cancelled, const QString& Error);
