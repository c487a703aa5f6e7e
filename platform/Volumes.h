#pragma once

#include "platform/SystemRoots.h"
#include "platform/UniqueFd.h"

#include <QChar>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <functional>
#include <memory>

// Volumes and drive letters. Linux has no drive letters; this layer gives
// volumes letters the way a mount manager would:
//  1. a volume mounted at <mnt>/<x> (x from c to z) has letter X;
//  2. every other volume gets, when first seen, the lowest letter C..Z that no
//     rule-1 mount and no earlier binding holds (disks in disk-sequence order,
//     then partitions in partition order). The binding is keyed by the kernel
//     name, lasts as long as the Volumes object, and stays reserved while the
//     volume is away. A rule-1 mount takes its letter from any rule-2 binding.
// A volume is every partition and every whole disk without partitions; RAM
// disks, zram and loop devices without a backing file are not volumes.
namespace platform {

// What a volume's file system says about itself. A blank volume (no file
// system recognised) has an empty label and file system, and serial 0.
struct VolumeInformation {
    QString label; // as stored (not trimmed); empty when the volume has none
    QString fileSystem; // "FAT32", "FAT" (FAT12/16), "exFAT", "NTFS", else the type upper-cased
    quint32 serial = 0; // FAT/exFAT volume id, else the first 8 hex digits of the UUID
};

// What the disk that holds a volume says about itself.
struct StorageDescriptor {
    bool usb = false; // the disk's device path runs through a USB device
    QString rawProperties; // USB disks: "vvvv:pppp manufacturer product"; empty otherwise
    QString serialNumber; // the USB device's serial number text; empty when it has none
    QString diskDevice; // the whole disk's node: "/dev/sdb"
    QString vendor; // the disk's vendor and model as the system names them; for USB
    QString model; //   disks without them, the USB manufacturer and product
    qint64 diskSize = -1; // bytes of the whole disk; -1 when unknown
    bool removable = false; // the disk says its medium is removable (sysfs "removable"): a stick or
                            // card, not a hard disk or SSD
};

// The file system that holds a folder (statvfs): bytes in all, bytes free
// for the user, and the block size it allocates in (a FAT cluster). Throws
// platform::Error naming the folder and the reason.
struct FileSystemSpace {
    qint64 total = 0;
    qint64 free = 0;
    qint64 blockSize = 0;
};
FileSystemSpace QueryFileSystemSpace(const QString& folder);

// One volume opened for queries: its device node held open read-only and
// non-blocking for the life of the handle, where this process may open it.
// Each query asks the system afresh and throws platform::Error naming the
// device and the reason when it fails.
class VolumeHandle {
public:
    VolumeHandle(VolumeHandle&& other) noexcept = default;
    VolumeHandle& operator=(VolumeHandle&& other) noexcept = default;

    QChar letter() const { return letter_; }
    QString name() const { return name_; }
    QString devicePath() const { return devicePath_; }

    // A libblkid probe of the device, or udev's database where only root may
    // open the device; a blank volume is no failure.
    VolumeInformation Information() const;
    StorageDescriptor Storage() const; // fails when the disk has no sysfs entry
    quint64 DiskNumber() const; // the disk's diskseq
    qint64 TotalSpace() const; // file system size when mounted, else volume size
    qint64 FreeSpace() const; // space free for the user; fails when not mounted

private:
    friend class Volumes;
    VolumeHandle(UniqueFd fd, QChar letter, QString name, QString devicePath, QString diskSysPath,
        QString volumeSysPath, QString mountPoint, QString device, QString udevData);

    UniqueFd fd_; // none: the device may be opened by root only
    QChar letter_;
    QString name_;
    QString devicePath_;
    QString diskSysPath_;
    QString volumeSysPath_;
    QString mountPoint_;
    QString device_; // "major:minor"
    QString udevData_;
};

// A volume mounted nowhere whose root folder is asked for.
struct UnmountedVolume {
    QChar letter;
    QString devicePath; // its device node
    quint64 diskNumber = 0; // the disk's diskseq
    int partitionNumber = 0; // 0 for a whole disk without partitions
    QString letterFolder; // <mnt>/<x>, where a mount gives it its letter
};

class Volumes {
public:
    explicit Volumes(SystemRoots roots = {});

