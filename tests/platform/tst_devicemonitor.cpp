/*
 * Checks how udev's record of a block device becomes a file system signature, which kernel events
 * count as a change to USB volumes, and that mounts reach the event loop. The parser and the event
 * filter are fed from table rows: a slot ending in _data fills the rows, and the slot of the same
 * name runs once for each. The lookup of an entry reads a temporary directory instead of the
 * system's database, so it needs no device. The mount check is the one that acts on the running
 * system, and it needs root.
 */
#include "platform/DeviceMonitor.h"
#include "platform/UdevDatabase.h"
#include "tests/TestSupport.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

class TestDeviceMonitor : public QObject {
    Q_OBJECT

private slots:
    void udevEntry_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QStringList>("signature"); // type, version, label, uuid
        // Rows that begin with this put link and other records ahead of the properties, so the
        // parser has to step over them to find its E: lines.
        const QByteArray head = "S:disk/by-uuid/1234-ABCD\nS:disk/by-id/usb-QEMU_QEMU_HARDDISK_SW-0:0-part1\n"
                                "W:9\nI:3141592\n";
        // The encoded form wins over the plain one: ID_FS_LABEL says MY_STICK, but ID_FS_LABEL_ENC
        // says MY\x20STICK, and hex 20 is a blank, so the label is MY STICK.
        QTest::newRow("fat32, a blank in the label")
            << head
                + "E:ID_FS_LABEL=MY_STICK\nE:ID_FS_LABEL_ENC=MY\\x20STICK\nE:ID_FS_UUID=1234-ABCD\n"
                  "E:ID_FS_UUID_ENC=1234-ABCD\nE:ID_FS_VERSION=FAT32\nE:ID_FS_TYPE=vfat\n"
                  "E:ID_FS_USAGE=filesystem\nG:systemd\nQ:systemd\nV:1\n"
            << QStringList {"vfat", "FAT32", "MY STICK", "1234-ABCD"};
        // The bytes c3 9c are one UTF-8 letter and pass through, while \x2f, \x5c and \x22 decode
        // to a slash, a backslash and a quote. The x after \x5c is plain text and stays. A missing
        // version gives an empty string, not an error.
        QTest::newRow("utf-8 kept, unsafe bytes escaped") << QByteArray(
            "E:ID_FS_TYPE=exfat\nE:ID_FS_LABEL_ENC=\xc3\x9cn\\x2fi\\x5cx\\x22\nE:ID_FS_UUID=AB12-CD34\n")
                                                          << QStringList {
                                                                 "exfat", "", "\u00dcn/i\\x\"", "AB12-CD34"};
        QTest::newRow("plain forms only")
            << QByteArray("E:ID_FS_TYPE=ext4\nE:ID_FS_LABEL=root\nE:ID_FS_UUID=0fa1-22\n")
            << QStringList {"ext4", "", "root", "0fa1-22"};
        // An escape needs two hex digits. A\x2 ends after one and \xzz has none, so both come out
        // unchanged.
        QTest::newRow("a broken escape is text")
            << QByteArray("E:ID_FS_TYPE=vfat\nE:ID_FS_LABEL_ENC=A\\x2\nE:ID_FS_UUID_ENC=\\xzz\n")
            << QStringList {"vfat", "", "A\\x2", "\\xzz"};
        // The type decides whether there is a signature at all. Without ID_FS_TYPE the label STALE
        // is not reported, and the partition table's uuid is not taken for a file system's.
        QTest::newRow("no file system: a table only")
            << head + "E:ID_PART_TABLE_TYPE=dos\nE:ID_PART_TABLE_UUID=5e2f1a\nE:ID_FS_LABEL=STALE\n"
            << QStringList {"", "", "", ""};
        // A type that is present but empty counts as no type, so the label X is dropped too.
        QTest::newRow("empty type") << QByteArray("E:ID_FS_TYPE=\nE:ID_FS_LABEL=X\n")
                                    << QStringList {"", "", "", ""};
        QTest::newRow("other records ignored")
            << QByteArray("S:ID_FS_TYPE=vfat\nE:ID_FS_TYPE=vfat\nL:ID_FS_LABEL=NO\nE:ID_FS_LABEL=YES\n")
            << QStringList {"vfat", "", "YES", ""};
        // The property name ends at the first equals sign; later ones belong to the value.
        QTest::newRow("values hold equals signs")
            << QByteArray("E:ID_FS_TYPE=vfat\nE:ID_FS_LABEL=A=B\n") << QStringList {"vfat", "", "A=B", ""};
    }
    void udevEntry()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QStringList, signature);
        const platform::FileSystemSignature parsed = platform::ParseUdevSignature(entry);
        QCOMPARE((QStringList {parsed.type, parsed.version, parsed.label, parsed.uuid}), signature);
    }

    void udevErrors()
    {
        QTemporaryDir data;
        // The entry of a block device is named b and its major:minor number, so the device 8:17
        // asked for below is found in b8:17.
        QFile entry(data.filePath(QStringLiteral("b8:17")));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("E:ID_PART_ENTRY_TYPE=0xc\n");
        // Closing writes out the buffered text; the lookup goes by path and could otherwise find
        // an empty file.
        entry.close();
        // An empty result means that nothing was reported. The device number picks the entry,
        // while /dev/sdb1 is the name the message begins with.
        const auto error = [&](const QString& device) {
            return ErrorOf(
                [&] { platform::UdevSignature(data.path(), device, QStringLiteral("/dev/sdb1")); });
        };
        // An entry without a file system is a blank volume, which can be formatted.
        QCOMPARE(error(QStringLiteral("8:17")), QString());
        QVERIFY(platform::UdevSignature(data.path(), QStringLiteral("8:17"), QStringLiteral("/dev/sdb1"))
                    .type.isEmpty());
        // No b8:33 was written. A missing entry is an error, unlike an entry without a type, so an
        // unknown volume cannot pass for a blank one.
        QCOMPARE(error(QStringLiteral("8:33")), QStringLiteral("/dev/sdb1: the volume is not known to udev"));
        QCOMPARE(error(QString()), QStringLiteral("/dev/sdb1: the volume is not known to udev"));
    }

    void events_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("subsystem");
        QTest::addColumn<QString>("devType");
        QTest::addColumn<QString>("sysPath");
        QTest::addColumn<bool>("changes");
        // The usb3/3-1 steps in the path tell a USB disk from the SATA and virtio ones below,
        // which hang off the same PCI root but have no such step.
        const QString usbDisk = QStringLiteral(
            "/sys/devices/pci0000:00/0000:00:04.0/usb3/3-1/3-1:1.0/host2/target2:0:0/2:0:0:0/block/sda");
        const QString usbPartition = usbDisk + QStringLiteral("/sda1");
        // A hub adds a level to the path, 1-2 and then 1-2.4, and the disk must still count.
        const QString hubDisk = QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.4/"
                                               "1-2.4:1.0/host6/target6:0:0/6:0:0:0/block/sdc");
        const QString sata = QStringLiteral(
            "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sdb/sdb1");
        const QString virtio = QStringLiteral("/sys/devices/pci0000:00/0000:00:05.0/virtio2/block/vda");
        const QString loop = QStringLiteral("/sys/devices/virtual/block/loop0");
        QTest::newRow("stick plugged") << "add"
                                       << "block"
                                       << "disk" << usbDisk << true;
        QTest::newRow("its partition") << "add"
                                       << "block"
                                       << "partition" << usbPartition << true;
        QTest::newRow("new file system") << "change"
                                         << "block"
                                         << "partition" << usbPartition << true;
        QTest::newRow("medium changed") << "change"
                                        << "block"
                                        << "disk" << usbDisk << true;
        QTest::newRow("pulled") << "remove"
                                << "block"
                                << "partition" << usbPartition << true;
        QTest::newRow("behind a hub") << "add"
                                      << "block"
                                      << "disk" << hubDisk << true;
        QTest::newRow("sata partition") << "add"
                                        << "block"
                                        << "partition" << sata << false;
        QTest::newRow("virtio disk") << "change"
                                     << "block"
                                     << "disk" << virtio << false;
        QTest::newRow("loop device") << "change"
                                     << "block"
                                     << "disk" << loop << false;
        // The path is a USB one, but the subsystem is not block: the interface itself holds no
        // volume.
        QTest::newRow("usb interface") << "add"
                                       << "usb"
                                       << "usb_interface"
                                       << "/sys/devices/pci0000:00/0000:00:04.0/usb3/3-1/3-1:1.0" << false;
        // Sections 0 to -3 drop the last two parts, block and sda, which leaves the path of the
        // SCSI device ending in 2:0:0:0.
        QTest::newRow("scsi disk device") << "add"
                                          << "scsi_disk"
                                          << "" << usbDisk.section(u'/', 0, -3) << false;
        // The same disk as in the first row, with only the action changed: add, change and remove
        // count, bind does not.
        QTest::newRow("bound") << "bind"
                               << "block"
                               << "disk" << usbDisk << false;
    }
    void events()
    {
        QFETCH(QString, action);
        QFETCH(QString, subsystem);
        QFETCH(QString, devType);
        QFETCH(QString, sysPath);
        QFETCH(bool, changes);
        QCOMPARE(platform::ChangesUsbVolumes({action, subsystem, devType, sysPath}), changes);
    }

    // A mount and an unmount made by anyone in this mount namespace reach the
    // event loop.
    void mountsAreFollowed()
    {
        if (geteuid() != 0)
            QSKIP("mounting needs root");
        platform::DeviceMonitor monitor;
        // The monitor and the spy have to exist before the mount, or its signal would go
        // uncounted.
        QSignalSpy changed(&monitor, &platform::DeviceMonitor::Changed);
        QTemporaryDir folder;
        QCOMPARE(QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "tmpfs", folder.path()}), 0);
        // QTRY_VERIFY runs the event loop until the signal arrives or the time is up. A single
        // mount may be signalled more than once, hence at least one.
        QTRY_VERIFY(changed.count() >= 1);
        // Without this the mount's signals would satisfy the check for the unmount.
        changed.clear();
        QCOMPARE(QProcess::execute(QStringLiteral("umount"), {folder.path()}), 0);
        QTRY_VERIFY(changed.count() >= 1);
        changed.clear();
        // Nothing is mounted by the test in this time, so the monitor has to be quiet; a watch
        // that stayed ready after being handled would go on signalling.
        QTest::qWait(300);
        QCOMPARE(changed.count(), 0);
    }
};

// The guiless main makes a QCoreApplication, which gives the mount check its event loop without
// needing a display.
QTEST_GUILESS_MAIN(TestDeviceMonitor)
#include "tst_devicemonitor.moc"
