#pragma once

#include "copy/JobStage.h"

#include <QList>
#include <QString>
#include <QThread>
#include <functional>

// A worker of the Process job that writes the image onto the job's drives
// and reads it back: the copy of its files (TISOThread) or the write of a
// disk image (TImageThread). It never touches a window: every change goes
// out as a signal, which Qt queues to a receiver's thread in the order
// emitted. Made by the Process job, which sets its fields, connects the
// signals and starts it.
class TDriveWorker : public QThread {
    Q_OBJECT

public:
    using QThread::QThread;

    QString FISOFile; // the image, read as the user
    QList<QChar> FDriveLetters; // the drives the job writes to
    // Whether the drive went away (a pulled stick): asked when its write or
    // read-back failed.
    std::function<bool(QChar DriveLetter)> FDriveRemoved;

signals:
    // None once the cancel request is set: the outcome is the next text.
    void ProgressText(QChar DriveLetter, const QString& Text);
    // The amounts behind each progress text: bytes done and in all of the
    // running phase (the copy or the write, then the read-back), and the
    // milliseconds since that phase began.
    void ProgressAmount(QChar DriveLetter, qint64 Done, qint64 Total, qint64 ElapsedMs);
    // The image is on the devices; what is left of the read-back follows.
    void StageChanged(TJobStage Stage);
    // A drive's last signal: its outcome text and how its write ended. Every
    // drive gets one; the last of them is the worker's last signal.
    void DriveEnded(QChar DriveLetter, const QString& OutcomeText, TCopyEnd End);
};
