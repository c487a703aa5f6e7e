/*
 * Answers questions about block devices from the files and links under a sysfs root. ReadAttribute
 * gives empty text for an unreadable file, which its callers turn into 0, nothing or "not a
 * partition", so a disk that vanishes during a scan yields blanks instead of an error.
 * ScanBlockVolumes filters the disks, sorts them and expands each through DiskPartitions.
 * DisksBeneath goes the other way, from a device number down to the disks it rests on.
 */
#include "platform/SysfsBlock.h"

#include "platform/Error.h"
#include "platform/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <tuple>

namespace platform {
namespace {

// <sysRoot>/dev/block/major:minor, the kernel's link to a block device's folder.
QString DevBlockPath(const QString& sysRoot, unsigned major, unsigned minor)
{
    return QStringLiteral("%1/dev/block/%2:%3").arg(sysRoot).arg(major).arg(minor);
}

bool IsVolumeCandidate(const QString& sysRoot, const QString& disk)
{
    static const QRegularExpression ram(QStringLiteral("^z?ram\\d+$"));
    static const QRegularExpression loop(QStringLiteral("^loop\\d+$"));
    if (ram.match(disk).hasMatch())
        return false;
    // Loop devices can exist without being in use; only one that is attached names a backing file.
    if (loop.match(disk).hasMatch())
        return !ReadAttribute(DiskSysPath(sysRoot, disk) + QStringLiteral("/loop/backing_file")).isEmpty();
    return true;
}

// An attribute counted in 512-byte sectors, in bytes; 0 when unreadable.
qint64 SectorsInBytes(const QString& path)
{
    // A value of 2048 gives 1048576 bytes. Empty text converts to 0, so an unreadable file gives 0
    // as well.
    return ReadAttribute(path).toLongLong() * 512;
}

void CollectDisksBeneath(const QString& sysRoot, const QString& sysDir, QSet<QString>& disks, int depth)
{
    // The link must be resolved, because only in the real path is a partition's parent folder its
    // disk. A missing device resolves to empty text, which ends this branch; the depth limit ends
    // a chain that would not stop by itself.
    const QString path = QFileInfo(sysDir).canonicalFilePath();
    if (path.isEmpty() || depth > 16)
        return;
    const bool partition = QFileInfo::exists(path + QStringLiteral("/partition"));
    // For .../block/sdb/sdb1 this is .../block/sdb, so the set gets "sdb" and not the partition's
    // name.
    const QString device = partition ? QFileInfo(path).dir().canonicalPath() : path;
    disks << QFileInfo(device).fileName();

    // Devices on the way down are kept in the set along with what lies beneath: a dm-0 built on
    // sdb1 gives "dm-0" and "sdb".
    const QDir slaves(path + QStringLiteral("/slaves"));
    for (const QString& slave : slaves.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System))
        CollectDisksBeneath(sysRoot, slaves.filePath(slave), disks, depth + 1);

    // Read from the disk's folder, so that a partition of a loop device finds it too. st_dev is
    // the device of the file system that holds the backing file: loop0 on a file stored on sdb1
    // leads on to "sdb". If that number belongs to no block device, the next call finds no link
    // and returns.
    const QString backing = ReadAttribute(device + QStringLiteral("/loop/backing_file"));
    struct stat file;
    if (!backing.isEmpty() && stat(QFile::encodeName(backing).constData(), &file) == 0)
        CollectDisksBeneath(
            sysRoot, DevBlockPath(sysRoot, major(file.st_dev), minor(file.st_dev)), disks, depth + 1);
}

} // namespace

QSet<QString> DisksBeneath(const QString& sysRoot, unsigned major, unsigned minor)
{
    QSet<QString> disks;
    CollectDisksBeneath(sysRoot, DevBlockPath(sysRoot, major, minor), disks, 0);
    return disks;
}

bool BlockDeviceExists(const QString& sysRoot, unsigned major, unsigned minor)
{
    return QFileInfo::exists(DevBlockPath(sysRoot, major, minor));
}

QString DiskSysPath(const QString& sysRoot, const QString& disk)
{
    return sysRoot + QStringLiteral("/block/") + disk;
}

std::optional<quint64> DiskSequence(const QString& sysRoot, const QString& disk)
{
    bool ok = false;
    const quint64 sequence
        = ReadAttribute(DiskSysPath(sysRoot, disk) + QStringLiteral("/diskseq")).toULongLong(&ok);
    // Empty or non-numeric text fails the conversion, so a missing diskseq stays distinct from a
    // sequence of 0.
    return ok ? std::optional(sequence) : std::nullopt;
}

QString DiskWithSequence(const QString& sysRoot, quint64 sequence)
{
    // A disk without a sequence gives an empty optional, which equals no number, so it is not
    // found even when 0 is asked for.
    const QDir block(sysRoot + QStringLiteral("/block"));
    for (const QString& name : block.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System))
        if (DiskSequence(sysRoot, name) == sequence)
            return name;
    return {};
}

