#pragma once

#include "copy/CopyProgress.h"
#include "copy/DriveWorker.h"

#include <QList>
#include <QThread>
#include <atomic>
#include <deque>
#include <functional>
#include <vector>

namespace platform {
class StreamedFile;
}

// The image worker: writes a disk image byte for byte onto the whole disk of
// each of the job's drives, from one read of the image, then reads every
// written byte back from each drive (the drives side by side) and compares
// it with the image, reporting progress per drive and watching the cancel
// request. A drive that fails ends with its own reason; the others go on.
class TImageThread : public TDriveWorker {
    Q_OBJECT

public:
    // CancelRequested is the job's stop request; it must outlive the thread.
    explicit TImageThread(const std::atomic<bool>& CancelRequested, QObject* parent = nullptr);

    // Opens the drive's whole disk for the write: a read-write, exclusive
    // descriptor the job owns (the worker sets O_DIRECT on it); throws
    // platform::Error with the reason. Called on the worker's thread.
    std::function<int(QChar DriveLetter)> FOpenDisk;
    // The job's end of the drive's write, whatever its outcome: the data on
    // the device, the descriptor closed, the kernel asked to re-read the
    // table; throws platform::Error with the reason. Called for every drive
    // before its outcome, also when FOpenDisk failed or was never called
    // (the image could not be opened).
    std::function<void(QChar DriveLetter)> FCloseDisk;

protected:
    void run() override;

private:
    struct TDrive;

    // A report of a drive's progress in a phase: throttled progress texts.
    void ShowProgress(TPhaseProgress& Report, QChar DriveLetter, qint64 Done, qint64 Total);
    // The write onto every drive whose disk is open, from one read of Image;
    // Digests gets the digest of each block read.
    void Write(platform::StreamedFile& Image, std::deque<TDrive>& Drives, std::vector<quint64>& Digests);
    // A drive's read-back, close and outcome; on a thread of its own. Image
    // is null when it could not be opened.
    void Finish(TDrive& Drive, platform::StreamedFile* Image, const std::vector<quint64>& Digests);

    const std::atomic<bool>& FCancelRequested;
};

// The outcome text of a drive's image write that ended at Stage as End says:
// stopped, the drive removed, failed with the reason Error (at the read-back:
// why the drive does not hold the image; once verified: why it could not be
// closed), or written and verified.
QString ImageOutcomeText(QChar DriveLetter, TJobStage Stage, TCopyEnd End, const QString& Error = {});
