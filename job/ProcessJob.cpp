#include "job/ProcessJob.h"

#include "copy/JobCheck.h"
#include "copy/uISOThread.h"
#include "job/FormatStep.h"
#include "job/JobTexts.h"
#include "job/MountRelease.h"
#include "job/VolumeMount.h"
#include "platform/Error.h"
#include "platform/Volumes.h"

#include <QThread>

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
        const std::lock_guard lock(FAnswerLock);
        FClosing = true;
    }
    FAnswered.notify_all();
    if (FPreparation)
        FPreparation->wait();
    if (FWorker)
        FWorker->wait();
}

void TProcessJob::Start()
{
    FPreparation.reset(QThread::create([this] { Prepare(); }));
    FPreparation->setObjectName(QStringLiteral("Process job"));
    FPreparation->start();
}

void TProcessJob::Cancel() noexcept
{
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
        FAnswer.reset();
    }
    // Outside the lock: a receiver on this thread may answer at once.
    emit Asked({Kind, Caption, Text});
    std::unique_lock lock(FAnswerLock);
    FAnswered.wait(lock, [this] { return FAnswer.has_value() || FClosing; });
    return FAnswer.value_or(false) && !FClosing;
}

void TProcessJob::ShowStatus(const QString& Text)
{
    FStatus = Text;
    emit StatusChanged(Text);
}

void TProcessJob::End(TJobResult Result, const QString& Error)
{
    emit Finished({Result, FRequest.Drive.DriveLetter, Error, FStatus});
}

void TProcessJob::Prepare()
{
    using TKind = TJobQuestion::TKind;
    const TDriveInfo& selected = FRequest.Drive;
    const QChar letter = selected.DriveLetter;
    platform::Volumes& volumes = FServices.Volumes;
    // The listed volume, and after a format the one it made.
    platform::VolumeId volume = VolumeOf(selected);
    const auto release = [&] {
        ReleaseJobMount(volumes, FServices.Mounts, volume, FServices.PartitionCommand, FServices.Privileges);
    };
    try {
        emit PhaseChanged(TJobPhase::Checking);
        // Nothing is written for a job that cannot finish. A copy without
        // format may have mounted the volume to learn its room: that mount
        // goes first.
        QStringList wimSets;
        if (const std::optional<TJobRefusal> refusal = CheckJob(
                FServices.ArchiveLibrary, volumes, selected,
                {FRequest.ISOFile, FRequest.Format, FRequest.Copy, !SafeVolumeLabel(FRequest.Label).isEmpty(),
                    FRequest.ProgramFolder},
                [&] { return RootFolder(volume); }, &wimSets)) {
            release();
            const TRefusalBox box = RefusalBox(*refusal, letter, FRequest.Format);
            Ask(TKind::Notice, box.Caption, box.Text);
            return End(TJobResult::Refused);
        }

        QList<const TDriveInfo*> listed;
        for (const TDriveInfo& record : FRequest.Listed)
            listed << &record;
        if (FRequest.Format
            && (Cancelled()
                || !Ask(TKind::Confirmation, QStringLiteral("Are you sure?"),
                    FormatConfirmationText(selected, listed) + WimSetConfirmationText(wimSets))))
            return End(TJobResult::Declined);

        // The drive under the letter must still be the volume that was listed.
        TDriveInfo fresh;
        if (!GetDriveInfo(volumes, letter, fresh) || fresh.VolumeSerialNumber != selected.VolumeSerialNumber
            || fresh.DeviceNumber != selected.DeviceNumber) {
            Ask(TKind::Notice, QStringLiteral("Device Not Found"),
                QStringLiteral("Selected device not found. Please refresh the device list and try again."));
            return End(TJobResult::Refused);
        }

        if (FRequest.Format) {
            emit PhaseChanged(TJobPhase::Formatting);
            // Its outcome shows in the status bar; a failed format ends the
            // job, as a copy onto whatever the drive holds now is not what
            // was asked. The new volume is mounted for the copy; without one
            // it is released before the outcome shows, which then says
            // whether the drive can be pulled.
            bool removed = false;
            const bool formatted = RunFormatStep(
                selected.DeviceNumber, letter, FRequest.Label,
                [this](const QString& text) { ShowStatus(text); }, {}, FServices.PartitionCommand,
                [&](bool formatted) {
                    if (formatted)
                        volume = RecordCommandMount(volumes, FServices.Mounts, letter);
                    if (FRequest.Copy)
                        return QString();
                    release();
                    return VolumeMounted(volumes, volume)
                        ? QStringLiteral(" Eject the drive before removing it.")
                        : QStringLiteral(" The drive can be removed.");
                },
                FServices.Privileges, [&] { return removed = DriveRemoved(volumes, selected.DeviceNumber); });
            if (!formatted)
                return End(removed ? TJobResult::Removed : TJobResult::Failed);
        }
        if (!FRequest.Copy)
            return End(TJobResult::Succeeded);
        if (Cancelled()) {
            // Asked to stop before the copy began: the drive goes back as it is.
            release();
            ShowStatus(JobOutcomeText(letter, TJobStage::Done, TCopyEnd::Cancelled));
            return End(TJobResult::Cancelled);
        }
        StartCopy(volume);
    } catch (const std::exception& error) {
        End(TJobResult::Failed, QString::fromUtf8(error.what()));
    }
}

