/*
 * Runs one job over one or several drives on two successive threads. The preparation checks the
 * request, asks the user, confirms the drives' identity and formats, then hands the drives still
 * in play to a worker that copies files or writes a disk image. A question blocks the preparation
 * until Answer or the destructor wakes it. Outcomes from both threads meet in EndDrive, where the
 * call that ends the last drive also ends the job.
 */
#include "job/ProcessJob.h"

#include "copy/ImageKind.h"
#include "copy/JobCheck.h"
#include "copy/uISOThread.h"
#include "copy/uImageThread.h"
#include "job/FormatStep.h"
#include "job/JobTexts.h"
#include "job/MountRelease.h"
#include "job/VolumeMount.h"
#include "platform/DiskRestore.h"
#include "platform/Error.h"
#include "platform/Volumes.h"

#include <QSet>
#include <QThread>
#include <algorithm>

TProcessJob::TProcessJob(TProcessServices Services, TProcessRequest Request, QObject* parent)
    : QObject(parent)
    , FServices(std::move(Services))
    , FRequest(std::move(Request))
{
}

TProcessJob::~TProcessJob()
{
    Cancel();
    {
        // Set under the lock Ask waits with, so the change cannot fall between its test of the
        // condition and its sleep, where the wakeup would be lost.
        const std::lock_guard lock(FAnswerLock);
        FClosing = true;
    }
    FAnswered.notify_all();
    // The preparation is awaited first because it is the thread that creates FWorker. Only once it
    // has ended is it settled whether there is a worker to wait for.
    if (FPreparation)
        FPreparation->wait();
    if (FWorker)
        FWorker->wait();
}

// One object serves one job: nothing clears FCancelled or FEnded, so another run needs a new
// object.
void TProcessJob::Start()
{
    FPreparation.reset(QThread::create([this] { Prepare(); }));
    FPreparation->setObjectName(QStringLiteral("Process job"));
    FPreparation->start();
}

void TProcessJob::Cancel() noexcept
{
    // Only raises the flag, which the steps look at themselves. It does not wake a waiting Ask,
    // which returns on an answer or on the destructor's FClosing.
    FCancelled = true;
}

void TProcessJob::Answer(bool Yes)
{
    {
        const std::lock_guard lock(FAnswerLock);
        FAnswer = Yes;
    }
    FAnswered.notify_all();
}

bool TProcessJob::Ask(TJobQuestion::TKind Kind, const QString& Caption, const QString& Text)
{
    {
        const std::lock_guard lock(FAnswerLock);
        // Drops the answer to an earlier question. This has to come before the signal, or it could
        // erase an answer given while the signal is being delivered.
        FAnswer.reset();
    }
    // Outside the lock: a receiver on this thread may answer at once.
    emit Asked({Kind, Caption, Text});
    std::unique_lock lock(FAnswerLock);
    // The condition is tested before sleeping, so an answer that came during the emit is not
    // missed.
    FAnswered.wait(lock, [this] { return FAnswer.has_value() || FClosing; });
    // Closing wins even over a yes that has already arrived.
    return FAnswer.value_or(false) && !FClosing;
}

void TProcessJob::ShowStatus(QChar DriveLetter, const QString& Text)
{
    {
        const std::lock_guard lock(FEndLock);
        // EndDrive takes this text as the drive's outcome text, so the final status must be shown
        // before the drive is ended.
        FStatus[DriveLetter] = Text;
    }
    emit StatusChanged(DriveLetter, Text);
}

void TProcessJob::EndDrive(QChar DriveLetter, TJobResult Result, const QString& Error)
{
    TProcessOutcome outcome {Result, DriveLetter, Error, {}};
    std::optional<TProcessOutcome> job;
    {
        const std::lock_guard lock(FEndLock);
        outcome.Text = FStatus.value(DriveLetter);
        FEnded << outcome;
        // The job's end is found by counting, so each drive may be ended only once: a second
        // outcome for one would complete the count while another is still running. The lock lets
        // just one call see the last drive arrive and fill in the job's outcome.
        if (FEnded.size() == FRequest.Drives.size()) {
            // The result starts as that of the first drive to end, while the letter is that of the
            // first drive requested; the two may differ.
            job = TProcessOutcome {FEnded.first().Result, FRequest.Drives.first().DriveLetter, {}, {}};
            qsizetype ready = 0;
            // Three drives ending Succeeded, Failed, Succeeded without a Cancel: the result starts
            // as Succeeded, turns Failed at the second and stays Failed at the third, with ready
            // at 2. Drives that all ended alike keep their result even when Cancel was called. The
            // first error text that is not empty becomes the job's.
            for (const TProcessOutcome& ended : FEnded) {
                if (ended.Result != job->Result)
                    job->Result = Cancelled() ? TJobResult::Cancelled : TJobResult::Failed;
                ready += ended.Result == TJobResult::Succeeded;
                if (job->Error.isEmpty())
                    job->Error = ended.Error;
            }
            // A refusal or a No tells nothing more than its question.
            if (FEnded.size() == 1)
                job->Text = FEnded.first().Text;
            else if (job->Result != TJobResult::Refused && job->Result != TJobResult::Declined)
                job->Text = DrivesReadyText(ready, FEnded.size());
        }
    }
    // Outside the lock: a receiver connected directly may run long.
    emit DriveFinished(outcome);
    if (job)
        emit Finished(*job);
}

