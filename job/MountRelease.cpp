/*
 * Undoes a job's mount by the owner recorded for it, and answers two questions about the drive
 * afterwards. The record in Mounts picks the branch, and a branch that throws leaves before the
 * record is dropped and the letter kept. DriveRemoved and VolumeMounted change no record; they
 * only query Volumes.
 */
#include "job/MountRelease.h"

#include "job/FormatStep.h"
#include "platform/Error.h"
#include "platform/MountOptions.h"
#include "platform/Text.h"
#include "platform/UDisks.h"

#include <chrono>
#include <thread>

void ReleaseJobMount(platform::Volumes& Volumes, platform::JobMounts& Mounts,
    const platform::VolumeId& Volume, const QString& PartitionCommand, const platform::Privileges& Privileges)
{
    using platform::MountOwner;
    const std::optional<platform::OwnMount> mount = Mounts.Find(Volume);
    if (!mount)
        return;
    switch (mount->owner) {
    case MountOwner::None:
        // Returns instead of breaking, so the record is not forgotten and no letter is kept.
        return;
    case MountOwner::PartitionCommand:
        if (const ConsoleRun run = RunPartitionScript(
                {QStringLiteral("REMOVE LETTER=%1").arg(mount->letter), QStringLiteral("EXIT")},
                "successfully removed", {}, PartitionCommand, Privileges);
            !run.Succeeded)
            throw platform::Error(platform::WithReason(
                QStringLiteral("The partitioning command could not release drive %1:.").arg(mount->letter),
                run.Message));
        break;
    case MountOwner::UDisks: {
        // udisksd unmounts (lazily) by itself what it mounted of a device
        // that went away; a volume that is gone has no device left to name.
        if (const std::optional<platform::PresentVolume> present = Volumes.Find(Volume))
            platform::UDisksUnmount(present->devicePath);
        break;
    }
    // A disk of 0 cannot be recognised as gone, so its mount takes the ordinary unmount.
    case MountOwner::Process:
        // The mount of a pulled stick has nothing left to write back.
        if (Volume.disk != 0 && !Volumes.PresentNow(Volume))
            platform::DetachVolume(mount->mountPoint, mount->madeFolder);
        else
            platform::UnmountVolume(mount->mountPoint, mount->madeFolder);
        break;
    }
    // The mount is a local copy, so its letter and name can still be read once the record is gone.
    Mounts.Forget(Volume);
    platform::PresentVolume released;
    released.id = Volume;
    released.letter = mount->letter;
    released.name = mount->name;
    Volumes.KeepLetter(released);
}

bool DriveRemoved(platform::Volumes& Volumes, quint64 Disk)
{
    if (Disk == 0)
        return false;
    // Looks every 50 ms until the deadline, so about 60 times in 3000 ms. A disk already gone is
    // reported without any sleep.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(RemovalSettleMs);
    while (Volumes.PresentNow({Disk, 0})) {
        if (std::chrono::steady_clock::now() >= settled)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool VolumeMounted(platform::Volumes& Volumes, const platform::VolumeId& Volume)
{
    // A volume that is not found counts as not mounted.
    const std::optional<platform::PresentVolume> present = Volumes.Find(Volume);
    return present && !present->mountPoint.isEmpty();
}
