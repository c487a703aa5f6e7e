#pragma once

#include "platform/Privileged.h"
#include "platform/Volumes.h"

#include <QChar>
#include <QString>
#include <QStringList>

// How the copy gets a volume that is mounted nowhere when the program does
// not run as root.

// The lines of a script that only gives a volume its drive letter, which
// mounts it at /mnt/<x> for the calling user: the disk, the partition (none
// for a whole disk without partitions), the letter (C..Z). Throws
// platform::Error for any other letter.
QStringList AssignScriptLines(quint64 DiskNumber, int PartitionNumber, QChar DriveLetter);

// Mounts the desktop's way (UDisks2) where udisksd runs, else through the
// partitioning command with an assign-only script, run with the system's
// rights; either way the mount is released the way it was made.
platform::Volumes::Mounter UserVolumeMounter(
    const QString& PartitionCommand, const platform::Privileges& Privileges);
