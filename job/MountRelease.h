#pragma once

#include "platform/JobMounts.h"
#include "platform/Privileged.h"
#include "platform/Volumes.h"

#include <QString>

// Releases the mount this program made for a job's volume, the way it was
// made: the partitioning command's mount ("ASSIGN LETTER=X") by that command
// ("REMOVE LETTER=X", with the system's rights), UDisks' through UDisks, the
// process's own directly (platform::UnmountVolume). A mount the program did
// not make, or that is gone already, is left alone. Afterwards the stick can
// be pulled, the record is forgotten, and the volume keeps its letter. Throws
// platform::Error with the reason when the mount stays (its record then
// stays too, for a later try). Blocks until the command or UDisks is done,
// an authorisation dialog included.
void ReleaseJobMount(platform::Volumes& Volumes, platform::JobMounts& Mounts,
    const platform::VolumeId& Volume, const QString& PartitionCommand,
    const platform::Privileges& Privileges);
