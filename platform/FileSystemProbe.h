#pragma once

#include <QString>

namespace platform {

// What a file system signature says of itself, in libblkid's terms.
struct FileSystemSignature {
    QString type; // "vfat", "exfat", "ntfs", ...; empty when none was recognised
    QString version; // "FAT32", "FAT16", ...
    QString label; // as stored
    QString uuid;
};

// A libblkid probe of the file system on the open device `fd`; an empty
// signature for a blank volume (no file system libblkid recognises). Throws
// platform::Error naming `path` and the reason when the device cannot be
// read or holds conflicting signatures.
FileSystemSignature ProbeFileSystem(int fd, const QString& path);

// Erases every file system and partition table signature libblkid finds on
// the device `fd` opened for writing, so that no tool takes the device for
// what it was. Throws platform::Error naming `path` when one cannot be.
void WipeSignatures(int fd, const QString& path);

} // namespace platform
