#pragma once

#include "platform/SystemRoots.h"
#include "platform/UniqueFd.h"

#include <QChar>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <memory>
#include <optional>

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
// This unit only tells what is plugged in and which letter it has: mounting
// a volume for a job and keeping track of that mount is JobMounts' and the
// job's (app/VolumeMount, app/MountRelease).
namespace platform {

// A volume as the engine knows it: its disk's sequence number (diskseq, never
// reused while the system runs) and its partition number (0: a whole disk
// without partitions). Unlike a kernel name or a letter, it never comes to
// mean another volume.
struct VolumeId {
    quint64 disk = 0;
    int partition = 0;
    friend bool operator==(const VolumeId&, const VolumeId&) = default;
};

// A volume present now, as one reading of the system shows it.
struct PresentVolume {
    VolumeId id;
    QChar letter; // null when every letter is taken
    QString name; // kernel name, "sdb1"
    QString devicePath; // "/dev/sdb1"
    QString mountPoint; // where it is mounted now (its letter's folder first); empty: nowhere
    QString letterFolder; // <mnt>/<x>, where a mount gives it its letter
};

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
    VolumeId Id() const { return id_; } // disk 0 when the disk has no sequence number

    // A libblkid probe of the device, or udev's database where only root may
    // open the device; a blank volume is no failure.
    VolumeInformation Information() const;
    StorageDescriptor Storage() const; // fails when the disk has no sysfs entry
    quint64 DiskNumber() const; // the disk's diskseq
    qint64 TotalSpace() const; // file system size when mounted, else volume size
    qint64 FreeSpace() const; // space free for the user; fails when not mounted

private:
    friend class Volumes;
    VolumeHandle(UniqueFd fd, VolumeId id, QChar letter, QString name, QString devicePath,
        QString diskSysPath, QString volumeSysPath, QString mountPoint, QString device, QString udevData);

    UniqueFd fd_; // none: the device may be opened by root only
    VolumeId id_;
    QChar letter_;
    QString name_;
    QString devicePath_;
    QString diskSysPath_;
    QString volumeSysPath_;
    QString mountPoint_;
    QString device_; // "major:minor"
    QString udevData_;
};

// The error of a letter no volume has: "No volume has the drive letter X:".
QString NoVolumeText(QChar letter);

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

    // The volume under `letter` (either case), or the one `id` names, as the
    // snapshot shows it when one is alive, else as the system is now; none
    // when no volume is (a disk without a sequence number is never found by
    // id). Throws platform::Error when the system's block devices cannot be
    // listed.
    std::optional<PresentVolume> Find(QChar letter);
    std::optional<PresentVolume> Find(const VolumeId& id);

    // Whether the disk `id` names is present now and holds its partition
    // (none asked for: partition 0). Read from the system itself, even
    // while a snapshot is alive: a job asks it of a stick that may have been
    // pulled a moment ago. A disk without a sequence number is never found.
    bool PresentNow(const VolumeId& id) const;

    // Binds the volume (by its kernel name) to its `letter` for the life of
    // this object, as rule 2 binds: unmounted from its letter's folder, a
    // volume would otherwise fall back to the first free letter, not the one
    // the user saw. A null letter binds nothing.
    void KeepLetter(const PresentVolume& volume);

    // The disk numbers (diskseq) of the disks that hold the file or folder
    // at `path`, through partitions, device-mapper, md and loop devices;
    // empty when it lies on no block device (or cannot be looked at).
    QList<quint64> DisksHolding(const QString& path);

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
    QList<Present> RefreshLocked();
    template <typename Match> std::optional<PresentVolume> FindWhere(Match match);

    SystemRoots roots_;
    QMutex mutex_;
    QHash<QString, QChar> bindings_; // kernel name -> rule-2 letter
    std::shared_ptr<const QList<Present>> snapshot_;
    int snapshotUsers_ = 0;
};

} // namespace platform
