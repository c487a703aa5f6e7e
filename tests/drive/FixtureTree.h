#pragma once

#include "platform/Volumes.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

// A made-up system for the volume layer: a small sysfs tree (block devices
// linked into a devices tree and under their numbers the way the kernel
// links them), device nodes that are image files or links to real loop
// devices, a mountinfo file, an empty swap table and a mount folder, all
// under one temporary folder.
namespace fixture {

enum class Bus { Usb, Sata, Nvme, Virtio, Virtual };

struct UsbDevice {
    QString vendorId = QStringLiteral("0781");
    QString productId = QStringLiteral("5567");
    QString manufacturer = QStringLiteral("SanDisk");
    QString product = QStringLiteral("Cruzer Blade");
    QString serial = QStringLiteral("4C530001230519116372"); // no serial file when empty
    bool removable = true; // a stick; false for a USB hard disk or SSD
};

// Runs a program with its arguments (never a shell); true when it exits with 0.
bool Run(const QString& program, const QStringList& arguments, QString* output = nullptr);

// Whether something is mounted at `folder` in this process's mount table.
bool MountedAt(const QString& folder);

class FixtureTree {
public:
    FixtureTree();

    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    platform::SystemRoots roots() const;
    QString MountFolder(QChar letter) const; // <mnt>/<x>
    QString NodePath(const QString& name) const;

    // A disk of `sectors` 512-byte sectors on `bus`, with diskseq `sequence`.
    // Loop devices are Virtual; `backingFile` binds them.
    void AddDisk(const QString& name, Bus bus, quint64 sequence, quint64 sectors, const UsbDevice& usb = {},
        const QString& backingFile = {});
    // Partition `number` of `disk`; returns its kernel name (sdb1, nvme0n1p1).
    QString AddPartition(const QString& disk, int number, quint64 sectors);
    // Takes a disk and its partitions out of sysfs, device nodes and mounts.
    void RemoveDisk(const QString& disk);

    // Device nodes: a sparse image file of `bytes`, or a link to a real device.
    bool MakeNode(const QString& name, qint64 bytes);
    bool LinkNode(const QString& name, const QString& target);
    bool RemoveNode(const QString& name);
    // Runs `command` (a formatter and its options) with the node's path appended.
    bool Format(const QString& name, QStringList command);
    // Writes udev's database entry of the volume as udev would: what
    // `blkid -p -o udev` reads from its node now.
    bool WriteUdevData(const QString& name);

    // Lists the volume as mounted at `mountPoint` in the mount table.
    void Mount(
        const QString& name, const QString& mountPoint, const QString& fsType = QStringLiteral("vfat"));
    void Unmount(const QString& name);

    // A USB stick `disk` with one FAT32 partition labelled `label` (no label
    // when empty), its node a 40 MiB sparse image, listed as mounted at
    // `mountPoint` unless that is empty. Returns the partition's name, empty
    // when formatting failed.
    QString AddUsbStick(
        const QString& disk, quint64 sequence, const QString& label, const QString& mountPoint = {});

private:
    QString NewDevNumber();
    void LinkDevNumber(const QString& dev, const QString& folder); // sys/dev/block/<dev>
    void WriteFile(const QString& path, const QByteArray& content);
    void WriteMountInfo();

    QTemporaryDir dir_;
    int nextMinor_ = 0;
    int nextPort_ = 1;
    QHash<QString, QString> devNumbers_; // kernel name -> major:minor
    QHash<QString, QStringList> partitions_; // disk -> partition names
    QHash<QString, QString> diskPaths_; // disk -> real folder under devices/
    QList<QStringList> mounts_; // name, mount point, type
};

// A real loop device over an image file, detached when the object goes;
// options go to losetup (--sector-size 4096).
class LoopDevice {
public:
    explicit LoopDevice(const QString& image, const QStringList& options = {});
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    bool isValid() const { return !path_.isEmpty(); }
    QString path() const { return path_; } // /dev/loopN
    QString name() const; // loopN
    QString error() const { return error_; }

private:
    QString path_;
    QString error_;
};

} // namespace fixture
