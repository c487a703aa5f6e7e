#pragma once

#include "platform/JobMounts.h"
#include "platform/Privileged.h"
#include "platform/Volumes.h"

#include <QString>

// Releases the mount this program made for a job's volume, the way it was
// made: the partitioning command's mount ("ASSIGN LETTER=X") by that command
// ("REMOVE LETTER=X", with the system's rights), UDisks' through UDisks, the
// process's own directly (platform::UnmountVolume). The mount of a volume
// that is gone (a pulled stick) is detached, by the command or by the
// process (platform::DetachVolume), so that its letter's folder can be
// mounted again. A mount the program did not make, or that is gone already,
// is left alone. Afterwards the stick can be pulled, the record is
// forgotten, and the volume keeps its letter. Throws platform::Error with
// the reason when the mount stays (its record then stays too, for a later
// try). Blocks until the command or UDisks is done, an authorisation dialog
// included.
void ReleaseJobMount(platform::Volumes& Volumes, platform::JobMounts& Mounts,
    const platform::VolumeId& Volume, const QString& PartitionCommand,
    const platform::Privileges& Privileges);

// How long a disk may stay listed after its stick was pulled: its writes
// fail first, and the system drops the disk a moment later.
constexpr int RemovalSettleMs = 3000;

// Whether the drive on the disk with the sequence number Disk went away
// during a job (a pulled stick), asked once a step has failed: the disk is
// gone, or goes within RemovalSettleMs. A disk without a sequence number (0)
// never counts as gone.
bool DriveRemoved(platform::Volumes& Volumes, quint64 Disk);

// Whether Volume is mounted anywhere now: after the job's release, a mount
// the program did not make (the desktop's), which the drive must be ejected
// from before it is pulled.
bool VolumeMounted(platform::Volumes& Volumes, const platform::VolumeId& Volume);
