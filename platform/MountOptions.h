#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>

// How volumes are mounted, wherever this program mounts one: the options come
// from one table, and every mount is nodev and nosuid, as desktop
// automounters mount removable media.
namespace platform {

// The user a volume is mounted for.
struct UserIds {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The arguments of mount(2) for one volume.
struct MountOptions {
    QByteArray type; // the kernel's name of the file system
    unsigned long flags = 0;
    QByteArray data; // the file system's own options; empty for none
};

// The options for a volume whose file system libblkid calls `fsType`. File
// systems that keep no owners of their own (FAT, exFAT, NTFS) are mounted as
// owned by `owner` when one is given, so that user can write to them; others
// keep the owners they store.
MountOptions VolumeMountOptions(const QString& fsType, const std::optional<UserIds>& owner);

// Mounts `device` at `target` with `options`. The folder is made (mode 0755)
// when missing and removed again when the mount fails. True when it made the
// folder. Throws platform::Error naming the device, the folder and the
// reason.
bool MountAt(const QString& device, const QString& target, const MountOptions& options);

// Mounts `devicePath` at `target` for this process (which takes root) with
// the options of the type libblkid finds on it; the folder is made when
// missing. True when it made the folder. Throws platform::Error naming the
// device and the reason ("no file system recognised" for a blank volume), or
// as MountAt does.
bool MountVolume(const QString& devicePath, const QString& target);

// Unmounts `mountPoint` (umount2, which writes back what is left and marks a
// FAT volume clean), then removes its folder when `removeFolder`. Throws
// platform::Error naming the mount point and the reason when the mount
// stays.
void UnmountVolume(const QString& mountPoint, bool removeFolder);

// Detaches `mountPoint`, whose device is gone (a pulled stick), at once
// (umount2 with MNT_DETACH): nothing is left to write back, and a file still
// open on it must not keep the folder taken for a later mount. Then removes
// its folder when `removeFolder`. Throws platform::Error naming the mount
// point and the reason when the mount stays.
void DetachVolume(const QString& mountPoint, bool removeFolder);

} // namespace platform
