#pragma once

#include "copy/CopyProgress.h"
#include "copy/SevenZip.h"
#include "drive/uDrive.h"

#include <QThread>
#include <atomic>
#include <cstdint>

namespace platform {
class Volumes;
}

// The copy worker: extracts the whole file tree of an ISO image into the root
// folder of a drive, reporting progress and watching the cancel request. It
// never touches the window: every change goes out as a signal, which Qt
// queues to the window's thread in the order emitted. Made by the Process
// job, which sets FISOFile and FDriveInfo, connects the signals and starts it.
class TISOThread : public QThread {
    Q_OBJECT

public:
    // CancelRequested is the window's flag, set when the Cancel button is
    // pressed; it must outlive the thread.
    TISOThread(
        platform::Volumes& Volumes, const std::atomic<bool>& CancelRequested, QObject* parent = nullptr);

    QString FISOFile;
    PDriveInfo FDriveInfo = nullptr; // owned by the device list; only its letter is read

signals:
    void ProgressText(const QString& Text);
    // The last signal of a job: the outcome text and the letter of its drive.
    void JobEnded(const QString& OutcomeText, QChar DriveLetter);

protected:
    void run() override;

private:
    friend std::int32_t CopyProgressCallback(void* Sender, bool Total, std::int64_t Value);

    platform::Volumes& FVolumes;
    const std::atomic<bool>& FCancelRequested;
    QChar FDriveLetter;
    TCopyProgressState FProgress;
    bool ErrorFlag = false;
};

// The archive library's progress reports for a job, Sender being its
// TISOThread: throttled progress texts, and S_FALSE (stop) once the job has
// been cancelled.
std::int32_t CopyProgressCallback(void* Sender, bool Total, std::int64_t Value);

// The copy of one job: extracts the whole file tree of the UDF image
// ImageFile into Folder through the archive library, giving its progress
// reports to Callback with Sender, then flushes the file system that holds
// Folder, so that success means the data is on the device. Raises on failure.
void CopyImageToFolder(
    const QString& ImageFile, const QString& Folder, void* Sender, T7zProgressCallback Callback);
