/*
 * Finds the folder where a job's volume is mounted, mounting the volume first if needed, and
 * records the mounts made for the job in JobMounts. MountForJob looks the volume up, returns an
 * existing mount point as it is, and otherwise has Mount choose between a direct mount, UDisks and
 * a partition script. MountNewVolumeForJob repeats that sequence until it works or gives up.
 * RecordCommandMount serves a volume that a command has already mounted, so it only looks up and
 * records. Failures travel as platform::Error, which also triggers the second look and the retry.
 */
#include "job/VolumeMount.h"

#include "job/FormatStep.h"
#include "platform/Error.h"
#include "platform/MountOptions.h"
#include "platform/Text.h"
#include "platform/UDisks.h"

#include <QDeadlineTimer>
#include <QThread>

namespace {

using platform::MountOwner;

// A mount the job made, and who made it.
struct TNewMount {
    QString MountPoint;
    MountOwner Owner = MountOwner::None;
    // Set only by a direct mount, from the result of MountVolume; the other two ways leave it
    // false.
    bool MadeFolder = false;
};

// A new mount of the volume, made the way this process may.
TNewMount Mount(const platform::PresentVolume& Volume, const QString& PartitionCommand,
    const platform::Privileges& Privileges)
{
    // This comes before the choice of method, so a mount through UDisks needs a letter too,
    // although the UDisks call itself is given only the device path.
    if (Volume.letter.isNull())
        throw platform::Error(Volume.devicePath + QStringLiteral(": every drive letter is taken"));
    if (Privileges.root)
        return {Volume.letterFolder, MountOwner::Process,
            platform::MountVolume(Volume.devicePath, Volume.letterFolder)};
    // UDisks chooses the folder itself, so the path it returns is kept instead of the letter's
    // folder.
    if (platform::UDisksRunning())
        return {platform::UDisksMount(Volume.devicePath), MountOwner::UDisks};
    const ConsoleRun run
        = RunPartitionScript(AssignScriptLines(Volume.id.disk, Volume.id.partition, Volume.letter),
            "successfully assigned", {}, PartitionCommand, Privileges);
    if (!run.Succeeded)
        throw platform::Error(platform::WithReason(
            QStringLiteral("%1 cannot be mounted at %2:").arg(Volume.devicePath, Volume.letterFolder),
            run.Message));
    return {Volume.letterFolder, MountOwner::PartitionCommand};
}

} // namespace

QStringList AssignScriptLines(quint64 DiskNumber, int PartitionNumber, QChar DriveLetter)
{
    // Built first, so a letter it rejects throws before any script exists. Disk 2, partition 1
    // gives SELECT DISK 2, SELECT PARTITION 1, the assign line and EXIT; partition 0 leaves out
    // the second line.
    const QString assign = AssignLetterLine(DriveLetter);
    QStringList lines {QStringLiteral("SELECT DISK %1").arg(DiskNumber)};
    if (PartitionNumber > 0)
        lines << QStringLiteral("SELECT PARTITION %1").arg(PartitionNumber);
    return lines << assign << QStringLiteral("EXIT");
}

QString MountForJob(platform::Volumes& Volumes, platform::JobMounts& Mounts, const platform::VolumeId& Volume,
    const QString& PartitionCommand, const platform::Privileges& Privileges)
{
    const std::optional<platform::PresentVolume> present = Volumes.Find(Volume);
    if (!present)
        throw platform::Error(Volume.partition > 0
                ? QStringLiteral("Disk %1 holds no partition %2 now").arg(Volume.disk).arg(Volume.partition)
                : QStringLiteral("Disk %1 is not present now").arg(Volume.disk));
    // A mount that is already there is returned unrecorded, so it does not count as the program's
    // own.
    if (!present->mountPoint.isEmpty())
        return present->mountPoint;
    try {
        const TNewMount mount = Mount(*present, PartitionCommand, Privileges);
        Mounts.Record(
            {Volume, present->letter, present->name, mount.MountPoint, mount.Owner, mount.MadeFolder});
        return mount.MountPoint;
    } catch (const platform::Error&) {
        // The volume is looked up afresh because `present` dates from before the attempt. If there
        // is still no mount point, the bare throw passes on the original error.
        if (const std::optional<platform::PresentVolume> again = Volumes.Find(Volume);
            again && !again->mountPoint.isEmpty())
            return again->mountPoint;
        throw;
    }
}

QString MountNewVolumeForJob(platform::Volumes& Volumes, platform::JobMounts& Mounts,
    const platform::VolumeId& Volume, QChar DriveLetter, const QString& PartitionCommand,
    const platform::Privileges& Privileges)
{
    // The deadline is tested only after a failure, so at least one attempt is made and a running
    // attempt is not cut short.
    const QDeadlineTimer deadline(NewVolumeReadyMs);
    for (;;) {
        try {
            return MountForJob(Volumes, Mounts, Volume, PartitionCommand, Privileges);
        } catch (const platform::Error& failure) {
            // A pulled stick is not waited for.
            if (deadline.hasExpired() || !Volumes.PresentNow({Volume.disk, 0}))
                throw platform::Error(QStringLiteral("Drive %1: is not ready %2 seconds after its format: %3")
                                          .arg(DriveLetter)
                                          .arg(NewVolumeReadyMs / 1000)
                                          .arg(QString::fromUtf8(failure.what())));
        }
        // Reached only after a failure with time left and the disk still present; the pause keeps
        // the loop from spinning.
        QThread::msleep(100);
    }
}

platform::VolumeId RecordCommandMount(
    platform::Volumes& Volumes, platform::JobMounts& Mounts, QChar DriveLetter)
{
    const std::optional<platform::PresentVolume> volume = Volumes.Find(DriveLetter);
    if (!volume)
        throw platform::Error(platform::NoVolumeText(DriveLetter));
    // A volume that has the letter but no mount point is not recorded, yet its id is still
    // returned.
    if (!volume->mountPoint.isEmpty())
        Mounts.Record({volume->id, volume->letter, volume->name, volume->mountPoint,
            MountOwner::PartitionCommand, false});
    return volume->id;
}