void TProcessJob::End(TJobResult Result, const QString& Error)
{
    // The open drives are gathered first and ended after the lock is let go, because EndDrive
    // takes the same lock, which is not recursive. Drives that a failed format has ended already
    // keep their outcome.
    QList<QChar> open;
    {
        const std::lock_guard lock(FEndLock);
        for (const TDriveInfo& drive : FRequest.Drives)
            if (std::none_of(FEnded.cbegin(), FEnded.cend(),
                    [&](const TProcessOutcome& ended) { return ended.DriveLetter == drive.DriveLetter; }))
                open << drive.DriveLetter;
    }
    for (const QChar letter : open)
        EndDrive(letter, Result, Error);
}

// The lookup with value() never inserts, so calls from the worker leave FVolumes unchanged.
QString TProcessJob::RootFolder(QChar DriveLetter)
{
    return MountForJob(FServices.Volumes, FServices.Mounts, FVolumes.value(DriveLetter),
        FServices.PartitionCommand, FServices.Privileges);
}

void TProcessJob::Release(QChar DriveLetter)
{
    ReleaseJobMount(FServices.Volumes, FServices.Mounts, FVolumes.value(DriveLetter),
        FServices.PartitionCommand, FServices.Privileges);
}

bool TProcessJob::Refused(QStringList& WimSets)
{
    const QList<TDriveInfo>& drives = FRequest.Drives;
    // The first refusal found fills box and stops every later check. With drives on disks 1, 2 and
    // 1, the third is compared with the first, matches, and the box names these two in list order.
    std::optional<TRefusalBox> box;
    // A disk is formatted once: two of its volumes cannot both be wiped.
    for (qsizetype i = 0; FRequest.Format && !box && i < drives.size(); ++i)
        for (qsizetype j = 0; !box && j < i; ++j)
            if (drives[j].DeviceNumber == drives[i].DeviceNumber)
                box = SameDiskBox(drives[j].DriveLetter, drives[i].DriveLetter);
    // Nothing is written for a job that cannot finish. A copy without format
    // may have mounted a volume to learn its room: those mounts go first.
    for (const TDriveInfo& drive : drives) {
        if (box)
            break;
        const QChar letter = drive.DriveLetter;
        TImageKind kind = TImageKind::Udf;
        // The root folder goes in as a function, so a volume is mounted only if the check asks for
        // it. The label is judged in its reduced form: one that reduces to nothing counts as
        // empty.
        if (const std::optional<TJobRefusal> refusal = CheckJob(
                FServices.ArchiveLibrary, FServices.Volumes, drive,
                {FRequest.ISOFile, FRequest.Format, FRequest.Copy, !SafeVolumeLabel(FRequest.Label).isEmpty(),
                    FRequest.ProgramFolder},
                [&] { return RootFolder(letter); }, &WimSets, &kind))
            box = RefusalBox(*refusal, letter, FRequest.Format);
        // Only a job that copies can become an image write; a format alone stays a format whatever
        // file is named.
        FDiskImage = FRequest.Copy && kind == TImageKind::DiskImage;
    }
    if (!box)
        return false;
    // Releasing every drive is harmless where nothing was mounted, as a volume without a record is
    // passed over. It comes before the question, so no mount is held while the notice stands open.
    for (const TDriveInfo& drive : drives)
        Release(drive.DriveLetter);
    Ask(TJobQuestion::TKind::Notice, box->Caption, box->Text);
    return true;
}