QList<BlockPartition> DiskPartitions(const QString& sysRoot, const QString& disk)
{
    const QString diskPath = DiskSysPath(sysRoot, disk);
    QList<BlockPartition> partitions;
    // The disk's folder also holds folders such as "queue" that are no partitions; they have no
    // "partition" file, so the conversion below fails and they are skipped.
    for (const QString& name : QDir(diskPath).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = diskPath + u'/' + name;
        bool numbered = false;
        const int number = ReadAttribute(path + QStringLiteral("/partition")).toInt(&numbered);
        if (numbered)
            partitions.append(
                {number, name, path, BlockDevice(path), SectorsInBytes(path + QStringLiteral("/start")),
                    SectorsInBytes(path + QStringLiteral("/size"))});
    }
    std::sort(partitions.begin(), partitions.end(), [](const BlockPartition& a, const BlockPartition& b) {
        // By name alone sdb10 would come before sdb2, so the number decides and the name only
        // breaks ties.
        return std::tie(a.number, a.name) < std::tie(b.number, b.name);
    });
    return partitions;
}

bool DiskOnUsb(const QString& sysRoot, const QString& disk)
{
    // <sysRoot>/block/<disk> is a link in sysfs; the USB folders show only in the path it resolves
    // to.
    return !UsbDevicePath(QFileInfo(DiskSysPath(sysRoot, disk)).canonicalFilePath()).isEmpty();
}

QString BlockDevice(const QString& sysPath)
{
    return ReadAttribute(sysPath + QStringLiteral("/dev"));
}

QStringList BlockHolders(const QString& sysPath)
{
    return QDir(sysPath + QStringLiteral("/holders"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
}

QString ReadAttribute(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return Trim(QString::fromUtf8(file.readLine(4096)));
}

QList<BlockVolume> ScanBlockVolumes(const QString& sysRoot)
{
    const QString blockRoot = sysRoot + QStringLiteral("/block");
    QDir block(blockRoot);
    if (!block.exists())
        throw Error(blockRoot + QStringLiteral(": the block device list cannot be read"));

    // The sequence is read once per disk before sorting, so the comparison works on fixed values
    // even if a disk goes away meanwhile.
    struct Disk {
        QString name;
        std::optional<quint64> sequence;
    };
    QList<Disk> disks;
    for (const QString& name : block.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (IsVolumeCandidate(sysRoot, name))
            disks.append({name, DiskSequence(sysRoot, name)});
    }
    std::sort(disks.begin(), disks.end(), [](const Disk& a, const Disk& b) {
        // Disks with a sequence come first. Past this test both have one or both lack one, and two
        // that lack one compare equal below, so the optionals are dereferenced only when they hold
        // a value. An sdc with sequence 5 thus precedes an sdb with 9.
        if (a.sequence.has_value() != b.sequence.has_value())
            return a.sequence.has_value();
        if (a.sequence != b.sequence)
            return *a.sequence < *b.sequence;
        return a.name < b.name;
    });

    QList<BlockVolume> volumes;
    for (const Disk& disk : disks) {
        const QString diskPath = DiskSysPath(sysRoot, disk.name);
        const QList<BlockPartition> partitions = DiskPartitions(sysRoot, disk.name);
        // A disk counts as a volume itself only when it has no partitions; its name and folder
        // then fill both the disk's and the volume's fields, and the partition number is 0.
        if (partitions.isEmpty())
            volumes.append({disk.name, disk.name, diskPath, diskPath, BlockDevice(diskPath),
                disk.sequence.value_or(0), 0});
        for (const BlockPartition& partition : partitions)
            volumes.append({partition.name, disk.name, diskPath, partition.sysPath, partition.device,
                disk.sequence.value_or(0), partition.number});
    }
    return volumes;
}

QString UsbDevicePath(const QString& resolvedPath)
{
    static const QRegularExpression host(QStringLiteral("^usb\\d+$"));
    static const QRegularExpression port(QStringLiteral("^\\d+-\\d+(\\.\\d+)*$"));
    const QStringList parts = resolvedPath.split(u'/');
    qsizetype device = -1;
    // In ".../usb1/1-2/1-2.3/1-2.3:1.0/host6" the inner loop moves `device` to "1-2", then to
    // "1-2.3", and stops at "1-2.3:1.0", whose colon the port pattern does not allow. The result
    // ends in "1-2.3", the drive behind the hub.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!host.match(parts[i]).hasMatch())
            continue;
        // The storage device is the last port along the hub chain below the host controller.
        for (qsizetype j = i + 1; j < parts.size() && port.match(parts[j]).hasMatch(); ++j)
            device = j;
        // A host controller with no port folder right below it is passed over, and the search goes
        // on for another one further along the path.
        if (device >= 0)
            break;
    }
    return device < 0 ? QString() : parts.first(device + 1).join(u'/');
}

} // namespace platform
