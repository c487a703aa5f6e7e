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

// A libblkid probe of the file system on the open device `fd`. Throws
// platform::Error naming `path` and the reason when the device cannot be
// read, holds no file system libblkid recognises, or holds conflicting ones.
FileSystemSignature ProbeFileSystem(int fd, const QString& path);

} // namespace platform
