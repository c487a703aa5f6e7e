/*
 * Checks text and table logic of the platform layer on made-up input: mount table lines, sysfs
 * paths, mount points and the dealing out of drive letters. No disk, mount or root right is
 * needed, since each case is given as plain strings. A slot whose name ends in _data fills a
 * table, and QtTest runs its namesake once per row. The letter assignment slots have no table.
 * They hand one bindings hash to the function, and where calls follow one another each builds on
 * what the last one left there.
 */
#include "platform/DriveLetters.h"
#include "platform/MountTable.h"
#include "platform/SysfsBlock.h"

#include <QTest>

class TestVolumeText : public QObject {
    Q_OBJECT

private slots:
    void mountInfo_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QStringList>("expected"); // device, root, mount point, type, source; empty: skipped
        QTest::newRow("no optional fields")
            << QByteArray("36 25 8:17 / /mnt/e rw,relatime - vfat /dev/sdb1 rw,fmask=0022")
            << QStringList {"8:17", "/", "/mnt/e", "vfat", "/dev/sdb1"};
        // The number of optional fields varies, so type and source have no fixed position: the
        // type is field 7 counted from 0 in the row above, but field 9 here. They have to be found
        // from the lone hyphen that ends the optional fields.
        QTest::newRow("several optional fields")
            << QByteArray("36 25 8:17 / /media/u/STICK rw shared:7 master:1 - exfat /dev/sdb1 rw")
            << QStringList {"8:17", "/", "/media/u/STICK", "exfat", "/dev/sdb1"};
        // The kernel writes such characters as a backslash and three octal digits: 040 is 32, a
        // blank, 011 is 9, a tab, and 134 is 92, the backslash itself. Splitting at blanks has to
        // come before decoding, or the path would fall into two fields.
        QTest::newRow("escaped blank, tab and backslash")
            << QByteArray("40 25 8:33 / /media/My\\040Stick\\011x\\134y rw - vfat /dev/sdc1 rw")
            << QStringList {"8:33", "/", "/media/My Stick\tx\\y", "vfat", "/dev/sdc1"};
        // The literal is split after \x9f because a hex escape takes in every hex digit that
        // follows, and the "e" of the path is one. The root /sub is also passed on as it stands.
        QTest::newRow("utf-8 path") << QByteArray("41 25 8:1 /sub /mnt/gr\xc3\xbc\xc3\x9f"
                                                  "e rw - ext4 /dev/sda1 rw")
                                    << QStringList {"8:1", "/sub", "/mnt/grüße", "ext4", "/dev/sda1"};
        // The line ends at the type and has no source. It yields no entry at all rather than one
        // with an empty field.
        QTest::newRow("truncated line")
            << QByteArray("36 25 8:17 / /mnt/e rw,relatime - vfat") << QStringList {};
        // Only a field that is a hyphen and nothing else separates; the one at the end of /mnt/-
        // belongs to the mount point.
        QTest::newRow("hyphen in a path is no separator")
            << QByteArray("36 25 8:17 / /mnt/- rw - vfat /dev/sdb1 rw")
            << QStringList {"8:17", "/", "/mnt/-", "vfat", "/dev/sdb1"};
    }
    void mountInfo()
    {
        QFETCH(QByteArray, line);
        QFETCH(QStringList, expected);
        // The added empty lines before and after must not become entries, which the count of 1
        // below checks.
        const QList<platform::MountEntry> entries = platform::ParseMountInfo("\n" + line + "\n\n");
        if (expected.isEmpty()) {
            QVERIFY(entries.isEmpty());
            return;
        }
        QCOMPARE(entries.size(), 1);
        const platform::MountEntry& entry = entries.front();
        QCOMPARE(
            (QStringList {entry.device, entry.root, entry.mountPoint, entry.fsType, entry.source}), expected);
    }

    void usbDevicePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // The result stops at 2-1, the device, and leaves out 2-1:1.0, which is an interface of
        // that device.
        QTest::newRow("stick") << "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/"
                                  "6:0:0:0/block/sdb"
                               << "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1";
        // Hubs appear in the path as devices too, so the deepest one counts: 1-4.2.1 is the stick,
        // while 1-4 and 1-4.2 lie above it.
        QTest::newRow("behind a hub") << "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4.2/1-4.2.1/"
                                         "1-4.2.1:1.0/host7/target7:0:0/7:0:0:0/block/sdc"
                                      << "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4.2/1-4.2.1";
        QTest::newRow("sata")
            << "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda" << QString();
        QTest::newRow("nvme") << "/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1"
                              << QString();
        // usb1 is the controller's root hub. With no device folder below it, the result is empty.
        QTest::newRow("host controller only")
            << "/sys/devices/pci0000:00/0000:00:14.0/usb1/power" << QString();
        // "usb1-fixture" only begins like a bus folder, so a plain search for "/usb1" would be
        // misled here.
        QTest::newRow("usb in a folder name")
            << "/tmp/usb1-fixture/sys/devices/virtual/block/loop0" << QString();
    }
    void usbDevicePath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(platform::UsbDevicePath(path), expected);
    }

    void mountedLetter_data()
    {
        QTest::addColumn<QString>("mountPoint");
        QTest::addColumn<QString>("mntRoot");
        QTest::addColumn<QChar>("expected");
        QTest::newRow("e") << "/mnt/e"
                           << "/mnt" << QChar(u'E');
        // The mount root may be given with or without its trailing slash, and so may the mount
        // point, as the next row shows.
        QTest::newRow("c") << "/mnt/c"
                           << "/mnt/" << QChar(u'C');
        QTest::newRow("z, trailing slash") << "/mnt/z/"
                                           << "/mnt" << QChar(u'Z');
        QTest::newRow("a never") << "/mnt/a"
                                 << "/mnt" << QChar();
        QTest::newRow("b never") << "/mnt/b"
                                 << "/mnt" << QChar();
        // Linux paths are case-sensitive: only the lower-case folder stands for a letter, although
        // the letter returned is upper case.
        QTest::newRow("upper case is another folder") << "/mnt/E"
                                                      << "/mnt" << QChar();
        QTest::newRow("two letters") << "/mnt/ef"
                                     << "/mnt" << QChar();
        QTest::newRow("deeper") << "/mnt/e/x"
                                << "/mnt" << QChar();
        QTest::newRow("other root") << "/media/e"
                                    << "/mnt" << QChar();
        QTest::newRow("the root itself") << "/mnt"
                                         << "/mnt" << QChar();
    }
    void mountedLetter()
    {
        QFETCH(QString, mountPoint);
        QFETCH(QString, mntRoot);
        QFETCH(QChar, expected);
        QCOMPARE(platform::MountedLetter(mountPoint, mntRoot), expected);
    }

    // The calls depend on their order through the shared bindings. In the last one sdc1 moves from
    // D to E, which pushes sdb1 off E; D is now the lowest free letter and goes to sdb1. G, given
    // up by sdd1, goes to the new sde1.
    void assignLetters()
    {
        QHash<QString, QChar> bindings;
        // A default QChar is null and says that the volume at the same index of the name list has
        // no letter from a mount.
        const QChar none;
        // First sight: lowest free letters around a rule-1 mount.
        QCOMPARE(platform::AssignDriveLetters(
                     {"sda1", "sdb1", "sdc1", "sdb2"}, {none, none, u'D', none}, bindings),
            (QList<QChar> {u'C', u'E', u'D', u'F'}));
        // sdb1 goes away: its letter stays reserved; a newcomer gets the next free one.
        QCOMPARE(platform::AssignDriveLetters(
                     {"sda1", "sdc1", "sdb2", "sdd1"}, {none, u'D', none, none}, bindings),
            (QList<QChar> {u'C', u'D', u'F', u'G'}));
        // sdb1 returns to its letter; sdc1, unmounted, gets the lowest free letter again.
        QCOMPARE(platform::AssignDriveLetters(
                     {"sda1", "sdb1", "sdc1", "sdb2", "sdd1"}, {none, none, none, none, none}, bindings),
            (QList<QChar> {u'C', u'E', u'D', u'F', u'G'}));
        // A rule-1 mount on E takes it from sdb1, which is bound anew; sdd1 mounted on X frees G.
        QCOMPARE(platform::AssignDriveLetters({"sda1", "sdb1", "sdc1", "sdb2", "sdd1", "sde1"},
                     {none, none, u'E', none, u'X', none}, bindings),
            (QList<QChar> {u'C', u'D', u'E', u'F', u'X', u'G'}));
    }

    void lettersRunOut()
    {
        QHash<QString, QChar> bindings;
        QStringList names;
        for (int i = 0; i < 26; ++i)
            names << QStringLiteral("sd%1").arg(QChar(u'a' + i));
        // The sized list holds 26 null characters, one per name, so no volume has a letter by its
        // mount.
        const QList<QChar> letters
            = platform::AssignDriveLetters(names, QList<QChar>(names.size()), bindings);
        // C to Z are 24 letters for 26 volumes: index 0 gets C, index 23 gets Z, and the last two
        // get a null letter while the others keep theirs.
        QCOMPARE(letters.first(), QChar(u'C'));
        QCOMPARE(letters[23], QChar(u'Z'));
        QVERIFY(letters[24].isNull());
        QVERIFY(letters[25].isNull());
    }
};

// The GUI-less main needs no display. The moc include after it is required because the Q_OBJECT
// class is declared in this source file.
QTEST_GUILESS_MAIN(TestVolumeText)
#include "tst_volumetext.moc"