    // The process's own instance over the real system.
    static Volumes& System();

    // Letters of the volumes present now, ascending. Throws platform::Error
    // when the system's block devices cannot be listed.
    QList<QChar> Letters();

    // Opens the volume under `letter` (either case). Throws platform::Error
    // when no volume has that letter or its device node cannot be opened
    // (no medium, gone, ...).
    VolumeHandle Open(QChar letter);

    // Root folder of the volume under `letter` ("/mnt/e" or its current mount
    // point, a desktop automounter's for instance). A volume mounted nowhere
    // is mounted by the mounter when one is set, else at <mnt>/<x> (made if
    // missing), which takes root; either mount is recorded as this program's
    // own. Throws platform::Error naming device and reason.
    QString RootFolder(QChar letter);

    // The disk numbers (diskseq) of the disks that hold the file or folder
    // at `path`, through partitions, device-mapper, md and loop devices;
    // empty when it lies on no block device (or cannot be looked at).
    QList<quint64> DisksHolding(const QString& path);
    // Mounts this program made, and how: a stick can be pulled only once they
    // are gone, so each is released when its job ends and at close.
    enum class MountOwner {
        None, // not mounted by this program (the desktop's, or no mount at all)
        Process, // mounted here by RootFolder; released by ReleaseMount
        PartitionCommand, // mounted by the partitioning command; released by it
        UDisks, // mounted through UDisks2; released through it
    };

    // Where a mounter mounted a volume, and who releases the mount.
    struct Mounted {
        QString mountPoint;
        MountOwner owner = MountOwner::None;
    };
    // Mounts a volume for RootFolder; throws platform::Error with the reason
    // when it cannot.
    using Mounter = std::function<Mounted(const UnmountedVolume&)>;
    // How RootFolder mounts a volume that is mounted nowhere; empty: itself.
    void SetMounter(Mounter mounter);

    // Records that the partitioning command has mounted the volume now under
    // `letter` at <mnt>/<x> for this program.
    void RecordCommandMount(QChar letter);
    // Who made the mount of `letter` that is still in place. A record whose
    // mount is gone (released by someone else) is dropped.
    MountOwner OwnerOfMount(QChar letter);
    // The device node of the volume under `letter`; empty when none has it.
    QString DevicePath(QChar letter);
    // Letters with a mount this program made that is still in place.
    QList<QChar> OwnMounts();
    // Releases the mount of `letter` the process made (umount2, then its
    // folder when it was made for it); a partitioning command's or UDisks'
    // mount must have been released by them already, and is only forgotten.
    // Either way the volume keeps its letter. Throws platform::Error naming
    // the mount point and the reason when the mount stays.
    void ReleaseMount(QChar letter);

    // While alive, every query answers from one reading of the system, taken
    // when the snapshot is made: a refresh of the drive list sees one
    // consistent system and reads it once rather than once per drive.
    // Device nodes are still opened and probed afresh. When the system cannot
    // be read, there is no snapshot and each query reads (and fails) alone.
    class Snapshot {
    public:
        explicit Snapshot(Volumes& volumes);
        ~Snapshot();
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;

    private:
        Volumes& volumes_;
    };

private:
    struct Present;
    struct OwnMount {
        QString name; // kernel name of the volume
        QString mountPoint;
        MountOwner owner = MountOwner::None;
        bool madeFolder = false;
    };
    QList<Present> RefreshLocked();
    bool StillMounted(const OwnMount& mount) const;

    SystemRoots roots_;
    QMutex mutex_;
    QHash<QString, QChar> bindings_; // kernel name -> rule-2 letter
    QHash<QChar, OwnMount> ownMounts_;
    Mounter mounter_;
    std::shared_ptr<const QList<Present>> snapshot_;
    int snapshotUsers_ = 0;
};

} // namespace platform
