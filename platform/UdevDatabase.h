#pragma once

#include "platform/FileSystemProbe.h"

#include <QByteArray>
#include <QString>

// udev's database of a block device, which every user may read: udev probes
// each device it handles with libblkid and keeps what it found as ID_FS_*
// properties in <udevData>/b<major>:<minor> ("E:KEY=VALUE" lines). It gives
// the program the file system of a volume whose device only root may open.
namespace platform {

// The signature in the text of a database entry. The encoded forms
// (ID_FS_LABEL_ENC, ID_FS_UUID_ENC) are preferred: the plain ones have
// blanks and other characters replaced.
FileSystemSignature ParseUdevSignature(const QByteArray& entry);

// A value as udev encodes it: \xNN escapes give bytes, the bytes are UTF-8.
QString DecodeUdevValue(const QByteArray& encoded);

// The signature udev keeps for the device numbered `device` ("major:minor");
// an empty one for a blank volume. Throws platform::Error naming `path` and
// the reason when udev has no entry for the device.
FileSystemSignature UdevSignature(const QString& udevData, const QString& device, const QString& path);

} // namespace platform