void TProcessJob::Prepare()
{
    using TKind = TJobQuestion::TKind;
    const QList<TDriveInfo>& drives = FRequest.Drives;
    platform::Volumes& volumes = FServices.Volumes;
    // Filled before the check, since RootFolder and Release find a drive's volume here.
    for (const TDriveInfo& drive : drives)
        FVolumes.insert(drive.DriveLetter, VolumeOf(drive));
    try {
        emit PhaseChanged(TJobPhase::Checking);
        QStringList wimSets;
        if (Refused(wimSets))
            return End(TJobResult::Refused);

        QList<QChar> letters;
        for (const TDriveInfo& drive : drives)
            letters << drive.DriveLetter;
        // A disk image replaces the whole disk, whatever the boxes say.
        if (FDiskImage)
            Ask(TKind::Notice, QStringLiteral("Disk Image"), DiskImageNoticeText(letters));
        // A plain copy skips the confirmation. For the others Cancelled is tested first, so a job
        // already stopped shows no question and ends as Declined.
        if ((FRequest.Format || FDiskImage)
            && (Cancelled()
                || !Ask(TKind::Confirmation, QStringLiteral("Are you sure?"),
                    FormatConfirmationText(drives, FRequest.Listed) + WimSetConfirmationText(wimSets))))
            return End(TJobResult::Declined);

        // The drive under each letter must still be the volume that was listed.
        for (const TDriveInfo& drive : drives) {
            // The letter alone proves nothing, as another stick may have taken it while a question
            // was open. Serial number and device number must both match the listing.
            TDriveInfo fresh;
            if (!GetDriveInfo(volumes, drive.DriveLetter, fresh)
                || fresh.VolumeSerialNumber != drive.VolumeSerialNumber
                || fresh.DeviceNumber != drive.DeviceNumber) {
                Ask(TKind::Notice, QStringLiteral("Device Not Found"),
                    QStringLiteral(
                        "Selected device not found. Please refresh the device list and try again."));
                return End(TJobResult::Refused);
            }
        }

        QList<QChar> ready;
        if (FDiskImage) {
            ready = letters;
        } else if (FRequest.Format) {
            emit PhaseChanged(TJobPhase::Formatting);
            // One run of the partitioning command for every disk; each
            // drive's outcome shows in its status. A failed format ends that
            // drive, as a copy onto whatever it holds now is not what was
            // asked. A new volume is mounted for the copy; without one it is
            // released before the outcome shows, which then says whether the
            // drive can be pulled.
            QList<TFormatDisk> disks;
            for (const TDriveInfo& drive : drives)
                disks << TFormatDisk {drive.DeviceNumber, drive.DriveLetter};
            // Filled by the last callback during the run and read afterwards, to tell a pulled
            // drive from one whose format failed.
            QSet<QChar> removed;
            const std::vector<bool> formatted = RunFormatSteps(
                disks, FRequest.Label,
                [this](QChar letter, const QString& text) { ShowStatus(letter, text); }, {},
                FServices.PartitionCommand,
                [&](QChar letter, bool formatted) {
                    // FVolumes must move on to the new volume first, because Release and
                    // VolumeMounted below look the drive up there.
                    if (formatted)
                        FVolumes[letter] = RecordCommandMount(volumes, FServices.Mounts, letter);
                    if (FRequest.Copy)
                        return QString();
                    Release(letter);
                    return VolumeMounted(volumes, FVolumes.value(letter))
                        ? QStringLiteral(" Eject the drive before removing it.")
                        : QStringLiteral(" The drive can be removed.");
                },
                FServices.Privileges,
                [&](QChar letter) {
                    // May block for up to RemovalSettleMs while the disk is still listed.
                    const bool gone = DriveRemoved(volumes, FVolumes.value(letter).disk);
                    if (gone)
                        removed << letter;
                    return gone;
                });
            // The results are read by the index of drives, the order in which disks was filled. If
            // E formats and F fails in a job with a copy, F ends here, E goes into ready, and the
            // job's end waits for E.
            for (qsizetype i = 0; i < drives.size(); ++i) {
                const QChar letter = drives[i].DriveLetter;
                if (!formatted[std::size_t(i)])
                    EndDrive(letter, removed.contains(letter) ? TJobResult::Removed : TJobResult::Failed);
                else if (FRequest.Copy)
                    ready << letter;
                else
                    EndDrive(letter, TJobResult::Succeeded);
            }
        } else {
            for (const TDriveInfo& drive : drives)
                ready << drive.DriveLetter;
        }
        // Every drive was ended in the loop above, and the last of those calls has sent Finished
        // already.
        if (ready.isEmpty())
            return;
        if (Cancelled()) {
            // Asked to stop before the copy began: the drives go back as they are.
            for (const QChar letter : ready) {
                // A release that throws leaves for the catch below, which ends the open drives as
                // Failed instead of Cancelled.
                Release(letter);
                ShowStatus(letter, JobOutcomeText(letter, TJobStage::Done, TCopyEnd::Cancelled));
            }
            return End(TJobResult::Cancelled);
        }
        if (FDiskImage)
            StartImageWrite(ready);
        else
            StartCopy(ready);
    } catch (const std::exception& error) {
        // Reaches only drives without an outcome yet; the message travels as Error, apart from the
        // status text.
        End(TJobResult::Failed, QString::fromUtf8(error.what()));
    }
}

