#pragma once

#include <QList>
#include <QSet>
#include <QString>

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
