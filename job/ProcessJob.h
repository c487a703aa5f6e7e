#pragma once

#include "drive/uDrive.h"
#include "job/JobPhase.h"
#include "platform/Privileged.h"
#include "platform/Volumes.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class QThread;
class TDriveWorker;

namespace platform {
class DiskRestore;
class JobMounts;
class MemoryLibrary;
} // namespace platform

// What a front end asks of the Process job: the drives as they were listed,
// and what to do with them.
struct TProcessRequest {
    QString ISOFile;
    bool Format = false;
    bool Copy = false;
    QString Label; // as typed; the format reduces it to what a FAT label may hold
    // One drive or several, each on a disk of its own when formatting: all
    // get the same steps, and the copy comes from one read of the image.
    QList<TDriveInfo> Drives;
    // Every drive listed beside them: the confirmation names those on the
    // same disks as the volumes that will be lost.
    QList<TDriveInfo> Listed;
    QString ProgramFolder; // the running program's folder, which a format must not destroy
};

// How a job reaches the system.
struct TProcessServices {
    platform::MemoryLibrary& ArchiveLibrary; // the image is read through it
    platform::Volumes& Volumes;
    platform::JobMounts& Mounts; // what the job mounts is recorded here, and released
    QString PartitionCommand;
    platform::Privileges Privileges;
};

// What the job asks the user. A notice says why nothing was done and is
// answered by taking note of it; a confirmation is answered yes or no.
struct TJobQuestion {
    enum class TKind { Notice, Confirmation };
    TKind Kind = TKind::Notice;
    QString Caption;
    QString Text;
};

// How a job, or one drive of it, ended.
enum class TJobResult {
    Succeeded, // the drive holds what was asked
    Refused, // the check or the drive's identity refused the job: nothing was written
    Declined, // the confirmation was answered no, or nothing was asked
    Failed, // a step failed; the status text says which and why
    Removed, // the drive went away during the job (a pulled stick): a failure
    Cancelled, // Cancel (or an end of the program) stopped it
};

struct TProcessOutcome {
    TJobResult Result = TJobResult::Failed;
    QChar DriveLetter; // the drive's; a job's names its first drive
    // An error no step expected (a script that cannot be saved, say): the
    // front end shows it as an error, after the job's end.
    QString Error;
    // The outcome's status text, the drive's last StatusChanged text (a
    // job of several drives: how many are ready); empty when the job showed
    // none (a refusal, a confirmation answered no).
    QString Text;
};

// The Process job: the check before the wipe, the confirmation, the format,
// the copy, the read-back and the release of what it mounted, for one drive
// or several, run off the caller's thread. A disk image (see
// copy/ImageKind.h) is instead written to each drive's whole disk as it is
// and read back; the format and the label do not apply to it. It reports by signals, emitted on
// its own threads, so a front end living on another thread receives them
// queued, in order for each drive; a receiver connected directly runs on the
// job's thread, before the job goes on. Made by a front end, which connects
// to it and starts it; it must outlive the job (until Finished has been
// delivered).
class TProcessJob : public QObject {
    Q_OBJECT

public:
    TProcessJob(TProcessServices Services, TProcessRequest Request, QObject* parent = nullptr);
    // Stops a running job (a question open is answered no) and waits for it.
    ~TProcessJob() override;

    void Start();
    // Stops the job at its next step: a running copy or read-back at once, a
    // format once the partitioning command has ended (the new volumes are
    // then released). Any thread.
    void Cancel() noexcept;
    bool Cancelled() const noexcept { return FCancelled.load(); }
    // The answer to the open question: for a confirmation, whether to go on.
    void Answer(bool Yes);

    const TProcessRequest& Request() const { return FRequest; }

signals:
    void PhaseChanged(TJobPhase Phase);
    // A drive's status text: each step's, the copy's progress, its outcome.
    void StatusChanged(QChar DriveLetter, const QString& Text);
    // A drive's bytes done and in all of the running phase (the copy, then
    // the read-back), and the milliseconds since it began.
    void ProgressChanged(QChar DriveLetter, qint64 Done, qint64 Total, qint64 ElapsedMs);
    // The job waits until Answer is called.
    void Asked(const TJobQuestion& Question);
    // A drive's outcome, once for every drive of the request, as each ends:
    // a drive that fails or is pulled ends while the others go on.
    void DriveFinished(const TProcessOutcome& Outcome);
    // The last signal of a job, after every drive's: their result when they
    // all ended alike, else Cancelled when the job was stopped, else Failed.
    void Finished(const TProcessOutcome& Outcome);

private:
    // The steps before the copy, on the job's first thread; starts the copy
    // worker when there is a copy to make, else ends the job.
    void Prepare();
    // The check before anything is written, for every drive: whether the
    // job was refused (the user told why). The WIMs the copy writes as sets
    // go to WimSets; FDiskImage is set for an image written as it is.
    bool Refused(QStringList& WimSets);
    // True when the question was answered yes (a notice: taken note of).
    bool Ask(TJobQuestion::TKind Kind, const QString& Caption, const QString& Text);
    // A drive's root folder, mounting its volume for the job when it is
    // mounted nowhere.
    QString RootFolder(QChar DriveLetter);
    // Releases what the job mounted for the drive.
    void Release(QChar DriveLetter);
    void StartCopy(const QList<QChar>& DriveLetters);
    void StartImageWrite(const QList<QChar>& DriveLetters);
    // Passes a worker's reports on as the job's signals and starts it.
    template <class TWorker> void StartWorker(std::unique_ptr<TWorker> Worker);
    // Emits StatusChanged, keeping the text for the drive's outcome.
    void ShowStatus(QChar DriveLetter, const QString& Text);
    // A drive's end; the job's once every drive has ended.
    void EndDrive(QChar DriveLetter, TJobResult Result, const QString& Error = {});
    // Ends every drive that has not ended.
    void End(TJobResult Result, const QString& Error = {});

    TProcessServices FServices;
    const TProcessRequest FRequest;
    std::atomic<bool> FCancelled {false};
    std::unique_ptr<QThread> FPreparation;
    std::unique_ptr<TDriveWorker> FWorker;
    bool FDiskImage = false; // written by the preparation only, before the worker starts
    // A disk image's drives, each opened for its write by the worker.
    std::mutex FDisksLock;
    std::map<QChar, std::unique_ptr<platform::DiskRestore>> FDisks;
    // Each drive's volume: the listed one, after a format the one it made.
    // Written by the preparation only, before the worker starts.
    QHash<QChar, platform::VolumeId> FVolumes;

    // The worker's threads end drives side by side.
    std::mutex FEndLock;
    QHash<QChar, QString> FStatus; // each drive's last status text
    QList<TProcessOutcome> FEnded; // the drives' outcomes, in the order they ended

    std::mutex FAnswerLock;
    std::condition_variable FAnswered;
    std::optional<bool> FAnswer;
    bool FClosing = false; // the job is being destroyed: every question is answered no
};
