#pragma once

#include "platform/JobMounts.h"
#include "platform/Privileged.h"
#include "platform/Volumes.h"

#include <QChar>
#include <QString>
#include <QStringList>

// How a job gets the root folder of its volume, mounting the volume where it
// is mounted nowhere, and records the mounts it makes as the program's own
// (released by app/MountRelease).

// The lines of a script that only gives a volume its drive letter, which
// mounts it at /mnt/<x> for the calling user: the disk, the partition (none
// for a whole disk without partitions), the letter (C..Z). Throws
// platform::Error for any other letter.
QStringList AssignScriptLines(quint64 DiskNumber, int PartitionNumber, QChar DriveLetter);

// The root folder of Volume for a job: its current mount point (its letter's
// folder, or a desktop automounter's), else a new mount made the way this
// process may: root mounts it itself at its letter's folder
// (platform::MountVolume); a user has the desktop's disk service (UDisks2)
// mount it where udisksd runs, else the partitioning command with a script
// that only assigns the letter, run with the system's rights. The new mount
// is recorded in Mounts as the program's own. When the mount fails but the
// volume got mounted meanwhile (an automounter was quicker), that mount
// point. Throws platform::Error with the reason.
QString MountForJob(platform::Volumes& Volumes, platform::JobMounts& Mounts, const platform::VolumeId& Volume,
    const QString& PartitionCommand, const platform::Privileges& Privileges);

// How long a volume just formatted may take to become ready for a job.
constexpr int NewVolumeReadyMs = 10000;

// MountForJob for a volume the job has just formatted: while the system
// still settles the new volume (its partition and node made afresh, udev and
// an automounter looking at it), a failure is tried again, up to
// NewVolumeReadyMs. Throws platform::Error with the last reason when the
// volume is not ready by then.
QString MountNewVolumeForJob(platform::Volumes& Volumes, platform::JobMounts& Mounts,
    const platform::VolumeId& Volume, QChar DriveLetter, const QString& PartitionCommand,
    const platform::Privileges& Privileges);

// Records the mount the partitioning command's "ASSIGN LETTER=X" just made as
// the program's own, and gives the volume now under DriveLetter: the one the
// command mounted at its letter's folder. Throws platform::Error when no
// volume has the letter.
platform::VolumeId RecordCommandMount(
    platform::Volumes& Volumes, platform::JobMounts& Mounts, QChar DriveLetter);
