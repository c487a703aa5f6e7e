// The partitioning command on real loop devices. Needs root.

#include "Boot.h"
#include "Disk.h"
#include "LoopDisk.h"
#include "SystemTables.h"
#include "copy/FatNames.h"
#include "platform/ChildProcess.h"
#include "platform/DescriptorPassing.h"
#include "platform/MountTable.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bounds the waits in handOver, the one test here that talks to the command while it runs and so
// does not go through Run. Each wait for output gets the full limit anew, and so does the wait for
// the end, so it is not a limit on the whole run.
constexpr int CommandTimeout = 120000;

using loopdisk::IsMounted;
using loopdisk::LoopDisk;
using loopdisk::MbrWithOnePartition;
using loopdisk::ReadAll;
using loopdisk::Run;

// A letter whose folder /mnt/<x> does not exist, from the end; empty when none.
QString FreeLetter()
{
    // Tries y down to c, so a, b and z are never handed out. A letter counts as taken as soon as
    // its path exists, mounted or not, because the tests later remove the folder and must not
    // touch one that was there before.
    for (char c = 'y'; c >= 'c'; --c)
        if (!QFileInfo::exists(QStringLiteral("/mnt/%1").arg(c)))
            return QString(QChar(c));
    return {};
}

// The options field of the mount at `mountPoint`; empty when nothing is mounted there.
QByteArray MountOptionsAt(const QString& mountPoint)
{
    // Reads the table anew on each call, so it shows the mounts as this process sees them at that
    // moment.
    for (const QByteArray& line : ReadAll(QStringLiteral("/proc/self/mountinfo")).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // In mountinfo, field 4 is the mount point and field 5 the options of that mount. Blanks
        // inside a path are written as octal escapes, so splitting at spaces keeps the fields
        // whole, but the path must be unescaped before it is compared. The size check passes over
        // the empty piece after the last newline.
        if (fields.size() > 5 && platform::UnescapeMountField(fields[4]) == mountPoint)
            return fields[5];
    }
    return {};
}

QString WriteScript(const QTemporaryDir& folder, const QString& text)
{
    // The name is fixed, so a second script written to the same folder replaces the first. Tests
    // that need another path, such as the one through a link, make it themselves.
    const QString path = folder.filePath(QStringLiteral("script.txt"));
    // The file is closed and flushed when this object goes out of scope at the return, so the
    // command started afterwards reads the whole text.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text.toLatin1());
    return path;
}

} // namespace

