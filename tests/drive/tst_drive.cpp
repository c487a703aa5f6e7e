/*
 * Checks the drive list, the drive record and the volume layer beneath them against made-up disks,
 * so that results depend on a FixtureTree and not on the machine's own drives. A typical test
 * builds the tree, hands its roots to a platform::Volumes, then compares what GetDriveList,
 * GetDriveInfo or Find return with what was put in. Expected values come from the fixture's
 * numbers or from a second source such as blkid or statvfs. A Volumes object remembers which
 * letter belongs to which volume between calls, so in several tests the moment of the first query
 * matters as much as the tree itself.
 */
#include "drive/uDrive.h"
#include "platform/Error.h"
#include "platform/MountOptions.h"
#include "tests/TestSupport.h"
#include "tests/drive/FixtureTree.h"

#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

using fixture::Bus;
using fixture::FixtureTree;

// Makes Bus usable as a QVariant type, which the data column in bus_data() and its QFETCH rely on.
// The macro has to stand outside any namespace, hence its place above the anonymous one.
Q_DECLARE_METATYPE(fixture::Bus)

namespace {

// 40 MiB, or 81920 sectors of 512 bytes. It is both the length of the image files behind the nodes
// and, divided by 512, the size most disks and partitions are declared with, so the two views of
// one volume agree.
constexpr qint64 kImageBytes = 40 << 20;

// The volume id blkid reads from a node, as the 32-bit serial.
quint32 BlkidSerial(const QString& node)
{
    QString uuid;
    fixture::Run(QStringLiteral("blkid"),
        {QStringLiteral("-p"), QStringLiteral("-o"), QStringLiteral("value"), QStringLiteral("-s"),
            QStringLiteral("UUID"), node},
        &uuid);
    return uuid.trimmed().remove(u'-').left(8).toUInt(nullptr, 16);
}

// Drops the success flag, so a failed read shows up as whatever list GetDriveList left. Callers
// compare the whole list, so the order of the letters counts too.
TDriveList Letters(platform::Volumes& volumes)
{
    TDriveList list;
    GetDriveList(volumes, list);
    return list;
}

// This process acts as the user nobody while the object lives.
class AsNobody {
public:
    // Only the effective ids change; -1 leaves the real and saved ones as they are, and that is
    // what allows the way back. The group has to go first: once the effective user is no longer
    // root, the process may not switch to a foreign group.
    AsNobody()
        : m_ok(setresgid(-1, 65534, -1) == 0 && setresuid(-1, 65534, -1) == 0)
    {
    }
    // The user id comes back first, since root's rights return with it. A process stuck as nobody
    // would make later tests fail for the wrong reason, so a failure here ends the whole run. This
    // also means that the object must not be created by a process that was not root to begin with.
    ~AsNobody()
    {
        if (seteuid(0) != 0 || setegid(0) != 0)
            qFatal("cannot become root again");
    }
    // False when either id could not be changed. The object still exists then, and its destructor
    // still runs, so a test has to ask before it relies on lacking rights.
    bool ok() const { return m_ok; }

private:
    bool m_ok;
};

// Compares the ten fields named here; PartitionNumber and the Disk fields take no part. FreeSpace
// must match to the byte, so the two records have to come from a volume whose usage does not
// change between the probes.
bool SameRecord(const TDriveInfo& a, const TDriveInfo& b)
{
    return a.DriveLetter == b.DriveLetter && a.DriveLabel == b.DriveLabel
        && a.DriveFileSystem == b.DriveFileSystem && a.VolumeSerialNumber == b.VolumeSerialNumber
        && a.DriveIsUSB == b.DriveIsUSB && a.RawDeviceProperties == b.RawDeviceProperties
        && a.FreeSpace == b.FreeSpace && a.TotalSpace == b.TotalSpace && a.DeviceNumber == b.DeviceNumber
        && a.SerialNumber == b.SerialNumber;
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot named like another plus "_data"
// fills the table for it and the test then runs once per row. The tests share no members: each
// builds its own tree, so they can be run singly or in another order.
class TestDrive : public QObject {
    Q_OBJECT

private slots:
    void usbStick()
    {
        FixtureTree tree;
        const QString partition = tree.AddUsbStick(QStringLiteral("sdb"), 7, QStringLiteral("MRVN_PE"));
        QVERIFY(!partition.isEmpty());
        platform::Volumes volumes(tree.roots());

        // The list starts with a letter that no drive has, to show that GetDriveList replaces the
        // contents and does not append to them.
        TDriveList list {u'Q'};
        QVERIFY(GetDriveList(volumes, list));
        QCOMPARE(list, TDriveList {u'C'});

        TDriveInfo info;
        // Asked for in lower case; the record must still carry the capital letter.
        QVERIFY(GetDriveInfo(volumes, u'c', info));
        QCOMPARE(info.DriveLetter, QChar(u'C'));
        QCOMPARE(info.DriveLabel, QStringLiteral("MRVN_PE"));
        QCOMPARE(info.DriveFileSystem, QStringLiteral("FAT32"));
        QCOMPARE(info.VolumeSerialNumber, BlkidSerial(tree.NodePath(partition)));
        QVERIFY(info.VolumeSerialNumber != 0);
        QVERIFY(info.DriveIsUSB);
        QCOMPARE(info.RawDeviceProperties, QStringLiteral("0781:5567 SanDisk Cruzer Blade"));
        QCOMPARE(info.SerialNumber, QStringLiteral("4C530001230519116372"));
        QCOMPARE(info.DeviceNumber, quint64(7));
        QCOMPARE(info.PartitionNumber, 1);
        // A volume's identity is its disk's sequence number and its partition number, here 7 and
        // 1. The record and an opened handle must lead to the same pair.
        QVERIFY(VolumeOf(info) == (platform::VolumeId {7, 1}));
        QVERIFY(volumes.Open(u'C').Id() == (platform::VolumeId {7, 1}));
        // Not mounted: the volume's size, free space unknown.
        QCOMPARE(info.TotalSpace, kImageBytes);
        QCOMPARE(info.FreeSpace, qint64(-1));
        // The whole disk: its node and size, and without a SCSI identity the
        // USB device's names.
        QCOMPARE(info.DiskDevice, tree.NodePath(QStringLiteral("sdb")));
        // The disk is 1 MiB (2048 sectors) larger than its partition: 41943040 + 1048576 =
        // 42991616 bytes. A probe that mixed up the two sizes would fail either here or at
        // TotalSpace.
        QCOMPARE(info.DiskSize, kImageBytes + (1 << 20));
        QCOMPARE(info.DiskVendor, QStringLiteral("SanDisk"));
        QCOMPARE(info.DiskModel, QStringLiteral("Cruzer Blade"));

        // The disk's own vendor and model win when it has them.
        const QString device = tree.roots().sys + QStringLiteral("/block/sdb/device/");
        WriteFile(device + QStringLiteral("vendor"), "Kingston\n");
        WriteFile(device + QStringLiteral("model"), "DataTraveler 3.0\n");
        // The same Volumes object and the same record are used again, so the new names can only
        // appear if vendor and model are read afresh on each call. The files end in a newline, as
        // in sysfs, and the record must not contain it.
        QVERIFY(GetDriveInfo(volumes, u'C', info));
        QCOMPARE(info.DiskVendor, QStringLiteral("Kingston"));
        QCOMPARE(info.DiskModel, QStringLiteral("DataTraveler 3.0"));
        QVERIFY(!info.DiskIsFixed);

        // A disk whose medium is not removable is a hard disk or SSD.
        WriteFile(tree.roots().sys + QStringLiteral("/block/sdb/removable"), "0\n");
        QVERIFY(GetDriveInfo(volumes, u'C', info));
        QVERIFY(info.DiskIsFixed);
    }

    // A volume without a file system (left by an interrupted format, or a new
    // card) is probed as blank so that it can be listed and formatted.
    void blankVolume_data()
    {
        QTest::addColumn<bool>("partitioned");
        QTest::newRow("partition") << true;
        QTest::newRow("whole disk") << false;
    }
    void blankVolume()
    {
        QFETCH(bool, partitioned);
        FixtureTree tree;
        if (partitioned) {
            // Starts from a formatted stick labelled OLD and then makes its partition's node anew.
            // Should the old file system survive that step, the label check below would see OLD in
            // place of NO_LABEL.
            QVERIFY(!tree.AddUsbStick(QStringLiteral("sdd"), 4, QStringLiteral("OLD")).isEmpty());
            QVERIFY(tree.MakeNode(QStringLiteral("sdd1"), kImageBytes));
        } else {
            // No partition is added, so the disk itself is the volume and the record is expected
            // to give partition number 0.
            tree.AddDisk(QStringLiteral("sdd"), Bus::Usb, 4, kImageBytes / 512);
            QVERIFY(tree.MakeNode(QStringLiteral("sdd"), kImageBytes));
        }
        platform::Volumes volumes(tree.roots());
        TDriveInfo info;
        QVERIFY(GetDriveInfo(volumes, u'C', info));
        QCOMPARE(info.DriveLabel, QStringLiteral("NO_LABEL"));
        // Blank counts as a successful probe: the call returns true, with an empty file system
        // name and serial 0, while size and disk number are still filled in from the disk.
        QCOMPARE(info.DriveFileSystem, QString());
        QCOMPARE(info.VolumeSerialNumber, 0u);
        QVERIFY(info.DriveIsUSB);
        QCOMPARE(info.DeviceNumber, quint64(4));
        QCOMPARE(info.PartitionNumber, partitioned ? 1 : 0);
        QCOMPARE(info.TotalSpace, kImageBytes);
    }

    // Once a volume has a mount point, its sizes come from the file system found there and no
    // longer from the partition, so the expected total is asked of statvfs on the same folder and
    // is not kImageBytes.
    void mountedStickReportsFileSystemSpace()
    {
        FixtureTree tree;
        QTemporaryDir root;
        QVERIFY(!tree.AddUsbStick(QStringLiteral("sdb"), 3, {}, root.path()).isEmpty());
        platform::Volumes volumes(tree.roots());

        TDriveInfo info;
        QVERIFY(GetDriveInfo(volumes, u'C', info));
        QCOMPARE(info.DriveLabel, QStringLiteral("NO_LABEL"));
        struct statvfs fs { };
        QCOMPARE(statvfs(QFile::encodeName(root.path()).constData(), &fs), 0);
        QCOMPARE(info.TotalSpace, qint64(fs.f_blocks * fs.f_frsize));
        // Other processes may write to that file system between the two calls, so free space is
        // only checked to lie within range, not against an exact number.
        QVERIFY(info.FreeSpace > 0 && info.FreeSpace <= info.TotalSpace);
        const std::optional<platform::PresentVolume> volume = volumes.Find(u'c');
        QVERIFY(volume);
        QCOMPARE(volume->mountPoint, root.path());
    }

    void bus_data()
    {
        QTest::addColumn<Bus>("bus");
        QTest::addColumn<QString>("disk");
        QTest::addColumn<bool>("usb");
        QTest::newRow("usb hard disk") << Bus::Usb << "sdc" << true;
        QTest::newRow("sata") << Bus::Sata << "sda" << false;
        QTest::newRow("nvme") << Bus::Nvme << "nvme0n1" << false;
        // A loop device gets a letter here because it has a size and a backing file; the empty
        // loop0 in noVolumesGivesFalse() gets none.
        QTest::newRow("loop with a backing file") << Bus::Virtual << "loop3" << false;
    }
    void bus()
    {
        QFETCH(Bus, bus);
        QFETCH(QString, disk);
        QFETCH(bool, usb);
        FixtureTree tree;
        tree.AddDisk(disk, bus, 12, kImageBytes / 512, {}, QStringLiteral("/var/tmp/disk.img"));
        // The name is taken from the return value because the kernel's scheme depends on the disk:
        // sda gives sda1, but a name that ends in a digit gets a p in between, as nvme0n1p1.
        const QString partition = tree.AddPartition(disk, 1, kImageBytes / 512);
        QVERIFY(tree.MakeNode(partition, kImageBytes));
        QVERIFY(
            tree.Format(partition, {QStringLiteral("mkfs.fat"), QStringLiteral("-F"), QStringLiteral("32")}));
        platform::Volumes volumes(tree.roots());

        TDriveInfo info;
        QVERIFY(GetDriveInfo(volumes, u'C', info));
        QCOMPARE(info.DriveIsUSB, usb);
        QCOMPARE(info.DeviceNumber, quint64(12));
        // The raw properties hold the USB ids and names, so they must be filled exactly when the
        // disk is on USB and empty for the other buses.
        QCOMPARE(info.RawDeviceProperties.isEmpty(), !usb);
    }

    // Every failing step gives false; the letter still exists.
    void probeFails_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("card reader slot without medium") << "no medium";
        QTest::newRow("disk without sequence number") << "no diskseq";
        QTest::newRow("node gone after the list was read") << "node gone";
        QTest::newRow("disk gone after the list was read") << "disk gone";
    }
    void probeFails()
    {
        QFETCH(QString, situation);
        FixtureTree tree;
        if (situation == u"no medium") {
            // Zero sectors stand for a slot without a card. The disk still receives a letter
            // below, and only the probe fails.
            tree.AddDisk(QStringLiteral("sdd"), Bus::Usb, 4, 0);
        } else {
            QVERIFY(!tree.AddUsbStick(QStringLiteral("sdd"), 4, QStringLiteral("X")).isEmpty());
            if (situation == u"no diskseq")
                QVERIFY(QFile::remove(tree.roots().sys + QStringLiteral("/block/sdd/diskseq")));
        }
        platform::Volumes volumes(tree.roots());
        // Reading the list first is essential to the "gone" rows: it binds C while the stick is
        // whole, so that the removal afterwards hits a volume that is already known.
        QCOMPARE(Letters(volumes), TDriveList {u'C'});
        if (situation == u"node gone")
            QVERIFY(tree.RemoveNode(QStringLiteral("sdd1")));
        if (situation == u"disk gone")
            tree.RemoveDisk(QStringLiteral("sdd"));
        TDriveInfo info;
        QVERIFY(!GetDriveInfo(volumes, u'C', info));
    }

    // The disk goes away while a probe holds the volume open.
    void diskVanishesMidProbe()
    {
        FixtureTree tree;
        QVERIFY(!tree.AddUsbStick(QStringLiteral("sdb"), 5, QStringLiteral("GONE")).isEmpty());
        platform::Volumes volumes(tree.roots());
        const platform::VolumeHandle volume = volumes.Open(u'C');
        QCOMPARE(volume.Information().label, QStringLiteral("GONE"));
        tree.RemoveDisk(QStringLiteral("sdb"));
        QVERIFY_THROWS_EXCEPTION(platform::Error, volume.Storage());
        QVERIFY_THROWS_EXCEPTION(platform::Error, volume.DiskNumber());
        QVERIFY_THROWS_EXCEPTION(platform::Error, volume.TotalSpace());
    }

    // The rows sit at the edges of the A to Z test: '[' is the character right after 'Z', the
    // accented e is a letter to Unicode but no drive letter, and a default QChar is the null
    // character.
    void invalidLetterLeavesRecord_data()
    {
        QTest::addColumn<QChar>("letter");
        QTest::newRow("digit") << QChar(u'1');
        QTest::newRow("nul") << QChar();
        QTest::newRow("accented") << QChar(u'\u00e9');
        QTest::newRow("bracket after Z") << QChar(u'[');
    }
    void invalidLetterLeavesRecord()
    {
        QFETCH(QChar, letter);
        FixtureTree tree;
        QVERIFY(!tree.AddUsbStick(QStringLiteral("sdb"), 1, QStringLiteral("KEEP")).isEmpty());
        platform::Volumes volumes(tree.roots());
        // The record is filled with values that the stick in the tree does not have, so that even
        // a partial write by the failing call would show. A drive does exist at C, which leaves
        // the letter as the sole reason for failure.
        TDriveInfo info;
        info.DriveLetter = u'K';
        info.DriveLabel = QStringLiteral("old");
        info.DeviceNumber = 99;
        QVERIFY(!GetDriveInfo(volumes, letter, info));
        QCOMPARE(info.DriveLetter, QChar(u'K'));
        QCOMPARE(info.DriveLabel, QStringLiteral("old"));
        QCOMPARE(info.DeviceNumber, quint64(99));
        // A valid letter with no drive behind it fails too.
        QVERIFY(!GetDriveInfo(volumes, u'd', info));
        // In these trees free letters are handed out from C on, so A stays empty even though it is
        // a valid letter.
        QVERIFY(!GetDriveInfo(volumes, u'A', info));
    }

    void noVolumesGivesFalse()
    {
        FixtureTree tree;
        // RAM disks and compressed RAM disks are left out for what they are, not for lack of size:
        // 8192 sectors are 4 MiB. The loop device is left out with size 0, as it has nothing
        // attached.
        tree.AddDisk(QStringLiteral("ram0"), Bus::Virtual, 1, 8192);
        tree.AddDisk(QStringLiteral("zram0"), Bus::Virtual, 2, 8192);
        tree.AddDisk(QStringLiteral("loop0"), Bus::Virtual, 3, 0);
        platform::Volumes volumes(tree.roots());
        TDriveList list {u'C'};
        QVERIFY(!GetDriveList(volumes, list));
        QVERIFY(list.isEmpty());

        // With a system folder that does not exist, the call must return false and clear the list,
        // just as with no volumes, and must not let an exception through to the caller.
        platform::Volumes missing(
            platform::SystemRoots {tree.path() + QStringLiteral("/nothing"), {}, {}, {}});
        list = {u'C'};
        QVERIFY(!GetDriveList(missing, list));
        QVERIFY(list.isEmpty());
    }

    // A SATA disk (C, D), a USB disk with two volumes and another USB stick
    // mounted at <mnt>/f: the two-volume disk gets E and G around F.
    void twoVolumesAroundAnotherDisk()
    {
        FixtureTree tree;
        tree.AddDisk(QStringLiteral("sda"), Bus::Sata, 1, 1 << 20);
        tree.AddPartition(QStringLiteral("sda"), 1, 1 << 19);
        tree.AddPartition(QStringLiteral("sda"), 2, 1 << 19);
        // Room for both partitions plus 2048 sectors: 2 * 81920 + 2048 = 165888.
        tree.AddDisk(QStringLiteral("sdb"), Bus::Usb, 2, 2 * kImageBytes / 512 + 2048);
        // Partition 2 is added before partition 1, so the letters can only come out right if they
        // follow the partition numbers and not the order in which the entries were made. Each
        // volume is labelled with its own name in capitals, which the checks on E and G use to
        // tell them apart.
        for (int number : {2, 1}) {
            const QString partition = tree.AddPartition(QStringLiteral("sdb"), number, kImageBytes / 512);
            QVERIFY(tree.MakeNode(partition, kImageBytes));
            QVERIFY(tree.Format(partition,
                {QStringLiteral("mkfs.fat"), QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-n"),
                    partition.toUpper()}));
        }
        QVERIFY(!tree.AddUsbStick(QStringLiteral("sdc"), 3, QStringLiteral("OTHER"), tree.MountFolder(u'F'))
                     .isEmpty());
        platform::Volumes volumes(tree.roots());
        // F is taken by the stick's mount folder before free letters are handed out. sda1 and sda2
        // get C and D, sdb1 gets E, and sdb2 has to skip F and take G.
        QCOMPARE(Letters(volumes), (TDriveList {u'C', u'D', u'E', u'F', u'G'}));

        TDriveInfo e, f, g;
        QVERIFY(GetDriveInfo(volumes, u'E', e));
        QVERIFY(GetDriveInfo(volumes, u'F', f));
        QVERIFY(GetDriveInfo(volumes, u'G', g));
        QCOMPARE(e.DriveLabel, QStringLiteral("SDB1"));
        QCOMPARE(g.DriveLabel, QStringLiteral("SDB2"));
        QCOMPARE(f.DriveLabel, QStringLiteral("OTHER"));
        QCOMPARE(e.DeviceNumber, g.DeviceNumber);
        QVERIFY(e.DeviceNumber != f.DeviceNumber);
        QVERIFY(e.VolumeSerialNumber != g.VolumeSerialNumber);
    }

    void lettersStayWithTheirVolumes()
    {
        FixtureTree tree;
        QVERIFY(!tree.AddUsbStick(QStringLiteral("sdb"), 1, QStringLiteral("ONE")).isEmpty());
        QVERIFY(!tree.AddUsbStick(QStringLiteral("sdc"), 2, QStringLiteral("TWO")).isEmpty());
        platform::Volumes volumes(tree.roots());
        QCOMPARE(Letters(volumes), (TDriveList {u'C', u'D'}));
        // A second reading with no change in between must give the same letters and must not hand
        // out new ones.
        QCOMPARE(Letters(volumes), (TDriveList {u'C', u'D'}));

        // sdb goes: C stays reserved, a newcomer gets E.
        tree.RemoveDisk(QStringLiteral("sdb"));
        QVERIFY(!tree.AddUsbStick(QStringLiteral("sdd"), 3, QStringLiteral("THREE")).isEmpty());
        QCOMPARE(Letters(volumes), (TDriveList {u'D', u'E'}));
        TDriveInfo info;
        QVERIFY(!GetDriveInfo(volumes, u'C', info));

        // sdb returns (a new disk sequence number, the same kernel name): C again.
        QVERIFY(!tree.AddUsbStick(QStringLiteral("sdb"), 4, QStringLiteral("BACK")).isEmpty());
        QCOMPARE(Letters(volumes), (TDriveList {u'C', u'D', u'E'}));
        QVERIFY(GetDriveInfo(volumes, u'C', info));
        QCOMPARE(info.DriveLabel, QStringLiteral("BACK"));
        QCOMPARE(info.DeviceNumber, quint64(4));

        // A fresh layer (a new run of the program) binds in disk order.
        platform::Volumes fresh(tree.roots());
        QCOMPARE(Letters(fresh), (TDriveList {u'C', u'D', u'E'}));
        QVERIFY(GetDriveInfo(fresh, u'C', info));
        QCOMPARE(info.DriveLabel, QStringLiteral("TWO"));
    }

    void snapshotReadsTheSystemOnce()
    {
        FixtureTree tree;
        QVERIFY(!tree.AddUsbStick(QStringLiteral("sdb"), 1, QStringLiteral("ONE")).isEmpty());
        platform::Volumes volumes(tree.roots());
        {
            // The snapshot holds only as long as this block. sdc is plugged in after it was taken
            // and so must stay out of the list until the block ends.
            const platform::Volumes::Snapshot snapshot(volumes);
            QVERIFY(!tree.AddUsbStick(QStringLiteral("sdc"), 2, QStringLiteral("TWO")).isEmpty());
            // The list is the one read when the snapshot was made ...
            QCOMPARE(Letters(volumes), (TDriveList {u'C'}));
            // ... while the drives themselves are still probed afresh.
            tree.RemoveDisk(QStringLiteral("sdb"));
            TDriveInfo info;
            QVERIFY(!GetDriveInfo(volumes, u'C', info));
        }
        // Now the system is read again: sdb is gone but C remains reserved for it, so sdc gets D.
        QCOMPARE(Letters(volumes), (TDriveList {u'D'}));

        // A system that cannot be read gives no snapshot: each query fails alone.
        platform::SystemRoots broken = tree.roots();
        broken.sys += QStringLiteral("/missing");
        platform::Volumes unreadable(broken);
        // Making the snapshot must not throw when the system cannot be read; the failure shows up
        // as false from the query that follows.
        const platform::Volumes::Snapshot snapshot(unreadable);
        TDriveList letters;
        QVERIFY(!GetDriveList(unreadable, letters));
    }

    void mountAtLetterFolderWins()
    {
        FixtureTree tree;
        QVERIFY(!tree.AddUsbStick(QStringLiteral("sdb"), 1, QStringLiteral("FIRST")).isEmpty());
        platform::Volumes volumes(tree.roots());
        // This reading binds C to FIRST, so that the mount below has to take the letter from a
        // volume that already holds it.
        QCOMPARE(Letters(volumes), TDriveList {u'C'});

        // Another volume mounted at <mnt>/c takes C; sdb1 moves to D.
        QVERIFY(!tree.AddUsbStick(QStringLiteral("sdc"), 2, QStringLiteral("SECOND"), tree.MountFolder(u'C'))
                     .isEmpty());
        QCOMPARE(Letters(volumes), (TDriveList {u'C', u'D'}));
        TDriveInfo info;
        QVERIFY(GetDriveInfo(volumes, u'C', info));
        QCOMPARE(info.DriveLabel, QStringLiteral("SECOND"));
        QVERIFY(GetDriveInfo(volumes, u'D', info));
        QCOMPARE(info.DriveLabel, QStringLiteral("FIRST"));

        // sdb1 mounted at <mnt>/x gives up D: the next newcomer gets it.
        tree.Mount(QStringLiteral("sdb1"), tree.MountFolder(u'X'));
        QVERIFY(!tree.AddUsbStick(QStringLiteral("sdd"), 3, QStringLiteral("THIRD")).isEmpty());
        QCOMPARE(Letters(volumes), (TDriveList {u'C', u'D', u'X'}));
        QVERIFY(GetDriveInfo(volumes, u'X', info));
        QCOMPARE(info.DriveLabel, QStringLiteral("FIRST"));
        // If Find came back empty, value_or supplies a blank volume and the comparison fails with
        // a readable message, where dereferencing an empty optional would be undefined.
        QCOMPARE(volumes.Find(u'x').value_or(platform::PresentVolume {}).mountPoint, tree.MountFolder(u'X'));
        QVERIFY(GetDriveInfo(volumes, u'D', info));
        QCOMPARE(info.DriveLabel, QStringLiteral("THIRD"));
    }

    void labels_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("fileSystem");
        const QString fat = QStringLiteral("mkfs.fat");
        const QString ext4 = QStringLiteral("mkfs.ext4");
        const QString exfat = QStringLiteral("mkfs.exfat");
        // A label made of blanks only counts as no label. Further down, blanks and tabs in front
        // of a label are dropped while one inside it is kept, and FAT16 is reported as plain "FAT"
        // while FAT32 keeps its number.
        QTest::newRow("fat32 blanks only") << QStringList {fat, "-F", "32", "-n", "   "} << "NO_LABEL"
                                           << "FAT32";
        QTest::newRow("fat16 inner blank") << QStringList {fat, "-F", "16", "-n", "MY DISK"} << "MY DISK"
                                           << "FAT";
        QTest::newRow("ext4 leading blank and tab")
            << QStringList {ext4, "-q", "-F", "-L", " \tlead x"} << "lead x"
            << "EXT4";
        QTest::newRow("ext4 non-ascii") << QStringList {ext4, "-q", "-F", "-L", "Grüße"} << "Grüße"
                                        << "EXT4";
        QTest::newRow("exfat non-ascii") << QStringList {exfat, "-L", "Ünï Stick"} << "Ünï Stick"
                                         << "exFAT";
    }
    void labels()
    {
        QFETCH(QStringList, command);
        QFETCH(QString, label);
        QFETCH(QString, fileSystem);
        // The folders are given explicitly because the sbin ones are often not in an ordinary
        // user's PATH. QSKIP leaves out just the current row, so the other formatters are still
        // tested.
        if (QStandardPaths::findExecutable(command.front(), {"/usr/sbin", "/sbin", "/usr/bin"}).isEmpty())
            QSKIP("this formatter is not installed");
        FixtureTree tree;
        tree.AddDisk(QStringLiteral("sdb"), Bus::Usb, 1, kImageBytes / 512);
        QVERIFY(tree.MakeNode(QStringLiteral("sdb"), kImageBytes));
        QVERIFY(tree.Format(QStringLiteral("sdb"), command));
        platform::Volumes volumes(tree.roots());
        TDriveInfo info;
        QVERIFY(GetDriveInfo(volumes, u'C', info));
        QCOMPARE(info.DriveLabel, label);
        QCOMPARE(info.DriveFileSystem, fileSystem);
        QCOMPARE(info.VolumeSerialNumber, BlkidSerial(tree.NodePath(QStringLiteral("sdb"))));
    }

