#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// Reading the kernel's block device tree (sysfs). Every function takes the
// sysfs root folder, so tests can hand it a made-up tree.
namespace platform {

// A volume as sysfs shows it: a partition, or a whole disk without partitions.
struct BlockVolume {
    QString name; // kernel name: "sdb1", "mmcblk0p1", "sdc"
    QString disk; // kernel name of the disk that holds it
    QString diskSysPath; // <sys>/block/<disk>
    QString volumeSysPath; // <sys>/block/<disk>[/<partition>]
    QString device; // "major:minor" from the dev file; empty when unknown
    quint64 diskSequence = 0; // the disk's diskseq; 0 when it has none
    int partition = 0; // the partition number; 0 for a whole disk
};

// A partition as sysfs shows it.
struct BlockPartition {
    int number = 0; // its number in the disk's table: "partition" holds it
    QString name; // kernel name: "sdb1", "mmcblk0p1"
    QString sysPath; // <sys>/block/<disk>/<name>
    QString device; // "major:minor" from the dev file; empty when unknown
    // Where it lies on the disk, in bytes (sysfs counts 512-byte sectors
    // whatever the disk's own sector size); 0 when unreadable.
    qint64 start = 0;
    qint64 size = 0;
};

// The folder of the disk `disk` (a kernel name): <sysRoot>/block/<disk>.
QString DiskSysPath(const QString& sysRoot, const QString& disk);

// The disk's sequence number (diskseq), which the kernel gives no other disk
// while it runs; nothing when the disk has none or is gone.
std::optional<quint64> DiskSequence(const QString& sysRoot, const QString& disk);

// The kernel name of the disk with the sequence number `sequence`, whatever
// kind of disk it is; empty when there is none.
QString DiskWithSequence(const QString& sysRoot, quint64 sequence);

// The partitions of the disk `disk` in partition-number order: the folders of
// its folder that hold a partition number. Empty when it has none or is gone.
QList<BlockPartition> DiskPartitions(const QString& sysRoot, const QString& disk);

// Whether the disk's device path runs through a USB device (UsbDevicePath of
// its resolved folder): the device list's rule for a USB drive.
bool DiskOnUsb(const QString& sysRoot, const QString& disk);

// "major:minor" from the dev file of the block device whose folder is
// `sysPath`; empty when unknown.
QString BlockDevice(const QString& sysPath);

// The kernel names of the devices that hold the block device whose folder is
// `sysPath` for themselves (device-mapper, md, ...): its holders folder.
QStringList BlockHolders(const QString& sysPath);

// Whether the kernel has a block device major:minor.
bool BlockDeviceExists(const QString& sysRoot, unsigned major, unsigned minor);

// The volumes under <sysRoot>/block: disks in diskseq order (name order for
// disks without one), each disk's partitions in partition-number order. RAM
// disks, zram and loop devices without a backing file are left out. Throws
// platform::Error when the block folder cannot be listed.
QList<BlockVolume> ScanBlockVolumes(const QString& sysRoot);

// The USB device folder in a resolved sysfs device path
// (".../usb1/1-2/1-2:1.0/host6/..." gives ".../usb1/1-2"); empty when the
// path runs through no USB device.
QString UsbDevicePath(const QString& resolvedPath);

// First line of a small sysfs attribute file, trimmed; empty when unreadable.
QString ReadAttribute(const QString& path);

// The disks beneath the block device major:minor: the disk itself for a
// partition, and, through device-mapper and md slaves and loop backing files,
// every disk it is built on. Names as in <sysRoot>/block.
QSet<QString> DisksBeneath(const QString& sysRoot, unsigned major, unsigned minor);

} // namespace platform
