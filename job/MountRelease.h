#pragma once

#include "platform/Privileged.h"

#include <QChar>
#include <QString>
#include <functional>

namespace platform {
class Volumes;
}

// Releases the mount this program made for the drive, the way it was made:
// the partitioning command's mount ("ASSIGN LETTER=X") by that command
// ("REMOVE LETTER=X", with the system's rights), UDisks' through UDisks, the
// process's own directly. A mount the program did
// not make is left alone. Afterwards the stick can be pulled, and the volume
// keeps its letter. Throws platform::Error with the reason when the mount
// stays. ProcessMessages runs while the partitioning command does.
void ReleaseJobMount(platform::Volumes& Volumes, QChar DriveLetter, const QString& PartitionCommand,
    const platform::Privileges& Privileges, const std::function<void()>& ProcessMessages);