// Qt Test runs the private slots in order, and a slot named like another with _data added fills
// the table of rows for it. The disk tests share a pattern: make a loop disk, write a script that
// names it by its sequence, run the command, then check both its output and the device. The
// temporary folder is declared before the disk whose image lies in it, so it is destroyed after
// the disk; keep that order.
class TestDiskpartDisk : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before the other tests, and a skip here skips them all, so a run without
    // root ends without failures.
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("loop devices need root");
    }

    // The disk starts with a GPT and a mounted ext4 partition, so CLEAN has to release a mount and
    // remove an old table before the rest can work. What follows checks the result from several
    // sides: the command's messages, the image file, the kernel's and blkid's view, the file
    // system and the boot code.
    void fullScriptOverOldGpt()
    {
        QTemporaryDir folder;
        LoopDisk disk(folder.path());
        QVERIFY(disk.valid());
        QVERIFY(disk.MakeGptWithExt4());
        const QString mountPoint = folder.filePath(QStringLiteral("mounted"));
        QVERIFY(QDir().mkpath(mountPoint));
        QVERIFY(Run({"mount", "-t", "ext4", disk.partition(1), mountPoint}).succeeded);
        QVERIFY(IsMounted(mountPoint));

        const QString script = WriteScript(folder,
            QStringLiteral("SELECT DISK %1\r\nCHECK CAPACITY\r\nCLEAN\r\nCONVERT MBR\r\nCREATE PARTITION "
                           "PRIMARY\r\nSELECT PARTITION "
                           "1\r\nACTIVE\r\nFORMAT QUICK FS=FAT32 LABEL=\"Stick 1\"\r\nEXIT\r\n")
                .arg(disk.sequence));
        // Programs the caller's PATH names first are never started.
        const QString decoys = folder.filePath(QStringLiteral("bin"));
        const QString started = folder.filePath(QStringLiteral("decoy-started"));
        QVERIFY(QDir().mkpath(decoys));
        for (const char* name : {"mkfs.fat", "grub-mkimage"}) {
            QFile decoy(decoys + u'/' + QLatin1String(name));
            QVERIFY(decoy.open(QIODevice::WriteOnly));
            // A started decoy shows up twice: it leaves a file behind, and it exits with 1 in
            // place of the tool's work. The quotes keep a folder path with spaces in one piece.
            decoy.write("#!/bin/sh\ntouch '" + QFile::encodeName(started) + "'\nexit 1\n");
            // Closed before it could be started: the text has to reach the file, and Linux refuses
            // to execute a file that is still open for writing.
            decoy.close();
            QVERIFY(decoy.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        // Held open by another program as well (udev, a disk service), the
        // disk is not written back when the command closes it.
        QFile held(disk.node);
        QVERIFY(held.open(QIODevice::ReadOnly));
        // The decoy folder stands first in PATH, ahead of the system's folders, so a lookup of
        // either tool by PATH would find the decoy.
        const platform::ProgramRun run
            = Run({"env", QStringLiteral("PATH=%1:/usr/sbin:/usr/bin:/sbin:/bin").arg(decoys),
                DISKPART_PROGRAM, "/s", script});
        QVERIFY2(run.succeeded, run.output.constData());
        QVERIFY(!QFileInfo::exists(started));
        QVERIFY(run.output.contains("DiskPart successfully cleaned the disk."));
        QVERIFY(
            run.output.contains("DiskPart checked the capacity of the disk: it holds data over all of its "
                                "67108864 bytes."));
        QVERIFY(!IsMounted(mountPoint));

        // Every change is on the device when the command ends: the image
        // file behind the loop device, not only the device's page cache,
        // holds the table with its active flag and the new file system.
        const QByteArray image = ReadAll(folder.filePath(QStringLiteral("disk.img")));
        // The first entry of an MBR's table starts at byte 446 with the active flag; its type byte
        // lies 4 further on, at 450, and 0x0c is FAT32 with LBA.
        QCOMPARE(quint8(image[446]), quint8(0x80));
        QCOMPARE(quint8(image[450]), quint8(0x0c));
        // The partition starts at sector 2048, which is byte 1048576 of the image. The file
        // system's name stands 82 bytes into a FAT32 boot sector, padded with blanks to 8
        // characters.
        QCOMPARE(image.mid(2048 * 512 + 82, 8), QByteArray("FAT32   "));
        // Kept open until the image has been read: closing the last descriptor of a block device
        // writes its cache back, which would hide a missing flush in the command.
        held.close();

        const QByteArray dump = disk.Dump();
        QVERIFY2(dump.contains("label: dos"), dump.constData());
        // The partition takes all that follows its start: 2048 + 129024 = 131072 sectors of 512
        // bytes, the 67108864 bytes of the whole disk.
        QVERIFY2(dump.contains(disk.partition(1).toLatin1()
                     + " : start=        2048, size=      129024, type=c, bootable"),
            dump.constData());
        // Exactly one partition may be listed, so none of the old table's entries live on beside
        // the new one.
        QCOMPARE(dump.count(" : start="), 1);
        // With -p blkid probes the device itself and does not answer from its cache, which could
        // still know the old table.
        const QByteArray table = Run({"blkid", "-p", "-o", "export", disk.node}).output;
        QVERIFY2(table.contains("PTTYPE=dos") && !table.contains("gpt"), table.constData());

        const QByteArray volume = Run({"blkid", "-p", "-o", "export", disk.partition(1)}).output;
        // The script asks for the label "Stick 1" and the volume carries it in capitals. The
        // backslash comes from blkid's export format, which escapes the blank.
        QVERIFY2(volume.contains("TYPE=vfat\n") && volume.contains("VERSION=FAT32\n")
                && volume.contains("LABEL=STICK\\ 1\n"),
            volume.constData());
        // With -n the checker only reports and writes nothing, so the bytes compared below are
        // still those the command left.
        const platform::ProgramRun check = Run({"fsck.fat", "-n", disk.partition(1)});
        QVERIFY2(check.succeeded, check.output.constData());

        // BIOS boot code: GRUB's boot.img in the MBR's code area, its jump
        // over the drive check made two NOPs, and the loader in the
        // sectors before the partition, the rest of them zero.
        const QString grub = diskpart::GrubPcDirectory();
        // All sectors before the partition, 0 to 2047: the MBR, the loader and the unused rest.
        const QByteArray head = ReadAll(disk.node).left(2048 * 512);
        QCOMPARE(head.size(), 2048 * 512);
        // Only 440 bytes are compared, because the disk signature and then the partition table
        // follow the code in an MBR and belong to this disk, not to the boot image.
        QByteArray code = ReadAll(grub + QStringLiteral("/boot.img")).left(440);
        QCOMPARE(code.size(), 440);
        code.replace(0x66, 2, "\x90\x90");
        QCOMPARE(head.left(440), code);
        QCOMPARE(head.mid(510, 2), QByteArray("\x55\xaa"));
        // The loader's first sector is sector 1, and the count near its end covers the sectors
        // after it, so one is added for that sector itself. A stored 99 would mean 100 sectors,
        // numbers 1 to 100.
        const qint64 sectors = qFromLittleEndian<quint16>(head.constData() + 2 * 512 - 4) + 1;
        // The loader may fill at most sectors 1 to 2047; one more would run into the partition at
        // 2048.
        QVERIFY2(sectors > 2 && sectors < 2048, qPrintable(QString::number(sectors)));
        QVERIFY2(run.output.contains(
                     QStringLiteral("BIOS boot code written: MBR bytes 0-439 and sectors 1-%1 (GRUB)")
                         .arg(sectors)
                         .toLatin1()),
            run.output.constData());
        // Only the first 500 bytes (0x1f4) must equal the installed file. The last 12 bytes of the
        // sector include the count read above, which depends on the loader's length.
        QCOMPARE(head.mid(512, 0x1f4), ReadAll(grub + QStringLiteral("/diskboot.img")).left(0x1f4));
        // The loader is built a second time here and compared as a whole, so building it must give
        // the same bytes on each call.
        QCOMPARE(head.mid(512, sectors * 512), diskpart::MakeBiosLoader().Core);
        // With 100 loader sectors this checks sectors 101 to 2047, which are 1947 = 2047 - 100
        // sectors of zeros. It catches remains of the old table's entries as well.
        QCOMPARE(head.mid((1 + sectors) * 512), QByteArray((2047 - sectors) * 512, '\0'));
    }

    // The room the check before the wipe predicts from the disk's size is
    // the room of the volume the command makes, to the byte, on disks of
    // these sizes (sparse images; odd sizes; each cluster size): the free
    // clusters mkfs.fat counted, and the geometry the command gave it.
    void formatMakesThePredictedRoom_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("64 MiB") << (qint64(64) << 20);
        QTest::newRow("200 MiB + 5 sectors") << (qint64(200) << 20) + 5 * 512;
        // The partition starts 1 MiB into the disk, so this row makes a volume of 260 MiB and one
        // sector. The 8 GiB row below allows for that MiB in the same way and gives 8 GiB and one
        // sector.
        QTest::newRow("261 MiB + 1 sector, 4 KiB clusters") << (qint64(261) << 20) + 512;
        QTest::newRow("8 GiB + 1 MiB + 1 sector, 8 KiB clusters") << (qint64(8) << 30) + (1 << 20) + 512;
        QTest::newRow("29 GiB + 7 sectors, 16 KiB clusters") << (qint64(29) << 30) + 7 * 512;
        QTest::newRow("64 GiB, 32 KiB clusters") << (qint64(64) << 30);
    }
    void formatMakesThePredictedRoom()
    {
        QFETCH(qint64, bytes);
        QTemporaryDir folder;
        LoopDisk disk(folder.path(), bytes);
        QVERIFY(disk.valid());
        // No SELECT PARTITION stands between CREATE and FORMAT, so FORMAT also has to work on the
        // partition just created.
        const QString script = WriteScript(folder,
            QStringLiteral("SELECT DISK %1\nCLEAN\nCONVERT MBR\nCREATE PARTITION PRIMARY\nFORMAT QUICK "
                           "FS=FAT32\nEXIT\n")
                .arg(disk.sequence));
        const platform::ProgramRun run = Run({DISKPART_PROGRAM, "/s", script});
        QVERIFY2(run.succeeded, run.output.constData());

        QFile volume(disk.partition(1));
        QVERIFY(volume.open(QIODevice::ReadOnly));
        // Two sectors: the boot sector with the volume's geometry, and the FSInfo sector after it
        // with the count of free clusters.
        const QByteArray head = volume.read(1024);
        QCOMPARE(head.size(), 1024);
        // Bytes per sector times sectors per cluster, for instance 512 * 8 = 4096. The cast
        // matters because char may be signed: 128 sectors per cluster would otherwise count as
        // -128.
        const qint64 clusterSize = qFromLittleEndian<quint16>(head.constData() + 11) * quint8(head[13]);
        // The free count lies 488 bytes into the FSInfo sector, at byte 1000 of what was read. The
        // product is taken in 64 bits, as the larger disks have more free bytes than 32 bits hold.
        const qint64 freeBytes = qFromLittleEndian<quint32>(head.constData() + 512 + 488) * clusterSize;
        // These two fields are the sectors per track and the number of heads, the geometry the
        // comment above speaks of.
        QCOMPARE(qFromLittleEndian<quint16>(head.constData() + 24), quint16(63));
        QCOMPARE(qFromLittleEndian<quint16>(head.constData() + 26), quint16(255));
        // The prediction is asked for the partition's size, not the disk's: the first MiB lies
        // before the partition.
        const TFatVolume predicted = FatFormatVolume(bytes - (1 << 20));
        // Printed before the comparisons, so that both figures are in the log when one of them
        // fails.
        qInfo("%lld bytes: room %lld, predicted %lld", bytes, freeBytes, predicted.FreeBytes);
        QCOMPARE(predicted.ClusterSize, clusterSize);
        QCOMPARE(predicted.FreeBytes, freeBytes);
    }

    // ASSIGN alone mounts an existing volume: always nodev and nosuid; ext4
    // keeps the owners it stores. For a user pkexec names, a loop device is
    // no USB drive: the script is refused and nothing is mounted (users'
    // mounts of USB sticks are tried in the test guest).
    void assignOnly_data()
    {
        QTest::addColumn<bool>("wholeDisk");
        QTest::addColumn<QString>("caller");
        QTest::newRow("partition, run by root itself") << false << QString();
        QTest::newRow("whole disk without partitions") << true << QString();
        // An empty caller means that PKEXEC_UID is not set at all. This row sets it to a user id
        // other than root's, and the test then takes its other branch.
        QTest::newRow("partition, for pkexec's user") << false << "65534";
    }
    void assignOnly()
    {
        QFETCH(bool, wholeDisk);
        QFETCH(QString, caller);
        const QString letter = FreeLetter();
        if (letter.isEmpty())
            QSKIP("every /mnt/<letter> folder exists");
        QTemporaryDir folder;
        LoopDisk disk(folder.path());
        QVERIFY(disk.valid());
        // Without a table the file system fills the device itself, and the script below leaves
        // SELECT PARTITION out, so ASSIGN has to work on the disk as a whole.
        if (wholeDisk)
            QVERIFY(Run({"mkfs.ext4", "-q", "-F", disk.node}).succeeded);
        else
            QVERIFY(disk.MakeGptWithExt4());
        const QString mountPoint = QStringLiteral("/mnt/") + letter;
        // Runs on each way out, a failed check included, and before the disk declared above it is
        // destroyed. When nothing was mounted both calls just fail, and their results are ignored.
        const auto unmount = qScopeGuard([&] {
            umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
            QDir().rmdir(mountPoint);
        });
        // The script names the letter in capitals while the folder is in lower case: LETTER=Y
        // belongs to /mnt/y.
        const QString script = WriteScript(folder,
            QStringLiteral("SELECT DISK %1\r\n%2ASSIGN LETTER=%3\r\nEXIT\r\n")
                .arg(disk.sequence)
                .arg(wholeDisk ? QString() : QStringLiteral("SELECT PARTITION 1\r\n"), letter.toUpper()));
        // The variable is removed first, so one inherited from the test's own start cannot turn
        // the rows for root into rows for a user. env sets the row's value, if there is one, after
        // that.
        QStringList command {"env", "-u", "PKEXEC_UID"};
        if (!caller.isEmpty())
            command << QStringLiteral("PKEXEC_UID=") + caller;
        const platform::ProgramRun run = Run(command << DISKPART_PROGRAM << "/s" << script);
        if (!caller.isEmpty()) {
            QVERIFY2(!run.succeeded, run.output.constData());
            // The whole output is compared, not a part of it: the refusal is the only thing
            // printed, with no message of a step done before it.
            QCOMPARE(run.output,
                QStringLiteral("DiskPart has encountered an error: Disk %1 (%2) is not a USB drive; for a "
                               "user, only USB drives are changed.\n")
                    .arg(disk.sequence)
                    .arg(disk.node)
                    .toLocal8Bit());
            QVERIFY(MountOptionsAt(mountPoint).isEmpty());
            return;
        }
        QVERIFY2(run.succeeded, run.output.constData());
        QVERIFY2(run.output.contains("successfully assigned"), run.output.constData());
        const QByteArray options = MountOptionsAt(mountPoint);
        // Split at the commas so that only whole options count, not a longer word that contains
        // one of them.
        QVERIFY2(options.split(',').contains("nosuid") && options.split(',').contains("nodev"),
            options.constData());
        // A new ext4 file system has a lost+found folder that belongs to root; the same owner seen
        // through the mount shows that it was not replaced by another.
        QCOMPARE(QFileInfo(mountPoint + QStringLiteral("/lost+found")).ownerId(), 0u);
    }

    // A mount that cannot be released names what holds it: a program whose
    // working folder is on the volume, a mount on top of it.
    void busyMountNamesItsHolders_data()
    {
        QTest::addColumn<bool>("program");
        QTest::addColumn<bool>("mountOnTop");
        QTest::newRow("a program in it") << true << false;
        QTest::newRow("a mount on top") << false << true;
        QTest::newRow("both") << true << true;
    }
    // Mounts the partition, makes it busy in one or both ways, and expects CLEAN to stop with a
    // message that lists every holder. The list is built in the order the command must report:
    // programs first, then mounts.
    void busyMountNamesItsHolders()
    {
        QFETCH(bool, program);
        QFETCH(bool, mountOnTop);
        QTemporaryDir folder;
        LoopDisk disk(folder.path());
        QVERIFY(disk.valid());
        QVERIFY(disk.MakeGptWithExt4());
        const QString mountPoint = folder.filePath(QStringLiteral("busy"));
        const QString inner = mountPoint + QStringLiteral("/inner");
        QVERIFY(QDir().mkpath(mountPoint));
        QVERIFY(Run({"mount", "-t", "ext4", disk.partition(1), mountPoint}).succeeded);
        // Takes down only the mount on top, and does so before the disk is destroyed. In the row
        // without one the call fails without effect.
        const auto release = qScopeGuard([&] { umount2(QFile::encodeName(inner).constData(), MNT_DETACH); });
        QStringList holders;
        QProcess sleeper;
        if (program) {
            sleeper.setWorkingDirectory(mountPoint);
            sleeper.start(QStringLiteral("sleep"), {QStringLiteral("60")});
            // The process has the name sleep and its working folder on the volume only once it
            // really runs; without this wait the command could look too early.
            QVERIFY(sleeper.waitForStarted());
            holders << QStringLiteral("in use by sleep (process %1)").arg(sleeper.processId());
        }
        if (mountOnTop) {
            // The inner folder has to be made after the partition is mounted, as it must lie on
            // the volume; one made earlier would be hidden beneath the mount.
            QVERIFY(QDir().mkpath(inner));
            QVERIFY(Run({"mount", "-t", "tmpfs", "none", inner}).succeeded);
            holders << inner + QStringLiteral(" is mounted on it");
        }

        const QString script
            = WriteScript(folder, QStringLiteral("SELECT DISK %1\r\nCLEAN\r\n").arg(disk.sequence));
        const platform::ProgramRun run = Run({DISKPART_PROGRAM, "/s", script});
        QVERIFY(!run.succeeded);
        // For the row with both, the part in brackets reads "in use by sleep (process N);
        // <folder>/inner is mounted on it". As the output must end with this message, nothing may
        // be printed after the failure.
        QVERIFY2(run.output.endsWith(
                     QStringLiteral("DiskPart has encountered an error: Cannot release the mount of "
                                    "%1 at %2: Device or resource busy (%3); the disk is not cleaned.\n")
                         .arg(disk.partition(1), mountPoint, holders.join(QStringLiteral("; ")))
                         .toLocal8Bit()),
            run.output.constData());
        QVERIFY(IsMounted(mountPoint));
        // Ended before the test returns, so that the process no longer holds the volume when the
        // disk is taken down.
        sleeper.kill();
        sleeper.waitForFinished();
    }

    // A command run for another user refuses what that user may not ask of
    // root, before anything is done.
    void refusedForTheCaller_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("script"); // "link", "theirs" (nobody's), "open" (0666), "mine"
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("caller not a number")
            << "abc"
            << "mine" << QByteArray("PKEXEC_UID \"abc\" does not name a user of this system.");
        // The value is a proper number, unlike the row above, but one that no account is expected
        // to have; this tries the lookup of the user, not the parsing.
        QTest::newRow("caller without a user") << "4000000"
                                               << "mine" << QByteArray("does not name a user");
        QTest::newRow("script of another user") << "0"
                                                << "theirs" << QByteArray("it belongs to another user.");
        QTest::newRow("script others may write") << "0"
                                                 << "open" << QByteArray("others may write to it.");
        QTest::newRow("script through a link") << "0"
                                               << "link" << QByteArray("Too many levels of symbolic links");
    }
    // Each row spoils one thing, the caller or the script, and leaves the rest in order, so the
    // message can be tied to that one cause. The script itself would clean the disk if it were
    // accepted.
    void refusedForTheCaller()
    {
        QFETCH(QString, caller);
        QFETCH(QString, script);
        QFETCH(QByteArray, message);
        QTemporaryDir folder;
        LoopDisk disk(folder.path());
        QVERIFY(disk.valid());
        QVERIFY(disk.MakeGptWithExt4());
        QString path
            = WriteScript(folder, QStringLiteral("SELECT DISK %1\nCLEAN\nEXIT\n").arg(disk.sequence));
        if (script == u"theirs")
            QCOMPARE(chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        // Qt's permission flags are hexadecimal, one digit each for owner, user, group and others,
        // with 4 for reading and 2 for writing. 0x6666 therefore lets everyone read and write,
        // which is mode 0666.
        if (script == u"open")
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x6666)));
        // The target stays a script the command would accept; only the way to it changes. The
        // expected text is the one for ELOOP, which open() gives for a link under O_NOFOLLOW.
        if (script == u"link") {
            QVERIFY(QFile::link(path, folder.filePath(QStringLiteral("link.txt"))));
            path = folder.filePath(QStringLiteral("link.txt"));
        }
        const platform::ProgramRun run
            = Run({"env", QStringLiteral("PKEXEC_UID=") + caller, DISKPART_PROGRAM, "/s", path});
        QVERIFY(!run.succeeded);
        QVERIFY2(run.output.contains(message), run.output.constData());
        QVERIFY(!run.output.contains("cleaned"));
        // The message alone does not prove that the command stopped in time; the old table must
        // still be on the disk.
        QVERIFY(disk.Dump().contains("label: gpt"));
    }

    // This kernel has no vfat: the mount fails, and must fail cleanly.
    void assignFailsCleanly()
    {
        const QString letter = FreeLetter();
        if (letter.isEmpty())
            QSKIP("every /mnt/<letter> folder exists");
        // In /proc/filesystems a tab stands before each name and a newline after it, so the search
        // matches the whole name only.
        if (ReadAll(QStringLiteral("/proc/filesystems")).contains("\tvfat\n"))
            QSKIP("this kernel mounts vfat; the mounted case is proven in the virtual machine");
        QTemporaryDir folder;
        LoopDisk disk(folder.path());
        QVERIFY(disk.valid());
        const QString script = WriteScript(folder,
            QStringLiteral(
                "SELECT DISK %1\nCLEAN\nCONVERT MBR\nCREATE PARTITION PRIMARY\nSELECT PARTITION 1\n"
                "FORMAT QUICK FS=FAT32\nASSIGN LETTER=%2\nEXIT\n")
                .arg(disk.sequence)
                .arg(letter.toUpper()));
        const platform::ProgramRun run = Run({DISKPART_PROGRAM, "/s", script});
        QVERIFY(!run.succeeded);
        QVERIFY2(run.output.contains(QStringLiteral("Cannot mount %1 at /mnt/%2: No such device")
                                         .arg(disk.partition(1), letter)
                                         .toLatin1()),
            run.output.constData());
        // Compared in lower case, so the message counts as absent only if it appears in no
        // spelling.
        QVERIFY(!run.output.toLower().contains("successfully assigned"));
        // That is the message of EXIT, the line after ASSIGN: the script must not go on after the
        // failed mount.
        QVERIFY(!run.output.contains("Leaving"));
        // The folder did not exist when FreeLetter chose the letter, so one found here would have
        // been left by the command.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/mnt/") + letter));
    }

    // REMOVE LETTER releases what is mounted at the letter's folder, and
    // only a volume.
    void removeReleasesTheLetter_data()
    {
        QTest::addColumn<QString>("mounted"); // "volume", "tmpfs" or nothing
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("message");
        // In these texts %1 stands for the letter in capitals and %2 for the one in lower case, as
        // in the folder's name.
        QTest::newRow("volume")
            << "volume" << true
            << "DiskPart successfully removed the drive letter or mount point (%1: at /mnt/%2).";
        QTest::newRow("nothing mounted")
            << QString() << false
            << "There is no volume with the drive letter %1 (nothing is mounted at "
               "/mnt/%2).";
        QTest::newRow("not a volume")
            << "tmpfs" << false << "tmpfs at /mnt/%2 is not a volume; it is not released.";
    }
    void removeReleasesTheLetter()
    {
        QFETCH(QString, mounted);
        QFETCH(bool, succeeds);
        QFETCH(QString, message);
        const QString letter = FreeLetter();
        if (letter.isEmpty())
            QSKIP("every /mnt/<letter> folder exists");
        const QString folder = QStringLiteral("/mnt/") + letter;
        const auto removeFolder = qScopeGuard([&] {
            umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
            QDir().rmdir(folder);
        });
        QTemporaryDir work;
        LoopDisk disk(work.path());
        QVERIFY(disk.valid());
        if (!mounted.isEmpty()) {
            // Made only for the rows that mount something, so in the row with nothing mounted the
            // folder does not exist either.
            QVERIFY(QDir().mkpath(folder));
            if (mounted == u"volume") {
                QVERIFY(Run({"mkfs.ext4", "-q", "-F", disk.node}).succeeded);
                QVERIFY(Run({"mount", disk.node, folder}).succeeded);
            } else {
                QVERIFY(Run({"mount", "-t", "tmpfs", "tmpfs", folder}).succeeded);
            }
        }
        const QString upper = letter.toUpper();
        // The script selects no disk: REMOVE has to find the volume from the letter alone.
        const platform::ProgramRun run = Run({DISKPART_PROGRAM, "/s",
            WriteScript(work, QStringLiteral("REMOVE LETTER=%1\r\nEXIT\r\n").arg(upper))});
        QCOMPARE(run.succeeded, succeeds);
        // Plain replacement and not arg(), because the last row has only %2. arg() fills the
        // lowest marker it finds, so it would have put the capital letter there.
        message.replace(u"%1"_qs, upper).replace(u"%2"_qs, letter);
        QVERIFY2(run.output.contains(message.toLatin1()), run.output.constData());
        // True only for the tmpfs row: the volume is released, and in the second row there was no
        // mount to begin with.
        QCOMPARE(IsMounted(folder), !succeeds && !mounted.isEmpty());
        // The folder shares the mount's fate: it goes with a released volume and stays beneath a
        // tmpfs that is left alone.
        QCOMPARE(QFileInfo::exists(folder), !succeeds && !mounted.isEmpty());
    }

    void stopsAtFirstFailure_data()
    {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("no such partition") << QStringLiteral("SELECT DISK %1\nSELECT PARTITION 9\nCLEAN\n")
                                           << QByteArray("There is no partition 9");
        // The fault stands after CLEAN, yet the disk must stay untouched, so the whole script has
        // to be checked before its first command is carried out.
        QTest::newRow("bad line after CLEAN is caught first")
            << QStringLiteral("SELECT DISK %1\nCLEAN\nFORMAT QUICK FS=FAT32 LABEL=\"A\"\"B\"\n")
            << QByteArray("Line 3: ");
        QTest::newRow("convert refused while partitions exist")
            << QStringLiteral("SELECT DISK %1\nCONVERT MBR\nCLEAN\n") << QByteArray("still has partitions");
        // The disk's own block fails too: a CLEAN before it never reaches it.
        QTest::newRow("no disk selected")
            << QStringLiteral("CLEAN\nSELECT DISK %1\nSELECT PARTITION 9\nCLEAN\n")
            << QByteArray("There is no disk selected");
        // arg() takes up to two digits for a marker, so it reads %10 here and leaves five zeros.
        // With sequence 7 the line becomes SELECT DISK 1700000, a number far above those in use,
        // and the expected message matches its first digit.
        QTest::newRow("no such disk")
            << QStringLiteral("SELECT DISK 1%1000000\nCLEAN\n") << QByteArray("There is no disk 1");
    }
    // In each row a CLEAN stands somewhere in the script, and none may take effect: the word
    // "cleaned" must not appear, and both the table and the file system in partition 1 must still
    // be there.
    void stopsAtFirstFailure()
    {
        QFETCH(QString, lines);
        QFETCH(QByteArray, message);
        QTemporaryDir folder;
        LoopDisk disk(folder.path());
        QVERIFY(disk.valid());
        QVERIFY(disk.MakeGptWithExt4());
        const platform::ProgramRun run
            = Run({DISKPART_PROGRAM, "/s", WriteScript(folder, lines.arg(disk.sequence))});
        QVERIFY(!run.succeeded);
        QVERIFY2(run.output.contains(message), run.output.constData());
        QVERIFY(!run.output.contains("cleaned"));
        QVERIFY(disk.Dump().contains("label: gpt"));
        QVERIFY(Run({"blkid", "-p", disk.partition(1)}).output.contains("ext4"));
    }

    // One script for two disks: the first block fails before it changes its
    // disk, the second formats its own; the exit status tells the failure.
    void severalDisks()
    {
        QTemporaryDir first;
        QTemporaryDir second;
        LoopDisk kept(first.path());
        LoopDisk formatted(second.path());
        QVERIFY(kept.valid() && formatted.valid());
        QVERIFY(kept.MakeGptWithExt4());
        const QString script = WriteScript(first,
            QStringLiteral("SELECT DISK %1\nSELECT PARTITION 9\nCLEAN\nSELECT DISK %2\nCLEAN\nCONVERT MBR\n"
                           "CREATE PARTITION PRIMARY\nSELECT PARTITION 1\nFORMAT QUICK FS=FAT32\nEXIT\n")
                .arg(kept.sequence)
                .arg(formatted.sequence));
        // The shell passes the program as $0 and the script as $1, then prints the exit status as
        // a last line. This way the test sees the number itself, and the output can be compared
        // line by line.
        const platform::ProgramRun run
            = Run({"sh", "-c", "\"$0\" /s \"$1\"; echo \"exit status $?\"", DISKPART_PROGRAM, script});
        const QList<QByteArray> lines = run.output.trimmed().split('\n');
        // Three lines for the first disk, nine for the second and the shell's line. The count is
        // checked first because the fixed indexes below depend on it.
        QCOMPARE(lines.size(), 13);
        QCOMPARE(lines[0], QStringLiteral("Script lines 1-3: disk %1.").arg(kept.sequence).toLatin1());
        // Cut off before the bracket, so that only the words and the disk's number are compared.
        QCOMPARE(lines[1].left(lines[1].indexOf(" (")),
            QStringLiteral("Disk %1 is now the selected disk").arg(kept.sequence).toLatin1());
        QCOMPARE(lines[2],
            QStringLiteral("DiskPart has encountered an error: There is no partition 9 on %1.")
                .arg(kept.node)
                .toLatin1());
        // The script has ten lines: the first block takes 1 to 3, and the second SELECT DISK opens
        // the one that runs from 4 to 10.
        QCOMPARE(lines[3], QStringLiteral("Script lines 4-10: disk %1.").arg(formatted.sequence).toLatin1());
        QCOMPARE(lines[10], QByteArray("DiskPart successfully formatted the volume."));
        QCOMPARE(lines[11], QByteArray("Leaving DiskPart..."));
        // The second block ran to its EXIT, but that does not wipe out the failure of the first.
        QCOMPARE(lines[12], QByteArray("exit status 1"));
        QVERIFY(kept.Dump().contains("label: gpt"));
        QVERIFY(Run({"blkid", "-p", kept.partition(1)}).output.contains("ext4"));
        QVERIFY(Run({"blkid", "-p", formatted.partition(1)}).output.contains("vfat"));
    }

    // HAND OVER gives the caller the disk itself, its mounts released: the
    // caller writes an image through the descriptor and reads it back, and
    // once it shuts the socket the kernel holds the new table's partitions,
    // the old ones gone. A disk left without a table ends with none.
    void handOver_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<qint64>("partitionSectors"); // 0: no partition
        QTest::newRow("an MBR with one partition") << MbrWithOnePartition(2048, 16384) << qint64(16384);
        // One MiB of zeros, enough to overwrite the start of the disk where the old table lies.
        QTest::newRow("no table") << QByteArray(1024 * 1024, '\0') << qint64(0);
    }
    void handOver()
    {
        QFETCH(QByteArray, image);
        QFETCH(qint64, partitionSectors);
        QTemporaryDir folder;
        LoopDisk disk(folder.path());
        QVERIFY(disk.valid());
        QVERIFY(disk.MakeGptWithExt4());
        const QString mountPoint = folder.filePath(QStringLiteral("old"));
        QVERIFY(QDir().mkpath(mountPoint));
        QVERIFY(Run({"mount", "-t", "ext4", disk.partition(1), mountPoint}).succeeded);

        int ends[2];
        // Close-on-exec keeps our end out of the command. If the command held a copy of it,
        // shutting or closing ours would be harder to tell apart from a caller that is still
        // there.
        QVERIFY(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
        platform::UniqueFd ours(ends[0]);
        platform::UniqueFd theirs(ends[1]);
        const QString script
            = WriteScript(folder, QStringLiteral("SELECT DISK %1\nHAND OVER\n").arg(disk.sequence));
        const std::unique_ptr<platform::ChildProcess> command
            = platform::ChildProcess::Start({DISKPART_PROGRAM, "/s", script}, std::nullopt, theirs.get());
        // Our copy of the command's end is closed at once. Otherwise, if the command ended without
        // sending anything, the receive below would never see the socket close and would wait on.
        theirs.reset();
        platform::UniqueFd fd = platform::ReceiveDescriptor(ours.get());
        QVERIFY(fd.valid());
        // Checked as soon as the descriptor has arrived: the mounts must be released before the
        // disk is handed over, not at some later point.
        QVERIFY(!IsMounted(mountPoint));
        QCOMPARE(fcntl(fd.get(), F_GETFL) & O_ACCMODE, O_RDWR);
        // Nobody else may open the disk for themselves while the caller has it.
        QCOMPARE(open(QFile::encodeName(disk.node).constData(), O_RDONLY | O_EXCL | O_CLOEXEC), -1);
        QCOMPARE(errno, EBUSY);
        QCOMPARE(pwrite(fd.get(), image.constData(), size_t(image.size()), 0), ssize_t(image.size()));
        // Filled with a value other than zero, as one row's image is all zeros and a buffer the
        // read left untouched would otherwise look right.
        QByteArray back(image.size(), '\x55');
        QCOMPARE(pread(fd.get(), back.data(), size_t(back.size()), 0), ssize_t(back.size()));
        QCOMPARE(back, image);
        // The caller may leave direct I/O set on the open device it shares.
        QCOMPARE(fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_DIRECT), 0);
        // The descriptor is closed before the shutdown, since the shutdown tells the command that
        // the caller is done with the disk. Only the sending side is shut, which is enough for the
        // command to read an end of file.
        fd.reset();
        QCOMPARE(shutdown(ours.get(), SHUT_WR), 0);

        QByteArray output;
        // The output is drained before the wait for the end: a command that blocks on a full pipe
        // would never get there. An empty chunk is the end of the output.
        while (command->WaitReadable(CommandTimeout)) {
            const std::optional<QByteArray> chunk = command->Read(4096);
            if (!chunk || chunk->isEmpty())
                break;
            output += *chunk;
        }
        QVERIFY(command->WaitForEnd(CommandTimeout));
        QVERIFY2(command->Succeeded(), output.constData());
        const QString partition = disk.partition(1);
        // The full list of lines also fixes their order: select, release, hand over, re-read. The
        // script has no EXIT, so no parting message is expected.
        QCOMPARE(QString::fromLocal8Bit(output).split(u'\n', Qt::SkipEmptyParts),
            (QStringList {
                QStringLiteral("Disk %1 is now the selected disk (%2).").arg(disk.sequence).arg(disk.node),
                QStringLiteral("Released the mount at %1.").arg(mountPoint),
                QStringLiteral("DiskPart handed disk %1 over for writing.").arg(disk.sequence),
                QStringLiteral("DiskPart re-read the partition table of %1: %2.")
                    .arg(disk.node, partitionSectors ? partition : QStringLiteral("no partitions"))}));
        const QString sysDisk = QStringLiteral("/sys/block/") + disk.name;
        // sysfs gives the size in sectors of 512 bytes, the unit of the row. An empty text
        // converts to 0, the value expected where there is no partition.
        QCOMPARE(ReadAll(sysDisk + QStringLiteral("/%1p1/size").arg(disk.name)).trimmed().toLongLong(),
            partitionSectors);
        QVERIFY(!QFileInfo::exists(sysDisk + QStringLiteral("/%1p2").arg(disk.name)));
        QCOMPARE(QFileInfo::exists(partition), partitionSectors != 0);
    }

    // Without a socket to send the disk over, nothing is released.
    void handOverNeedsASocket()
    {
        QTemporaryDir folder;
        LoopDisk disk(folder.path());
        QVERIFY(disk.valid());
        QVERIFY(disk.MakeGptWithExt4());
        const QString mountPoint = folder.filePath(QStringLiteral("kept"));
        QVERIFY(QDir().mkpath(mountPoint));
        QVERIFY(Run({"mount", "-t", "ext4", disk.partition(1), mountPoint}).succeeded);
        const QString script
            = WriteScript(folder, QStringLiteral("SELECT DISK %1\nHAND OVER\n").arg(disk.sequence));
        const platform::ProgramRun run = Run({DISKPART_PROGRAM, "/s", script});
        QVERIFY(!run.succeeded);
        // The message has to name standard input, since that is where handOver passes its socket
        // in. Compared at the end of the output, it must also be the last thing printed.
        QVERIFY2(run.output.endsWith(
                     "DiskPart has encountered an error: HAND OVER sends the disk over its standard "
                     "input, which must be a Unix stream socket; the disk is left alone.\n"),
            run.output.constData());
        QVERIFY(IsMounted(mountPoint));
    }

    // /boot of a private mount namespace sits on the loop disk: the disk
    // holds the running system there and CLEAN must refuse it.
    void refusesSystemDisk()
    {
        QTemporaryDir folder;
        LoopDisk disk(folder.path());
        QVERIFY(disk.valid());
        QVERIFY(disk.MakeGptWithExt4());
        const QString script
            = WriteScript(folder, QStringLiteral("SELECT DISK %1\nCLEAN\nEXIT\n").arg(disk.sequence));
        // The mount over /boot exists only in the new namespace and goes away with it, so this
        // machine's own /boot is not touched. The shell gets the partition as $0, the program as
        // $1 and the script as $2; if the mount fails the program is not started, and the check
        // for its message fails.
        const platform::ProgramRun run = Run({"unshare", "--mount", "--propagation", "private", "sh", "-c",
            "mount -t ext4 \"$0\" /boot && exec \"$1\" /s \"$2\"", disk.partition(1), DISKPART_PROGRAM,
            script});
        QVERIFY(!run.succeeded);
        QVERIFY2(run.output.contains("holds the running system"), run.output.constData());
        QVERIFY(disk.Dump().contains("label: gpt"));
    }

    // The disk under this machine's own root is found as the system's.
    void rootDiskIsKnown()
    {
        const QList<platform::MountEntry> mounts
            = platform::ParseMountInfo(ReadAll(QStringLiteral("/proc/self/mountinfo")));
        // Searched from the end, because a later mount on / covers an earlier one and is listed
        // after it.
        const auto root = std::find_if(mounts.rbegin(), mounts.rend(),
            [](const platform::MountEntry& mount) { return mount.mountPoint == u"/"; });
        QVERIFY(root != mounts.rend());
        const std::optional<diskpart::DeviceNumber> device
            = diskpart::ParseDeviceNumber(root->device.toLatin1());
        QVERIFY(device);
        const QSet<QString> disks = diskpart::DisksBeneath(QStringLiteral("/sys"), *device);
        // The set is empty where the root is, for example, an overlay or a tmpfs, as in many
        // containers.
        if (disks.isEmpty())
            QSKIP("the root file system is not on a block device here");
        // There may be several disks beneath one root. /sys/block lists whole disks and not their
        // partitions at this level, so a partition's name among the results would fail here.
        for (const QString& name : disks)
            QVERIFY2(QFileInfo::exists(QStringLiteral("/sys/block/") + name), qPrintable(name));
    }

    void badInvocation_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("no switch") << QStringList {} << QByteArray("Usage: diskpart /s <script>");
        QTest::newRow("other switch") << QStringList {"/x", "a"} << QByteArray("Usage");
        QTest::newRow("missing script") << QStringList {"/s", "/nonexistent/script.txt"}
                                        << QByteArray("Cannot read the script \"/nonexistent/script.txt\"");
    }
    // These rows need no disk, as the command has to refuse them before it reaches any script
    // line.
    void badInvocation()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        const platform::ProgramRun run = Run(QStringList {DISKPART_PROGRAM} + arguments);
        QVERIFY(!run.succeeded);
        QVERIFY2(run.output.contains(message), run.output.constData());
    }
};

// Runs the class under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestDiskpartDisk)
#include "tst_diskpartdisk.moc"
