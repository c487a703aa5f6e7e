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

namespace platform {
namespace {

bool IsVolumeCandidate(const QString& sysRoot, const QString& disk)
{
    static const QRegularExpression ram(QStringLiteral("^z?ram\\d+$"));
    static const QRegularExpression loop(QStringLiteral("^loop\\d+$"));
    if (ram.match(disk).hasMatch())
        return false;
    if (loop.match(disk).hasMatch())
        return !ReadAttribute(
            sysRoot + QStringLiteral("/block/") + disk + QStringLiteral("/loop/backing_file"))
                    .isEmpty();
    return true;
}

std::optional<quint64> NumberAttribute(const QString& path)
{
    bool ok = false;
    const quint64 value = ReadAttribute(path).toULongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

void CollectDisksBeneath(const QString& sysRoot, const QString& sysDir, QSet<QString>& disks, int depth)
{
    const QString path = QFileInfo(sysDir).canonicalFilePath();
    if (path.isEmpty() || depth > 16)
        return;
    const bool partition = QFileInfo::exists(path + QStringLiteral("/partition"));
    const QString device = partition ? QFileInfo(path).dir().canonicalPath() : path;
    disks << QFileInfo(device).fileName();

    const QDir slaves(path + QStringLiteral("/slaves"));
    for (const QString& slave : slaves.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System))
        CollectDisksBeneath(sysRoot, slaves.filePath(slave), disks, depth + 1);

    const QString backing = ReadAttribute(device + QStringLiteral("/loop/backing_file"));
    struct stat file;
    if (!backing.isEmpty() && stat(QFile::encodeName(backing).constData(), &file) == 0)
        CollectDisksBeneath(sysRoot,
            QStringLiteral("%1/dev/block/%2:%3").arg(sysRoot).arg(major(file.st_dev)).arg(minor(file.st_dev)),
            disks, depth + 1);
}

} // namespace

QSet<QString> DisksBeneath(const QString& sysRoot, unsigned major, unsigned minor)
{
    QSet<QString> disks;
    CollectDisksBeneath(
        sysRoot, QStringLiteral("%1/dev/block/%2:%3").arg(sysRoot).arg(major).arg(minor), disks, 0);
    return disks;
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

    struct Disk {
        QString name;
        std::optional<quint64> sequence;
    };
    QList<Disk> disks;
    for (const QString& name : block.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (IsVolumeCandidate(sysRoot, name))
            disks.append({name, NumberAttribute(blockRoot + u'/' + name + QStringLiteral("/diskseq"))});
    }
    std::sort(disks.begin(), disks.end(), [](const Disk& a, const Disk& b) {
        if (a.sequence.has_value() != b.sequence.has_value())
            return a.sequence.has_value();
        if (a.sequence != b.sequence)
            return *a.sequence < *b.sequence;
        return a.name < b.name;
    });

    QList<BlockVolume> volumes;
    for (const Disk& disk : disks) {
        const QString diskPath = blockRoot + u'/' + disk.name;
        QList<std::pair<quint64, QString>> partitions;
        for (const QString& child : QDir(diskPath).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (const auto number = NumberAttribute(diskPath + u'/' + child + QStringLiteral("/partition")))
                partitions.append({*number, child});
        }
        std::sort(partitions.begin(), partitions.end());
        if (partitions.isEmpty())
            volumes.append({disk.name, disk.name, diskPath, diskPath,
                ReadAttribute(diskPath + QStringLiteral("/dev")), disk.sequence.value_or(0), 0});
        for (const auto& [number, name] : partitions) {
            const QString path = diskPath + u'/' + name;
            volumes.append({name, disk.name, diskPath, path, ReadAttribute(path + QStringLiteral("/dev")),
                disk.sequence.value_or(0), int(number)});
        }
    }
    return volumes;
}

QString UsbDevicePath(const QString& resolvedPath)
{
    static const QRegularExpression host(QStringLiteral("^usb\\d+$"));
    static const QRegularExpression port(QStringLiteral("^\\d+-\\d+(\\.\\d+)*$"));
    const QStringList parts = resolvedPath.split(u'/');
    qsizetype device = -1;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!host.match(parts[i]).hasMatch())
            continue;
        // The storage device is the last port along the hub chain below the host controller.
        for (qsizetype j = i + 1; j < parts.size() && port.match(parts[j]).hasMatch(); ++j)
            device = j;
        if (device >= 0)
            break;
    }
    return device < 0 ? QString() : parts.first(device + 1).join(u'/');
}

} // namespace platform
