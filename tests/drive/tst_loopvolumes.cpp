#include "drive/uDrive.h"
#include "job/MountRelease.h"
#include "job/VolumeMount.h"
#include "platform/JobMounts.h"
#include "platform/MountTable.h"
#include "platform/SysfsBlock.h"
#include "tests/TestSupport.h"
#include "tests/drive/FixtureTree.h"

#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <unistd.h>

using fixture::FixtureTree;
using fixture::LoopDevice;

namespace {

constexpr qint64 kImageBytes = 40 << 20;

QString BlkidTag(const QString& device, const QString& tag)
{
    QString value;
    fixture::Run(QStringLiteral("blkid"),
        {QStringLiteral("-p"), QStringLiteral("-o"), QStringLiteral("value"), QStringLiteral("-s"), tag,
            device},
        &value);
    return value.trimmed();
}

// Gives the made-up disk the real loop device's number, so that the real
// mount table's entries of the device are its own.
bool TakeDeviceNumber(const FixtureTree& tree, const QString& disk, const LoopDevice& loop)
{
    const QString number = platform::ReadAttribute(QStringLiteral("/sys/block/%1/dev").arg(loop.name()));
    QFile file(tree.roots().sys + QStringLiteral("/block/%1/dev").arg(disk));
    return !number.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(number.toUtf8() + '\n') > 0;
}

// A USB disk of the made-up system that is the real loop device.
bool AddLoopDisk(FixtureTree& tree, const QString& disk, quint64 sequence, const LoopDevice& loop)
{
    tree.AddDisk(disk, fixture::Bus::Usb, sequence, kImageBytes / 512);
    return tree.LinkNode(disk, loop.path()) && TakeDeviceNumber(tree, disk, loop);
}

// The made-up system's roots with the real mount table, where real mounts show.
platform::SystemRoots WithRealMounts(const FixtureTree& tree)
{
    platform::SystemRoots roots = tree.roots();
    roots.mountInfo = QStringLiteral("/proc/self/mountinfo");
    return roots;
}

} // namespace

// The volume layer on real loop devices: real block nodes, the real sysfs and
// mount table, real mounts.
class TestLoopVolumes : public QObject {
    Q_OBJECT

    QTemporaryDir work_;

    // A sparse image formatted by `command` (nothing when empty), attached to a loop device.
    std::unique_ptr<LoopDevice> MakeLoop(const QString& name, const QStringList& command)
    {
        const QString image = work_.filePath(name + QStringLiteral(".img"));
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(kImageBytes))
            return nullptr;
        file.close();
        if (!command.isEmpty() && !fixture::Run(command.front(), command.mid(1) << image))
            return nullptr;
        return std::make_unique<LoopDevice>(image);
    }