void TProcessJob::StartCopy(const QList<QChar>& DriveLetters)
{
    emit PhaseChanged(TJobPhase::Copying);
    for (const QChar letter : DriveLetters)
        ShowStatus(letter, QStringLiteral("Copying ISO content to drive %1:...").arg(letter));

    auto worker = std::make_unique<TISOThread>(FServices.ArchiveLibrary, FCancelled);
    worker->FISOFile = FRequest.ISOFile;
    worker->FDriveLetters = DriveLetters;
    // Without a format the volume is used where it is already mounted, or mounted for the job.
    // After one, the volume the format made is mounted under the drive's letter.
    worker->FRootFolder = [this](QChar letter) {
        if (!FRequest.Format)
            return RootFolder(letter);
        return MountNewVolumeForJob(FServices.Volumes, FServices.Mounts, FVolumes.value(letter), letter,
            FServices.PartitionCommand, FServices.Privileges);
    };
    worker->FReleaseMount = [this](QChar letter) { Release(letter); };
    worker->FDriveMounted
        = [this](QChar letter) { return VolumeMounted(FServices.Volumes, FVolumes.value(letter)); };
    StartWorker(std::move(worker));
}

void TProcessJob::StartImageWrite(const QList<QChar>& DriveLetters)
{
    emit PhaseChanged(TJobPhase::Writing);
    for (const QChar letter : DriveLetters)
        ShowStatus(letter, QStringLiteral("Writing the image to drive %1:...").arg(letter));

    auto worker = std::make_unique<TImageThread>(FCancelled);
    worker->FISOFile = FRequest.ISOFile;
    worker->FDriveLetters = DriveLetters;
    // The search finds an entry for every letter, since the letters handed to the worker come from
    // FRequest.Drives. The disk is opened before the lock is taken, so a slow opening holds up no
    // other drive.
    worker->FOpenDisk = [this](QChar letter) {
        const auto drive = std::find_if(FRequest.Drives.cbegin(), FRequest.Drives.cend(),
            [&](const TDriveInfo& listed) { return listed.DriveLetter == letter; });
        std::unique_ptr<platform::DiskRestore> disk = platform::OpenDiskForRestore(
            drive->DiskDevice, drive->DeviceNumber, FServices.PartitionCommand, FServices.Privileges);
        // Read before the move below, which leaves disk empty. FDisks then owns the open disk
        // until FCloseDisk takes it out.
        const int fd = disk->fd();
        const std::lock_guard lock(FDisksLock);
        FDisks[letter] = std::move(disk);
        return fd;
    };
    worker->FCloseDisk = [this](QChar letter) {
        std::unique_ptr<platform::DiskRestore> disk;
        {
            const std::lock_guard lock(FDisksLock);
            // Taken out under the lock but finished outside it, so that one drive's finish does
            // not block another's. For a letter that was never opened this yields null, and
            // nothing is finished.
            disk = std::move(FDisks[letter]);
            FDisks.erase(letter);
        }
        if (disk)
            disk->finish();
    };
    StartWorker(std::move(worker));
}

template <class TWorker> void TProcessJob::StartWorker(std::unique_ptr<TWorker> Worker)
{
    Worker->FDriveRemoved
        = [this](QChar letter) { return DriveRemoved(FServices.Volumes, FVolumes.value(letter).disk); };
    // Passed on from the worker's threads as they come, so that each reaches
    // a front end in the order sent and a direct receiver runs before the
    // worker goes on.
    connect(
        Worker.get(), &TDriveWorker::ProgressText, this,
        [this](QChar letter, const QString& text) { ShowStatus(letter, text); }, Qt::DirectConnection);
    connect(Worker.get(), &TDriveWorker::ProgressAmount, this, &TProcessJob::ProgressChanged,
        Qt::DirectConnection);
    connect(
        Worker.get(), &TDriveWorker::StageChanged, this,
        [this](TJobStage stage) {
            // Only the read-back changes the phase here; Copying or Writing was announced before
            // the worker was made.
            if (stage == TJobStage::ReadingBack)
                emit PhaseChanged(TJobPhase::Verifying);
        },
        Qt::DirectConnection);
    connect(
        Worker.get(), &TDriveWorker::DriveEnded, this,
        [this](QChar letter, const QString& outcomeText, TCopyEnd end) {
            // Must precede EndDrive, which copies the last status into the outcome.
            ShowStatus(letter, outcomeText);
            switch (end) {
            case TCopyEnd::Copied:
                return EndDrive(letter, TJobResult::Succeeded);
            case TCopyEnd::Failed:
                return EndDrive(letter, TJobResult::Failed);
            case TCopyEnd::Removed:
                return EndDrive(letter, TJobResult::Removed);
            case TCopyEnd::Cancelled:
                return EndDrive(letter, TJobResult::Cancelled);
            }
        },
        Qt::DirectConnection);
    // Stored and fully connected before it starts, so no report is lost and the destructor has a
    // worker to wait for.
    FWorker = std::move(Worker);
    FWorker->start();
}
