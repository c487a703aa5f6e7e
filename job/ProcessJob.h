#pragma once

#include "drive/uDrive.h"
#include "platform/Privileged.h"
#include "platform/Volumes.h"

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

class QThread;
class TISOThread;

namespace platform {
class JobMounts;
class MemoryLibrary;
} // namespace platform

// What a front end asks of the Process job: the drive as it was listed, and
// what to do with it.
struct TProcessRequest {
    QString ISOFile;
    bool Format = false;
    bool Copy = false;
    QString Label; // as typed; the format reduces it to what a FAT label may hold
    TDriveInfo Drive;
    // Every drive listed beside it: the confirmation names those on the same
    // disk as the volumes that will be lost.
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

// Where a job stands; each phase is announced as it begins.
enum class TJobPhase {
    Checking, // the check before anything is written, the confirmation, the drive's identity
    Formatting, // the partitioning command runs
    Copying, // the image's files are written; Cancel stops the job
    Verifying, // what was written is read back from the drive
};

// What the job asks the user. A notice says why nothing was done and is
// answered by taking note of it; a confirmation is answered yes or no.
struct TJobQuestion {
    enum class TKind { Notice, Confirmation };
    TKind Kind = TKind::Notice;
    QString Caption;
    QString Text;
};

// How a job ended.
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
    QChar DriveLetter; // the request's drive
    // An error no step expected (a script that cannot be saved, say): the
    // front end shows it as an error, after the job's end.
    QString Error;
    // The outcome's status text, the job's last StatusChanged text; empty
    // when the job showed none (a refusal, a confirmation answered no).
    QString Text;
};

// The Process job: the check before the wipe, the confirmation, the format,
// the copy, the read-back and the release of what it mounted, run off the
// caller's thread. It reports by signals, emitted on its own threads, so a
// front end living on another thread receives them queued, in order; a
// receiver connected directly runs on the job's thread, before the job goes
// on. Made by a front end, which connects to it and starts it; it must
// outlive the job (until Finished has been delivered).
class TProcessJob : public QObject {
    Q_OBJECT

public:
    TProcessJob(TProcessServices Services, TProcessRequest Request, QObject* parent = nullptr);
    // Stops a running job (a question open is answered no) and waits for it.
    ~TProcessJob() override;

    void Start();
    // Stops the job at its next step: a running copy or read-back at once, a
    // format once the partitioning command has ended (the new volume is then
    // released). Any thread.
    void Cancel() noexcept;
    bool Cancelled() const noexcept { return FCancelled.load(); }
    // The answer to the open question: for a confirmation, whether to go on.
    void Answer(bool Yes);

    const TProcessRequest& Request() const { return FRequest; }

signals:
    void PhaseChanged(TJobPhase Phase);
    // A text for the status bar: each step's, the copy's progress, the outcome.
    void StatusChanged(const QString& Text);
    // Bytes done and in all of the running phase (the copy, then the
    // read-back), and the milliseconds since it began.
    void ProgressChanged(qint64 Done, qint64 Total, qint64 ElapsedMs);
    // The job waits until Answer is called.
    void Asked(const TJobQuestion& Question);
    // The last signal of a job.
    void Finished(const TProcessOutcome& Outcome);

private:
    // The steps before the copy, on the job's first thread; starts the copy
    // worker when there is a copy to make, else ends the job.
    void Prepare();
    // True when the question was answered yes (a notice: taken note of).
    bool Ask(TJobQuestion::TKind Kind, const QString& Caption, const QString& Text);
    // The volume's root folder, mounting it for the job when it is mounted nowhere.
    QString RootFolder(const platform::VolumeId& Volume);
    void StartCopy(const platform::VolumeId& Volume);
    // Emits StatusChanged, keeping the text for the outcome.
    void ShowStatus(const QString& Text);
    void End(TJobResult Result, const QString& Error = {});

    TProcessServices FServices;
    const TProcessRequest FRequest;
    std::atomic<bool> FCancelled {false};
    std::unique_ptr<QThread> FPreparation;
    std::unique_ptr<TISOThread> FWorker;
    // Written by one thread at a time: the preparation's, then the worker's.
    QString FStatus;

    std::mutex FAnswerLock;
    std::condition_variable FAnswered;
    std::optional<bool> FAnswer;
    bool FClosing = false; // the job is being destroyed: every question is answered no
};
