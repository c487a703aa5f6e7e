#pragma once

// Loop disks for the suites that run the partitioning command on real block
// devices, as root.

#include "platform/ChildProcess.h"
#include "platform/MountTable.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <sys/mount.h>

namespace loopdisk {

inline platform::ProgramRun Run(const QStringList& arguments)
{
    return platform::RunProgram(arguments, 120000);
}

inline QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool IsMounted(const QString& mountPoint)
{
    for (const platform::MountEntry& mount :
        platform::ParseMountInfo(ReadAll(QStringLiteral("/proc/self/mountinfo"))))
        if (mount.mountPoint == mountPoint)
            return true;
    return false;
}

// A sparse image (64 MiB unless told) on a loop device with partition
// scanning, detached with every mount of it when the test ends, also when it
// fails.
class LoopDisk {
public:
    explicit LoopDisk(const QString& folder, qint64 bytes = 64 * 1024 * 1024)
    {
        const QString image = folder + QStringLiteral("/disk.img");
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes))
            return;
        file.close();
        const platform::ProgramRun attach = Run({"losetup", "-P", "-f", "--show", image});
        if (!attach.succeeded)
            return;
        node = QString::fromLocal8Bit(attach.output).trimmed();
        name = QFileInfo(node).fileName();
        sequence = ReadAll(QStringLiteral("/sys/block/%1/diskseq").arg(name)).trimmed().toULongLong();
    }
    ~LoopDisk()
    {
        if (node.isEmpty())
            return;
        for (const platform::MountEntry& mount :
            platform::ParseMountInfo(ReadAll(QStringLiteral("/proc/self/mountinfo"))))
            if (mount.source.startsWith(node))
                umount2(QFile::encodeName(mount.mountPoint).constData(), MNT_DETACH);
        Run({"losetup", "-d", node});
    }
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    bool valid() const { return sequence != 0; }
    QString partition(int number) const { return node + u'p' + QString::number(number); }

    // An old GPT with two partitions, known to the kernel, the first holding ext4.
    bool MakeGptWithExt4()
    {
        QTemporaryDir folder;
        const QString layout = folder.filePath(QStringLiteral("layout"));
        QFile file(layout);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("label: gpt\nsize=10M\nsize=20M\n");
        file.close();
        if (!Run({"sh", "-c", "sfdisk -q \"$0\" < \"$1\"", node, layout}).succeeded)
            return false;
        // This kernel may read no partition tables itself; partx tells it.
        Run({"partx", "-a", node});
        return Run({"mkfs.ext4", "-q", "-F", partition(1)}).succeeded;
    }

    QByteArray Dump() const { return Run({"sfdisk", "--dump", node}).output; }

    QString node;
    QString name;
    quint64 sequence = 0;
};

// The first sector of a disk image: an MBR whose one partition (Linux,
// 0x83) starts at sector `start` and holds `sectors` sectors of 512 bytes.
inline QByteArray MbrWithOnePartition(quint32 start, quint32 sectors)
{
    QByteArray sector(512, '\0');
    char* entry = sector.data() + 446;
    entry[4] = char(0x83);
    qToLittleEndian<quint32>(start, entry + 8);
    qToLittleEndian<quint32>(sectors, entry + 12);
    sector[510] = char(0x55);
    sector[511] = char(0xAA);
    return sector;
}

} // namespace loopdisk