private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("loop devices need root");
        QVERIFY(work_.isValid());
        const auto loop = MakeLoop(QStringLiteral("check"), {});
        QVERIFY(loop);
        if (!loop->isValid())
            QSKIP(qPrintable(QStringLiteral("no loop device can be attached: ") + loop->error()));
    }

    void probeMatchesBlkid_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("fileSystem"); // empty: the probe must fail
        QTest::newRow("fat32 with label") << QStringList {"mkfs.fat", "-F", "32", "-n", "MRVN_PE"} << "FAT32";
        QTest::newRow("fat32 without label") << QStringList {"mkfs.fat", "-F", "32"} << "FAT32";
        QTest::newRow("fat16") << QStringList {"mkfs.fat", "-F", "16", "-n", "OLD DISK"} << "FAT";
        QTest::newRow("ext4") << QStringList {"mkfs.ext4", "-q", "-F", "-L", "data"} << "EXT4";
        QTest::newRow("exfat") << QStringList {"mkfs.exfat", "-L", "Stick"} << "exFAT";
        QTest::newRow("no file system") << QStringList {} << QString();
    }
    void probeMatchesBlkid()
    {
        QFETCH(QStringList, command);
        QFETCH(QString, fileSystem);
        if (!command.isEmpty()
            && QStandardPaths::findExecutable(command.front(), {"/usr/sbin", "/sbin", "/usr/bin"}).isEmpty())
            QSKIP("this formatter is not installed (exfatprogs, e2fsprogs or dosfstools)");
        const auto loop = MakeLoop(QStringLiteral("probe"), command);
        QVERIFY(loop && loop->isValid());

        // The loop device posing as a USB stick's only volume.
        FixtureTree tree;
        tree.AddDisk(QStringLiteral("sdx"), fixture::Bus::Usb, 21, kImageBytes / 512);
        QVERIFY(tree.LinkNode(QStringLiteral("sdx"), loop->path()));
        platform::Volumes volumes(tree.roots());
        TDriveInfo info;
        QVERIFY(GetDriveInfo(volumes, u'C', info));
        QVERIFY(info.DriveIsUSB);
        QCOMPARE(info.DeviceNumber, quint64(21));
        // A blank volume is listed to be formatted: no label, no file system.
        if (fileSystem.isEmpty()) {
            QCOMPARE(info.DriveLabel, QStringLiteral("NO_LABEL"));
            QCOMPARE(info.DriveFileSystem, QString());
            QCOMPARE(info.VolumeSerialNumber, 0u);
            return;
        }
        const QString label = BlkidTag(loop->path(), QStringLiteral("LABEL"));
        QCOMPARE(info.DriveLabel, label.isEmpty() ? QStringLiteral("NO_LABEL") : label);
        QCOMPARE(info.DriveFileSystem, fileSystem);
        const QString uuid = BlkidTag(loop->path(), QStringLiteral("UUID"));
        QVERIFY(!uuid.isEmpty());
        QCOMPARE(info.VolumeSerialNumber, QString(uuid).remove(u'-').left(8).toUInt(nullptr, 16));
    }

    // A real mount at <mnt>/e on the real system: letter E by the mount,
    // sizes as statvfs (df) gives them, the loop disk's own sequence number.
    void mountedLoopOnTheRealSystem()
    {
        const auto loop = MakeLoop(QStringLiteral("mounted"), {"mkfs.ext4", "-q", "-F", "-L", "loopdata"});
        QVERIFY(loop && loop->isValid());
        const QString mnt = work_.filePath(QStringLiteral("mnt"));
        const QString folder = mnt + QStringLiteral("/e");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(fixture::Run(QStringLiteral("mount"), {loop->path(), folder}));
        const auto unmount = qScopeGuard([&] { fixture::Run(QStringLiteral("umount"), {folder}); });
        QFile filler(folder + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        QVERIFY(filler.write(QByteArray(3 << 20, 'x')) == 3 << 20);
        filler.close();

        platform::SystemRoots roots;
        roots.mnt = mnt;
        platform::Volumes volumes(roots);
        TDriveList list;
        QVERIFY(GetDriveList(volumes, list));
        QVERIFY(list.contains(u'E'));
        TDriveInfo info;
        QVERIFY(GetDriveInfo(volumes, u'e', info));
        QCOMPARE(info.DriveLabel, QStringLiteral("loopdata"));
        QCOMPARE(info.DriveFileSystem, QStringLiteral("EXT4"));
        QVERIFY(!info.DriveIsUSB);
        QCOMPARE(info.DeviceNumber,
            platform::ReadAttribute(QStringLiteral("/sys/block/") + loop->name() + QStringLiteral("/diskseq"))
                .toULongLong());

        QString df;
        QVERIFY(fixture::Run(QStringLiteral("df"), {"-B1", "--output=size,avail", folder}, &df));
        const QStringList numbers = df.split(u'\n').value(1).simplified().split(u' ');
        QCOMPARE(numbers.size(), 2);
        QCOMPARE(info.TotalSpace, numbers[0].toLongLong());
        QCOMPARE(info.FreeSpace, numbers[1].toLongLong());
        QVERIFY(info.TotalSpace - info.FreeSpace >= 3 << 20);
        const std::optional<platform::PresentVolume> volume = volumes.Find(u'E');
        QVERIFY(volume);
        QCOMPARE(volume->mountPoint, folder);
        QVERIFY(volume->id == (platform::VolumeId {info.DeviceNumber, 0}));
    }

    // A volume mounted nowhere is mounted at <mnt>/<x> when a job asks for
    // its root folder; that mount is the process's own and is released
    // again, folder and all, the volume keeping its letter although a lower
    // one came free meanwhile.
    void jobMountAtTheLetterFolder()
    {
        const auto loop = MakeLoop(QStringLiteral("root"), {"mkfs.ext4", "-q", "-F", "-L", "rootme"});
        const auto other = MakeLoop(QStringLiteral("other"), {"mkfs.ext4", "-q", "-F"});
        QVERIFY(loop && loop->isValid() && other && other->isValid());
        FixtureTree tree;
        QVERIFY(AddLoopDisk(tree, QStringLiteral("sdw"), 29, *other));
        QVERIFY(AddLoopDisk(tree, QStringLiteral("sdx"), 30, *loop));
        const platform::SystemRoots roots = WithRealMounts(tree);
        platform::Volumes volumes(roots);
        platform::JobMounts mounts(roots);
        const platform::Privileges root {true, {}};
        // The other volume holds C by its mount: the job's volume has D.
        const QString otherFolder = tree.MountFolder(u'C');
        const QString folder = tree.MountFolder(u'D');
        QVERIFY(QDir().mkpath(otherFolder));
        QVERIFY(fixture::Run(QStringLiteral("mount"), {other->path(), otherFolder}));
        const auto unmount = qScopeGuard([&] {
            for (const QString& mounted : {otherFolder, folder})
                if (fixture::MountedAt(mounted))
                    fixture::Run(QStringLiteral("umount"), {mounted});
        });
        QCOMPARE(volumes.Letters(), (QList<QChar> {u'C', u'D'}));
        const std::optional<platform::PresentVolume> volume = volumes.Find(u'D');
        QVERIFY(volume);
        QVERIFY(volume->id == (platform::VolumeId {30, 0}));
        QCOMPARE(mounts.OwnerOf(volume->id), platform::MountOwner::None);

        QCOMPARE(MountForJob(volumes, mounts, volume->id, {}, root), folder);
        QVERIFY(fixture::MountedAt(folder));
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/lost+found")));
        QCOMPARE(mounts.OwnerOf(volume->id), platform::MountOwner::Process);
        // Asked again, the job gets the mount it has.
        QCOMPARE(MountForJob(volumes, mounts, volume->id, {}, root), folder);
        const QList<platform::OwnMount> own = mounts.StillMounted();
        QCOMPARE(own.size(), 1);
        QCOMPARE(own[0].letter, QChar(u'D'));
        QCOMPARE(own[0].mountPoint, folder);
        QVERIFY(own[0].madeFolder);

        QVERIFY(fixture::Run(QStringLiteral("umount"), {otherFolder}));
        tree.RemoveDisk(QStringLiteral("sdw"));
        ReleaseJobMount(volumes, mounts, volume->id, {}, root);
        QVERIFY(!fixture::MountedAt(folder));
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(mounts.OwnerOf(volume->id), platform::MountOwner::None);
        QVERIFY(mounts.StillMounted().isEmpty());
        QCOMPARE(volumes.Letters(), QList<QChar> {u'D'});
    }

    // The process's own mount of a volume whose disk is gone (a pulled
    // stick; here the made-up system loses the disk) is detached although a
    // file is still open on it, and its folder removed, so that the letter's
    // folder can be mounted again. A volume still present and in use keeps
    // its mount: the stick cannot be pulled yet.
    void releaseOfAPulledVolume_data()
    {
        QTest::addColumn<bool>("pulled");
        QTest::newRow("pulled") << true;
        QTest::newRow("present") << false;
    }
    void releaseOfAPulledVolume()
    {
        QFETCH(bool, pulled);
        const auto loop = MakeLoop(QStringLiteral("pulled"), {"mkfs.ext4", "-q", "-F"});
        QVERIFY(loop && loop->isValid());
        FixtureTree tree;
        QVERIFY(AddLoopDisk(tree, QStringLiteral("sdx"), 32, *loop));
        const platform::SystemRoots roots = WithRealMounts(tree);
        platform::Volumes volumes(roots);
        platform::JobMounts mounts(roots);
        const platform::Privileges root {true, {}};
        const platform::VolumeId volume {32, 0};
        const QString folder = MountForJob(volumes, mounts, volume, {}, root);
        const auto unmount = qScopeGuard([&] {
            if (fixture::MountedAt(folder))
                fixture::Run(QStringLiteral("umount"), {QStringLiteral("-l"), folder});
        });
        QCOMPARE(folder, tree.MountFolder(u'C'));
        QFile open(folder + QStringLiteral("/open.txt"));
        QVERIFY(open.open(QIODevice::WriteOnly));

        if (pulled)
            tree.RemoveDisk(QStringLiteral("sdx"));
        const QString error = ErrorOf([&] { ReleaseJobMount(volumes, mounts, volume, {}, root); });
        QCOMPARE(error,
            pulled ? QString() : folder + QStringLiteral(": cannot be unmounted: Device or resource busy"));
        QCOMPARE(fixture::MountedAt(folder), !pulled);
        QCOMPARE(QFileInfo::exists(folder), !pulled);
        QCOMPARE(mounts.OwnerOf(volume), pulled ? platform::MountOwner::None : platform::MountOwner::Process);
    }

    // A mount that another process released is forgotten, not released twice.
    void mountReleasedElsewhereIsForgotten()
    {
        const auto loop = MakeLoop(QStringLiteral("gone"), {"mkfs.ext4", "-q", "-F"});
        QVERIFY(loop && loop->isValid());
        FixtureTree tree;
        tree.AddDisk(QStringLiteral("sdx"), fixture::Bus::Usb, 31, kImageBytes / 512);
        QVERIFY(tree.LinkNode(QStringLiteral("sdx"), loop->path()));
        const platform::SystemRoots roots = WithRealMounts(tree);
        platform::Volumes volumes(roots);
        platform::JobMounts mounts(roots);
        const platform::VolumeId volume {31, 0};
        const QString folder = MountForJob(volumes, mounts, volume, {}, {true, {}});
        QCOMPARE(mounts.OwnerOf(volume), platform::MountOwner::Process);
        QVERIFY(fixture::Run(QStringLiteral("umount"), {folder}));
        QCOMPARE(mounts.OwnerOf(volume), platform::MountOwner::None);
        ReleaseJobMount(volumes, mounts, volume, {}, {true, {}});
        QVERIFY(mounts.StillMounted().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLoopVolumes)
#include "tst_loopvolumes.moc"