QString TProcessJob::RootFolder(const platform::VolumeId& Volume)
{
    return MountForJob(
        FServices.Volumes, FServices.Mounts, Volume, FServices.PartitionCommand, FServices.Privileges);
}

void TProcessJob::StartCopy(const platform::VolumeId& Volume)
{
    const QChar letter = FRequest.Drive.DriveLetter;
    emit PhaseChanged(TJobPhase::Copying);
    ShowStatus(QStringLiteral("Copying ISO content to drive %1:...").arg(letter));

    FWorker = std::make_unique<TISOThread>(FServices.ArchiveLibrary, FCancelled);
    FWorker->FISOFile = FRequest.ISOFile;
    FWorker->FDriveLetter = letter;
    FWorker->FRootFolder = [this, Volume] { return RootFolder(Volume); };
    FWorker->FReleaseMount = [this, Volume](QChar) {
        ReleaseJobMount(
            FServices.Volumes, FServices.Mounts, Volume, FServices.PartitionCommand, FServices.Privileges);
    };
    FWorker->FDriveRemoved = [this, Volume] { return DriveRemoved(FServices.Volumes, Volume.disk); };
    FWorker->FDriveMounted = [this, Volume] { return VolumeMounted(FServices.Volumes, Volume); };
    // Passed on from the worker's thread as they come, so that each reaches a
    // front end in the order sent and a direct receiver runs before the
    // worker goes on.
    connect(
        FWorker.get(), &TISOThread::ProgressText, this, [this](const QString& text) { ShowStatus(text); },
        Qt::DirectConnection);
    connect(FWorker.get(), &TISOThread::ProgressAmount, this, &TProcessJob::ProgressChanged,
        Qt::DirectConnection);
    connect(
        FWorker.get(), &TISOThread::StageChanged, this,
        [this](TJobStage stage) {
            if (stage == TJobStage::ReadingBack)
                emit PhaseChanged(TJobPhase::Verifying);
        },
        Qt::DirectConnection);
    connect(
        FWorker.get(), &TISOThread::JobEnded, this,
        [this](const QString& outcomeText, TCopyEnd end) {
            ShowStatus(outcomeText);
            switch (end) {
            case TCopyEnd::Copied:
                return End(TJobResult::Succeeded);
            case TCopyEnd::Failed:
                return End(TJobResult::Failed);
            case TCopyEnd::Removed:
                return End(TJobResult::Removed);
            case TCopyEnd::Cancelled:
                return End(TJobResult::Cancelled);
            }
        },
        Qt::DirectConnection);
    FWorker->start();
}