    // A user may not open the devices: udev's database gives what the probe
    // of the device gives root, and the record is the same.
    void withoutRightsAsWithThem_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("mounted");
        QTest::addColumn<bool>("udevEntry");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<quint64>("sectors"); // the volume's size in sysfs
        const QString fat = QStringLiteral("mkfs.fat");
        QTest::newRow("fat32, a blank in the label") << QStringList {fat, "-F", "32", "-n", "MY STICK"}
                                                     << false << true << true << quint64(kImageBytes / 512);
        QTest::newRow("fat32 mounted") << QStringList {fat, "-F", "32", "-n", "MOUNTED"} << true << true
                                       << true << quint64(kImageBytes / 512);
        QTest::newRow("fat16 without label")
            << QStringList {fat, "-F", "16"} << false << true << true << quint64(kImageBytes / 512);
        QTest::newRow("exfat non-ascii") << QStringList {"mkfs.exfat", "-L", "Ünï Stick"} << false << true
                                         << true << quint64(kImageBytes / 512);
        QTest::newRow("blank") << QStringList() << false << true << true << quint64(kImageBytes / 512);
        // The size of an empty card reader slot: root's open would say "no medium".
        QTest::newRow("no medium") << QStringList() << false << true << false << quint64(0);
        // Neither the device nor a udev entry can be read here, so there is no source for label
        // and type. The call must return false and not report the volume as blank.
        QTest::newRow("not known to udev")
            << QStringList {fat, "-F", "32"} << false << false << false << quint64(kImageBytes / 512);
    }
    void withoutRightsAsWithThem()
    {
        QFETCH(QStringList, command);
        QFETCH(bool, mounted);
        QFETCH(bool, udevEntry);
        QFETCH(bool, listed);
        QFETCH(quint64, sectors);
        if (geteuid() != 0)
            QSKIP("taking the rights away needs root");
        if (!command.isEmpty()
            && QStandardPaths::findExecutable(command.front(), {"/usr/sbin", "/sbin", "/usr/bin"}).isEmpty())
            QSKIP("this formatter is not installed");
        FixtureTree tree;
        QTemporaryDir root;
        tree.AddDisk(QStringLiteral("sdb"), Bus::Usb, 5, kImageBytes / 512 + 2048);
        const QString partition = tree.AddPartition(QStringLiteral("sdb"), 1, sectors);
        QVERIFY(tree.MakeNode(partition, kImageBytes));
        if (!command.isEmpty())
            QVERIFY(tree.Format(partition, command));
        if (mounted) {
            // A tmpfs of its own has no other users, so its free space stays the same between the
            // two probes and SameRecord can compare it exactly.
            QVERIFY(fixture::Run(QStringLiteral("mount"), {"-t", "tmpfs", "tmpfs", root.path()}));
            tree.Mount(partition, root.path());
        }
        // A failing QVERIFY returns from the function at once, so the unmount hangs on a guard.
        // Being declared after the temporary folder, the guard runs before that folder is deleted;
        // the other way round the folder would still be a busy mount point.
        const auto unmount = qScopeGuard([&] {
            if (mounted)
                fixture::Run(QStringLiteral("umount"), {root.path()});
        });
        // Written after the formatting, so that the entry can describe the file system that is
        // really on the node.
        if (udevEntry)
            QVERIFY(tree.WriteUdevData(partition));
        // Every user may read the tree; only root may open the device.
        QVERIFY(QFile::setPermissions(tree.path(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        QVERIFY(QFile::setPermissions(tree.NodePath(partition), QFile::ReadOwner | QFile::WriteOwner));

        platform::Volumes volumes(tree.roots());
        TDriveInfo withRights;
        QVERIFY(GetDriveInfo(volumes, u'C', withRights));
        TDriveInfo withoutRights;
        // Lives outside the block so that the result is judged after root's rights are back.
        bool probedWithout = false;
        {
            const AsNobody nobody;
            QVERIFY(nobody.ok());
            // Proves that the node really is closed to this user. Otherwise the probe could read
            // the device directly and the test would pass without touching the udev path.
            QVERIFY(!QFile(tree.NodePath(partition)).open(QIODevice::ReadOnly));
            probedWithout = GetDriveInfo(volumes, u'C', withoutRights);
        }
        QCOMPARE(probedWithout, listed);
        // In rows that are not listed the second record has no defined contents to compare. On a
        // mismatch the message shows label and serial from both probes, the serials in hex as
        // blkid prints them.
        if (listed)
            QVERIFY2(SameRecord(withRights, withoutRights),
                qPrintable(withRights.DriveLabel + u'|' + withoutRights.DriveLabel + u'|'
                    + QString::number(withRights.VolumeSerialNumber, 16) + u'|'
                    + QString::number(withoutRights.VolumeSerialNumber, 16) + u'|'
                    + withoutRights.DriveFileSystem));
    }

    // Sizes past 32 bits of sectors and 2 TiB of bytes come through whole.
    void sizeOverTwoTebibytes()
    {
        FixtureTree tree;
        // 6 TiB / 512 + 7 = 12884901895 sectors. The first part is exactly 3 * 2^32, so a cut to
        // 32 bits would leave just 7, and the byte count of 6597069770240 would shrink to 3584.
        // The disk number 2^40 + 3 would likewise become 3.
        constexpr quint64 sectors = (quint64(6) << 40) / 512 + 7;
        tree.AddDisk(QStringLiteral("sdb"), Bus::Usb, (quint64(1) << 40) + 3, sectors);
        // The image stays at 40 MiB; the large size exists only in the disk's entry, which is
        // where the expected total must come from.
        QVERIFY(tree.MakeNode(QStringLiteral("sdb"), kImageBytes));
        QVERIFY(tree.Format(
            QStringLiteral("sdb"), {QStringLiteral("mkfs.fat"), QStringLiteral("-F"), QStringLiteral("32")}));
        platform::Volumes volumes(tree.roots());
        TDriveInfo info;
        QVERIFY(GetDriveInfo(volumes, u'C', info));
        QCOMPARE(info.TotalSpace, qint64(sectors * 512));
        QCOMPARE(info.DeviceNumber, (quint64(1) << 40) + 3);
    }

    // The copy worker looks its volume up from its own thread while the window probes.
    void callsFromSeveralThreads()
    {
        FixtureTree tree;
        QTemporaryDir root;
        QVERIFY(!tree.AddUsbStick(QStringLiteral("sdb"), 1, QStringLiteral("A"), root.path()).isEmpty());
        QVERIFY(!tree.AddUsbStick(QStringLiteral("sdc"), 2, QStringLiteral("B")).isEmpty());
        // Not queried before the threads start, so the first binding of the letters also happens
        // under contention. The threads use this object, the counter and the folder by reference,
        // so all three must outlive them.
        platform::Volumes volumes(tree.roots());
        // A failing QCOMPARE in a worker would only leave the lambda, so the workers count
        // mismatches and the test's own thread judges the sum at the end.
        std::atomic<int> mismatches = 0;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back(QThread::create([&] {
                for (int i = 0; i < 25; ++i) {
                    TDriveInfo info;
                    // Each of the 4 * 25 rounds mixes the list, a full probe and a lookup, and all
                    // of them must agree: A is mounted and holds C, B holds D.
                    if (Letters(volumes) != TDriveList {u'C', u'D'} || !GetDriveInfo(volumes, u'D', info)
                        || info.DriveLabel != u"B"
                        || volumes.Find(u'C').value_or(platform::PresentVolume {}).mountPoint != root.path())
                        ++mismatches;
                }
            }));
            threads.back()->start();
        }
        bool finished = true;
        for (const auto& thread : threads)
            finished = thread->wait(60000) && finished;
        QVERIFY(finished);
        QCOMPARE(mismatches.load(), 0);
    }

    void mountErrorsNameDeviceAndReason()
    {
        FixtureTree tree;
        tree.AddDisk(QStringLiteral("sdb"), Bus::Usb, 1, kImageBytes / 512);
        QVERIFY(tree.MakeNode(QStringLiteral("sdb"), kImageBytes));
        const QString node = tree.NodePath(QStringLiteral("sdb"));
        QCOMPARE(ErrorOf([&] { platform::MountVolume(node, tree.MountFolder(u'C')); }),
            node + QStringLiteral(": no file system recognised"));
        // A failed mount must not leave the letter's folder behind.
        QVERIFY(!QFileInfo::exists(tree.MountFolder(u'C')));
        QCOMPARE(ErrorOf([&] { platform::MountVolume(node + QStringLiteral("x"), tree.MountFolder(u'C')); }),
            node + QStringLiteral("x: No such file or directory"));
        // The tree's folder is no mount point. Only the start of the message is compared, since
        // the reason after it comes from the system and may differ with the rights of the user
        // running the test.
        QVERIFY(ErrorOf([&] {
            platform::UnmountVolume(tree.path(), false);
        }).startsWith(tree.path() + QStringLiteral(": cannot be unmounted: ")));
        QVERIFY(QFileInfo::exists(tree.path()));
        platform::Volumes volumes(tree.roots());
        QCOMPARE(ErrorOf([&] { volumes.Open(u'q'); }), QStringLiteral("No volume has the drive letter Q:"));
    }

    // A SATA disk with two partitions (C, D), a USB stick mounted at
    // <mnt>/f, a card without partitions (E) and a card's partition mounted
    // by the desktop (G): each found by its letter and by its disk and
    // partition, as one volume.
    void findByLetterAndId_data()
    {
        QTest::addColumn<QChar>("letter");
        QTest::addColumn<quint64>("disk");
        QTest::addColumn<int>("partition");
        QTest::addColumn<QString>("name"); // empty: no volume
        QTest::addColumn<QString>("mountPoint"); // "<mnt>" stands for the letter's folder
        QTest::newRow("first partition") << QChar(u'C') << quint64(1) << 1 << "sda1" << QString();
        QTest::newRow("second partition, lower case")
            << QChar(u'd') << quint64(1) << 2 << "sda2" << QString();
        QTest::newRow("whole disk") << QChar(u'E') << quint64(6) << 0 << "mmcblk1" << QString();
        QTest::newRow("mounted at its letter") << QChar(u'F') << quint64(5) << 1 << "sdb1"
                                               << "<mnt>";
        QTest::newRow("mounted by the desktop") << QChar(u'G') << quint64(9) << 1 << "mmcblk0p1"
                                                << "/media/user/CARD";
        // The lookup by id has to fail for different reasons in these last rows: disk 5 exists but
        // has no partition 2, disk 1 has partitions and so is no volume by itself, and 0 is not
        // accepted as a disk number.
        QTest::newRow("letter of none") << QChar(u'H') << quint64(5) << 2 << QString() << QString();
        QTest::newRow("a disk's partitions are no whole disk")
            << QChar(u'Z') << quint64(1) << 0 << QString() << QString();
        QTest::newRow("no sequence number") << QChar(u'B') << quint64(0) << 0 << QString() << QString();
    }
    void findByLetterAndId()
    {
        QFETCH(QChar, letter);
        QFETCH(quint64, disk);
        QFETCH(int, partition);
        QFETCH(QString, name);
        QFETCH(QString, mountPoint);
        FixtureTree tree;
        tree.AddDisk(QStringLiteral("sda"), Bus::Sata, 1, 1 << 20);
        tree.AddPartition(QStringLiteral("sda"), 2, 1 << 19);
        tree.AddPartition(QStringLiteral("sda"), 1, 1 << 19);
        tree.AddDisk(QStringLiteral("sdb"), Bus::Usb, 5, 1 << 20);
        tree.AddPartition(QStringLiteral("sdb"), 1, 1 << 19);
        tree.Mount(QStringLiteral("sdb1"), tree.MountFolder(u'F'));
        tree.AddDisk(QStringLiteral("mmcblk1"), Bus::Usb, 6, 1 << 20);
        // mmcblk0 gets the higher sequence number, 9 against 6. Letters follow these numbers, so
        // mmcblk1 takes E and mmcblk0p1 takes G, although by name it would be the other way round.
        tree.AddDisk(QStringLiteral("mmcblk0"), Bus::Usb, 9, 1 << 20);
        tree.AddPartition(QStringLiteral("mmcblk0"), 1, 1 << 19);
        tree.Mount(QStringLiteral("mmcblk0p1"), QStringLiteral("/media/user/CARD"));
        platform::Volumes volumes(tree.roots());
        // Besides checking the letters, this binds them before the lookups. No nodes are made in
        // this test, so listing and finding have to work without opening a device.
        QCOMPARE(Letters(volumes), (TDriveList {u'C', u'D', u'E', u'F', u'G'}));

        const std::optional<platform::PresentVolume> byLetter = volumes.Find(letter);
        const std::optional<platform::PresentVolume> byId
            = volumes.Find(platform::VolumeId {disk, partition});
        QCOMPARE(byLetter.has_value(), !name.isEmpty());
        QCOMPARE(byId.has_value(), !name.isEmpty());
        // Both lookups are empty in these rows, and the loop below would dereference them.
        if (name.isEmpty())
            return;
        for (const platform::PresentVolume& volume : {*byLetter, *byId}) {
            QVERIFY(volume.id == (platform::VolumeId {disk, partition}));
            QCOMPARE(volume.letter, letter.toUpper());
            QCOMPARE(volume.name, name);
            QCOMPARE(volume.devicePath, tree.NodePath(name));
            QCOMPARE(volume.letterFolder, tree.MountFolder(letter.toUpper()));
            // The placeholder is resolved here because the tree's path is not known when the rows
            // are written. The letter's folder itself is checked for each volume found, mounted
            // there or not.
            QCOMPARE(volume.mountPoint, mountPoint == u"<mnt>" ? volume.letterFolder : mountPoint);
        }
    }

    // Unmounted from its letter's folder, a volume keeps the letter the
    // user saw when it is told to, though a lower one came free meanwhile.
    void unmountedVolumeKeepsItsLetter_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::addColumn<QChar>("letter");
        QTest::newRow("kept") << true << QChar(u'D');
        QTest::newRow("not kept: the first free letter") << false << QChar(u'C');
    }
    void unmountedVolumeKeepsItsLetter()
    {
        QFETCH(bool, keep);
        QFETCH(QChar, letter);
        FixtureTree tree;
        QVERIFY(!tree.AddUsbStick(QStringLiteral("sdb"), 1, QStringLiteral("ONE"), tree.MountFolder(u'C'))
                     .isEmpty());
        const QString stick
            = tree.AddUsbStick(QStringLiteral("sdc"), 2, QStringLiteral("TWO"), tree.MountFolder(u'D'));
        QVERIFY(!stick.isEmpty());
        platform::Volumes volumes(tree.roots());
        // Must come before the removal and the unmount: it records the volume together with the
        // letter D, and KeepLetter is later given exactly this record.
        const std::optional<platform::PresentVolume> volume = volumes.Find(u'D');
        QVERIFY(volume);
        QCOMPARE(volume->name, stick);

        tree.RemoveDisk(QStringLiteral("sdb"));
        tree.Unmount(stick);
        // Has to be called before the next reading of the list, because that reading hands out the
        // letters. C is free by then, as sdb held it only through its mount folder, so without the
        // call the stick moves from D to C.
        if (keep)
            volumes.KeepLetter(*volume);
        QCOMPARE(Letters(volumes), TDriveList {letter});
        QCOMPARE(volumes.Find(letter).value_or(platform::PresentVolume {}).name, stick);
        // The id still finds the volume after the unmount, as disk and partition have not changed;
        // only the letter depends on the row.
        QCOMPARE(volumes.Find(volume->id).value_or(platform::PresentVolume {}).letter, letter);
    }
};

// Supplies a main() with a core application and no GUI, so the tests need no display. The moc
// output is included below it because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestDrive)
#include "tst_drive.moc"
