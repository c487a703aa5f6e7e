// The partitioning command's refusals, read from a made-up system: they all
// come before anything is written, so they run without root.

#include "Disk.h"
#include "Holders.h"
#include "Programs.h"
#include "Script.h"
#include "platform/Error.h"
#include "tests/drive/FixtureTree.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A USB stick sdb (disk 7) with partition sdb1, its node an image file, a
// SATA disk sda (disk 1) with partition sda1, an NVMe disk nvme0n1 (disk 2),
// a virtio disk vda (disk 3) and a loop device loop0 over a file (disk 4).
// Setups name what else the system holds.
enum class Setup {
    Plain,
    RootOnStick, // sdb1 is mounted at /
    StickHeld, // sdb1 is held by a device-mapper device
    LetterTaken, // sda1 is mounted at <mnt>/e
    StickAtLetter, // sdb1 is mounted at <mnt>/e
    RootAtLetter, // sdb1 is mounted at / and at <mnt>/e
    NoVolumeAtLetter, // a tmpfs is mounted at <mnt>/e
    StickAtSrv, // sdb1 is mounted at /srv
    StickOnDesktop, // sdb1 is mounted at /media/tester/STICK and /run/media/tester/STICK
};

// Who runs the command: root itself, or a user through pkexec.
enum class Caller { Root, User };

struct RulesFixture {
    explicit RulesFixture(Setup setup)
    {
        Stick = Tree.AddUsbStick(QStringLiteral("sdb"), 7, QStringLiteral("STICK"));
        if (Stick.isEmpty() || !Tree.MakeNode(QStringLiteral("sdb"), 40 << 20))
            qFatal("cannot make the stick");
        Tree.AddDisk(QStringLiteral("sda"), fixture::Bus::Sata, 1, 81920);
        Tree.AddPartition(QStringLiteral("sda"), 1, 79872);
        for (const auto& [name, bus, sequence] :
            {std::tuple {QStringLiteral("nvme0n1"), fixture::Bus::Nvme, 2},
                std::tuple {QStringLiteral("vda"), fixture::Bus::Virtio, 3},
                std::tuple {QStringLiteral("loop0"), fixture::Bus::Virtual, 4}}) {
            Tree.AddDisk(name, bus, sequence, 81920, {},
                bus == fixture::Bus::Virtual ? QStringLiteral("/var/lib/images/disk.img") : QString());
            if (!Tree.MakeNode(name, 40 << 20))
                qFatal("cannot make the node of %s", qPrintable(name));
        }
        const QString letterFolder = Tree.MountFolder(u'e');
        switch (setup) {
        case Setup::Plain:
            break;
        case Setup::RootOnStick:
            Tree.Mount(Stick, QStringLiteral("/"));
            break;
        case Setup::StickHeld:
            Write(QStringLiteral("%1/block/sdb/sdb1/holders/dm-0/dev").arg(Tree.roots().sys), "253:0\n");
            break;
        case Setup::LetterTaken:
            Tree.Mount(QStringLiteral("sda1"), letterFolder, QStringLiteral("ext4"));
            break;
        case Setup::StickAtLetter:
            Tree.Mount(Stick, letterFolder);
            break;
        case Setup::RootAtLetter:
            Tree.Mount(Stick, QStringLiteral("/"));
            Tree.Mount(Stick, letterFolder);
            break;
        case Setup::NoVolumeAtLetter: {
            QFile table(Tree.roots().mountInfo);
            if (!table.open(QIODevice::Append))
                qFatal("cannot write the mount table");
            table.write("300 1 0:77 / " + QFile::encodeName(letterFolder) + " rw - tmpfs none rw\n");
            break;
        }
        case Setup::StickAtSrv:
            Tree.Mount(Stick, QStringLiteral("/srv"));
            break;
        case Setup::StickOnDesktop:
            Tree.Mount(Stick, QStringLiteral("/media/tester/STICK"));
            Tree.Mount(Stick, QStringLiteral("/run/media/tester/STICK"));
            break;
        }
    }

    static void Write(const QString& path, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
    }

    fixture::FixtureTree Tree;
    QString Stick;
};

std::optional<platform::UserIds> CallerIds(Caller caller)
{
    if (caller == Caller::Root)
        return std::nullopt;
    return platform::UserIds {1000, 1000};
}

} // namespace

class TestDiskpartRules : public QObject {
    Q_OBJECT

private slots:
    // Each script runs on a made-up system: the lines said, and the error
    // that ends it (none when its last block ran to its end). The exit
    // status is 1 when any line tells a failure.
    void refusals_data()
    {
        QTest::addColumn<Caller>("caller");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("said");
        QTest::addColumn<QString>("error");
        const QStringList selected {QStringLiteral("Disk 7 is now the selected disk (@dev/sdb).")};
        const QString failed = QStringLiteral("DiskPart has encountered an error: ");

        QTest::newRow("unknown disk") << Caller::Root << Setup::Plain << QByteArray("SELECT DISK 42")
                                      << QStringList() << QStringLiteral("There is no disk 42.");
        QTest::newRow("unknown partition")
            << Caller::Root << Setup::Plain << QByteArray("SELECT DISK 7\nSELECT PARTITION 2") << selected
            << QStringLiteral("There is no partition 2 on @dev/sdb.");
        QTest::newRow("partition without disk")
            << Caller::Root << Setup::Plain << QByteArray("SELECT PARTITION 1") << QStringList()
            << QStringLiteral("There is no disk selected. Select a disk and try again.");
        QTest::newRow("clean under /")
            << Caller::Root << Setup::RootOnStick << QByteArray("SELECT DISK 7\nCLEAN") << selected
            << QStringLiteral(
                   "@dev/sdb holds the running system (its root, boot or swap); it is not cleaned.");
        QTest::newRow("clean of a held partition")
            << Caller::Root << Setup::StickHeld << QByteArray("SELECT DISK 7\nCLEAN") << selected
            << QStringLiteral("@dev/sdb1 is in use by dm-0; it is not cleaned.");
        QTest::newRow("assign without partition")
            << Caller::Root << Setup::Plain << QByteArray("SELECT DISK 7\nASSIGN LETTER=E") << selected
            << QStringLiteral("There is no partition selected. Select a partition and try again.");
        QTest::newRow("assign onto a taken letter")
            << Caller::Root << Setup::LetterTaken
            << QByteArray("SELECT DISK 7\nSELECT PARTITION 1\nASSIGN LETTER=E")
            << (selected + QStringList {QStringLiteral("Partition 1 is now the selected partition.")})
            << QStringLiteral("The drive letter E is in use: @dev/sda1 is mounted at @mnt/e.");
        QTest::newRow("remove of a free letter")
            << Caller::Root << Setup::StickAtLetter << QByteArray("REMOVE LETTER=F") << QStringList()
            << QStringLiteral("There is no volume with the drive letter F (nothing is mounted at @mnt/f).");
        QTest::newRow("remove of no volume")
            << Caller::Root << Setup::NoVolumeAtLetter << QByteArray("REMOVE LETTER=E") << QStringList()
            << QStringLiteral("none at @mnt/e is not a volume; it is not released.");
        QTest::newRow("remove of the running system")
            << Caller::Root << Setup::RootAtLetter << QByteArray("REMOVE LETTER=E") << QStringList()
            << QStringLiteral(
                   "@dev/sdb1 holds the running system (its root, boot or swap); it is not released.");
        QTest::newRow("exit ends the script")
            << Caller::Root << Setup::Plain << QByteArray("SELECT DISK 7\nEXIT\nSELECT DISK 42")
            << (selected + QStringList {QStringLiteral("Leaving DiskPart...")}) << QString();

        // Through pkexec, the command touches only what the window could
        // have offered, and refuses the whole script before any of it runs.
        const QString notUsb = QStringLiteral(
            "Disk %1 (@dev/%2) is not a USB drive; for a user, only USB drives are changed.");
        QTest::newRow("user: SATA disk") << Caller::User << Setup::Plain << QByteArray("SELECT DISK 1\nCLEAN")
                                         << QStringList() << notUsb.arg(1).arg(QStringLiteral("sda"));
        QTest::newRow("user: NVMe disk") << Caller::User << Setup::Plain << QByteArray("SELECT DISK 2\nCLEAN")
                                         << QStringList() << notUsb.arg(2).arg(QStringLiteral("nvme0n1"));
        QTest::newRow("user: virtio disk")
            << Caller::User << Setup::Plain << QByteArray("SELECT DISK 3\nCLEAN") << QStringList()
            << notUsb.arg(3).arg(QStringLiteral("vda"));
        QTest::newRow("user: loop device")
            << Caller::User << Setup::Plain << QByteArray("SELECT DISK 4\nCLEAN") << QStringList()
            << notUsb.arg(4).arg(QStringLiteral("loop0"));
        QTest::newRow("user: stick mounted at /srv")
            << Caller::User << Setup::StickAtSrv << QByteArray("SELECT DISK 7\nCLEAN") << QStringList()
            << QStringLiteral("Disk 7 (@dev/sdb) holds @dev/sdb1 mounted at /srv, which is neither a drive "
                              "letter's folder nor a desktop's; the disk is left alone.");
        QTest::newRow("user: stick on the desktop")
            << Caller::User << Setup::StickOnDesktop << QByteArray("SELECT DISK 7") << selected << QString();
        QTest::newRow("user: stick at its letter")
            << Caller::User << Setup::StickAtLetter << QByteArray("SELECT DISK 7") << selected << QString();
        QTest::newRow("user: release of a SATA volume")
            << Caller::User << Setup::LetterTaken << QByteArray("REMOVE LETTER=E") << QStringList()
            << QStringLiteral("@dev/sda1 at @mnt/e is not on a USB drive; it is not released.");
        QTest::newRow("root: loop device")
            << Caller::Root << Setup::Plain << QByteArray("SELECT DISK 4")
            << QStringList {QStringLiteral("Disk 4 is now the selected disk (@dev/loop0).")} << QString();
        QTest::newRow("root: stick at /srv")
            << Caller::Root << Setup::StickAtSrv << QByteArray("SELECT DISK 7") << selected << QString();

        // A script that selects a disk twice changes nothing, whoever runs it.
        QTest::newRow("disk selected twice")
            << Caller::Root << Setup::Plain
            << QByteArray("SELECT DISK 7\nCLEAN\nSELECT DISK 1\nselect disk 7") << QStringList()
            << QStringLiteral("Line 4 selects disk 7 a second time; a script selects each disk once.");

        // Several disks: each block, headed by its lines and disk, is checked
        // just before it runs; a failure or a refusal ends only its block.
        QTest::newRow("several disks: a failed block, then the next")
            << Caller::Root << Setup::Plain
            << QByteArray("SELECT DISK 4\nSELECT PARTITION 1\nSELECT PARTITION 2\nSELECT DISK 7\nSELECT "
                          "PARTITION 1")
            << QStringList {QStringLiteral("Script lines 1-3: disk 4."),
                   QStringLiteral("Disk 4 is now the selected disk (@dev/loop0)."),
                   failed + QStringLiteral("There is no partition 1 on @dev/loop0."),
                   QStringLiteral("Script lines 4-5: disk 7."), selected[0],
                   QStringLiteral("Partition 1 is now the selected partition.")}
            << QString();
        QTest::newRow("several disks: user, a refused block is skipped")
            << Caller::User << Setup::Plain
            << QByteArray("SELECT DISK 3\nCLEAN\nSELECT DISK 7\nSELECT PARTITION 1\nSELECT DISK 1\nCLEAN")
            << QStringList {QStringLiteral("Script lines 1-2: disk 3."),
                   failed + notUsb.arg(3).arg(QStringLiteral("vda")),
                   QStringLiteral("Script lines 3-4: disk 7."), selected[0],
                   QStringLiteral("Partition 1 is now the selected partition."),
                   QStringLiteral("Script lines 5-6: disk 1."),
                   failed + notUsb.arg(1).arg(QStringLiteral("sda"))}
            << QString();
        QTest::newRow("several disks: an unknown one")
            << Caller::Root << Setup::Plain << QByteArray("SELECT DISK 42\nCLEAN\nSELECT DISK 7\nEXIT")
            << QStringList {QStringLiteral("Script lines 1-2: disk 42."),
                   failed + QStringLiteral("There is no disk 42."),
                   QStringLiteral("Script lines 3-4: disk 7."), selected[0],
                   QStringLiteral("Leaving DiskPart...")}
            << QString();
        // A failure before the first disk's block ends only that part.
        QTest::newRow("several disks: a failure before the first")
            << Caller::Root << Setup::Plain
            << QByteArray("REMOVE LETTER=F\nSELECT DISK 7\nSELECT DISK 4\nEXIT\nSELECT DISK 42")
            << QStringList {failed
                       + QStringLiteral(
                           "There is no volume with the drive letter F (nothing is mounted at @mnt/f)."),
                   QStringLiteral("Script lines 2-2: disk 7."), selected[0],
                   QStringLiteral("Script lines 3-4: disk 4."),
                   QStringLiteral("Disk 4 is now the selected disk (@dev/loop0)."),
                   QStringLiteral("Leaving DiskPart...")}
            << QString();
    }
    void refusals()
    {
        QFETCH(Caller, caller);
        QFETCH(Setup, setup);
        QFETCH(QByteArray, script);
        QFETCH(QStringList, said);
        QFETCH(QString, error);
        RulesFixture fixture(setup);
        const auto placed = [&](QString text) {
            return text.replace(QStringLiteral("@dev"), fixture.Tree.roots().dev)
                .replace(QStringLiteral("@mnt"), fixture.Tree.roots().mnt);
        };
        QStringList lines;
        diskpart::Session session(
            [&](const QString& line) { lines << line; }, CallerIds(caller), fixture.Tree.roots());
        const int status = session.RunScript(diskpart::ParseScript(script));
        QStringList expected;
        for (const QString& line : said)
            expected << placed(line);
        if (!error.isEmpty())
            expected << QStringLiteral("DiskPart has encountered an error: ") + placed(error);
        QCOMPARE(lines, expected);
        const bool anyFailure = std::any_of(expected.begin(), expected.end(),
            [](const QString& line) { return line.startsWith(u"DiskPart has encountered an error: "); });
        QCOMPARE(status, anyFailure ? 1 : 0);
    }

    // HAND OVER answers to CLEAN's rules, and to its own: the caller waits
    // for the disk on a Unix stream socket as the command's standard input,
    // and anything else there is refused before a mount is released.
    void handOverRefusals_data()
    {
        QTest::addColumn<Caller>("caller");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("input"); // the socket type on the standard input; 0 for a pipe
        QTest::addColumn<bool>("selected"); // the block got as far as its SELECT DISK
        QTest::addColumn<QString>("error");
        const QString noSocket
            = QStringLiteral("HAND OVER sends the disk over its standard input, which must be "
                             "a Unix stream socket; the disk is left alone.");
        QTest::newRow("user: SATA disk")
            << Caller::User << Setup::Plain << int(SOCK_STREAM) << false
            << QStringLiteral(
                   "Disk 1 (@dev/sda) is not a USB drive; for a user, only USB drives are changed.");
        QTest::newRow("user: stick mounted at /srv")
            << Caller::User << Setup::StickAtSrv << int(SOCK_STREAM) << false
            << QStringLiteral("Disk 7 (@dev/sdb) holds @dev/sdb1 mounted at /srv, which is neither a drive "
                              "letter's folder nor a desktop's; the disk is left alone.");
        QTest::newRow("root: the running system")
            << Caller::Root << Setup::RootOnStick << int(SOCK_STREAM) << true
            << QStringLiteral(
                   "@dev/sdb holds the running system (its root, boot or swap); it is not handed over.");
        QTest::newRow("root: a held partition")
            << Caller::Root << Setup::StickHeld << int(SOCK_STREAM) << true
            << QStringLiteral("@dev/sdb1 is in use by dm-0; it is not handed over.");
        QTest::newRow("user: a pipe, the letter kept")
            << Caller::User << Setup::StickAtLetter << 0 << true << noSocket;
        QTest::newRow("root: a datagram socket")
            << Caller::Root << Setup::Plain << int(SOCK_DGRAM) << true << noSocket;
    }
    void handOverRefusals()
    {
        QFETCH(Caller, caller);
        QFETCH(Setup, setup);
        QFETCH(int, input);
        QFETCH(bool, selected);
        QFETCH(QString, error);
        RulesFixture fixture(setup);
        int ends[2];
        QVERIFY(input == 0 ? pipe(ends) == 0 : socketpair(AF_UNIX, input, 0, ends) == 0);
        const int savedInput = dup(STDIN_FILENO);
        QVERIFY(savedInput >= 0 && dup2(ends[0], STDIN_FILENO) == STDIN_FILENO);
        const auto restore = qScopeGuard([&] {
            dup2(savedInput, STDIN_FILENO);
            for (const int fd : {savedInput, ends[0], ends[1]})
                close(fd);
        });
        QStringList lines;
        diskpart::Session session(
            [&](const QString& line) { lines << line; }, CallerIds(caller), fixture.Tree.roots());
        const int status = session.RunScript(diskpart::ParseScript(
            QStringLiteral("SELECT DISK %1\nHAND OVER").arg(error.contains(u"@dev/sda") ? 1 : 7).toLatin1()));
        QStringList expected;
        if (selected)
            expected << QStringLiteral("Disk 7 is now the selected disk (@dev/sdb).");
        expected << QStringLiteral("DiskPart has encountered an error: ") + error;
        for (QString& line : expected)
            line.replace(QStringLiteral("@dev"), fixture.Tree.roots().dev);
        QCOMPARE(lines, expected);
        QCOMPARE(status, 1);
    }

    // The programs that keep a volume busy, found in /proc by the device
    // their working folder or an open file lies on (a tmpfs of their own).
    void programsUsing_data()
    {
        QTest::addColumn<bool>("openFile"); // else the working folder
        QTest::newRow("working folder") << false;
        QTest::newRow("open file") << true;
    }
    void programsUsing()
    {
        QFETCH(bool, openFile);
        QTemporaryDir folder(QStringLiteral("/dev/shm/holders-XXXXXX"));
        QVERIFY(folder.isValid());
        struct stat shm;
        QVERIFY(stat(QFile::encodeName(folder.path()).constData(), &shm) == 0);
        const QList<diskpart::DeviceNumber> volume {diskpart::ToDeviceNumber(shm.st_dev)};
        QProcess holder;
        if (openFile) {
            holder.setWorkingDirectory(QStringLiteral("/"));
            holder.start(QStringLiteral("sh"),
                {QStringLiteral("-c"), QStringLiteral("exec 3>\"$0\"; exec sleep 60"),
                    folder.filePath(QStringLiteral("log"))});
        } else {
            holder.setWorkingDirectory(folder.path());
            holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        }
        QVERIFY(holder.waitForStarted());
        const QString expected = QStringLiteral("sleep (process %1)").arg(holder.processId());
        // The shell becomes sleep once it has opened the file.
        QTRY_VERIFY(diskpart::ProgramsUsing(QStringLiteral("/proc"), volume).contains(expected));
        holder.kill();
        holder.waitForFinished();
        QVERIFY(!diskpart::ProgramsUsing(QStringLiteral("/proc"), volume).contains(expected));
    }

    // The text of what holds a volume: a few programs by name, then a count.
    void busyText_data()
    {
        QTest::addColumn<int>("programs");
        QTest::addColumn<QStringList>("onTop");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing found") << 0 << QStringList() << QString();
        QTest::newRow("one program") << 1 << QStringList() << QStringLiteral("in use by p1 (process 1)");
        QTest::newRow("many programs, mounts on top")
            << 7 << QStringList {QStringLiteral("/mnt/e/a"), QStringLiteral("/mnt/e/b")}
            << QStringLiteral("in use by p1 (process 1), p2 (process 2), p3 (process 3), p4 (process 4), p5 "
                              "(process 5) and 2 more; /mnt/e/a, /mnt/e/b are mounted on it");
        QTest::newRow("a mount on top")
            << 0 << QStringList {QStringLiteral("/mnt/e/a")} << QStringLiteral("/mnt/e/a is mounted on it");
    }
    void busyText()
    {
        QFETCH(int, programs);
        QFETCH(QStringList, onTop);
        QFETCH(QString, text);
        QStringList names;
        for (int i = 1; i <= programs; ++i)
            names << QStringLiteral("p%1 (process %1)").arg(i);
        QCOMPARE(diskpart::BusyText(names, onTop), text);
    }

    // What the command starts sees none of its caller's environment.
    void programsGetTheirOwnEnvironment()
    {
        const QByteArray path = qgetenv("PATH");
        const auto restore = qScopeGuard([&] {
            qputenv("PATH", path);
            qunsetenv("LD_LIBRARY_PATH");
        });
        qputenv("LD_LIBRARY_PATH", "/home/someone/lib");
        qputenv("PATH", "/home/someone/bin");
        const platform::ProgramRun run = diskpart::RunSystemProgram({QStringLiteral("/usr/bin/env")}, 10000);
        QVERIFY(run.succeeded);
        QCOMPARE(QString::fromLocal8Bit(run.output).split(u'\n', Qt::SkipEmptyParts),
            diskpart::ProgramEnvironment());
    }

    // A stick pulled while mounted at its letter's folder: its block device
    // is gone, so there is nothing left to protect. REMOVE LETTER releases
    // it, for a user too, at once, although a file is still open on it; an
    // ASSIGN of that letter to another volume detaches it first (the
    // made-up partition then cannot be opened: it is no device). A real
    // mount of a loop device stands in for the stick; the made-up system
    // has no block device of that number.
    void mountOfAPulledStick_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("last"); // its last line; @mnt stands for the letters' folder
        QTest::newRow("remove")
            << QByteArray("REMOVE LETTER=E")
            << QStringLiteral(
                   "DiskPart successfully removed the drive letter or mount point (E: at @mnt/e).");
        QTest::newRow("assign") << QByteArray("SELECT DISK 7\nSELECT PARTITION 1\nASSIGN LETTER=E")
                                << QStringLiteral("Cannot mount @dev/sdb1 at @mnt/e: No such device");
    }
    void mountOfAPulledStick()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, last);
        if (geteuid() != 0)
            QSKIP("mounts need root");
        QTemporaryDir work;
        const QString image = work.filePath(QStringLiteral("pulled.img"));
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(40 << 20));
        file.close();
        QVERIFY(
            fixture::Run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image}));
        fixture::LoopDevice loop(image);
        if (!loop.isValid())
            QSKIP(qPrintable(QStringLiteral("no loop device can be attached: ") + loop.error()));
        RulesFixture fixture(Setup::Plain);
        const QString folder = fixture.Tree.MountFolder(u'e');
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(fixture::Run(QStringLiteral("mount"), {loop.path(), folder}));
        const auto unmount = qScopeGuard([&] {
            if (fixture::MountedAt(folder))
                fixture::Run(QStringLiteral("umount"), {QStringLiteral("-l"), folder});
        });
        QFile open(folder + QStringLiteral("/open.txt"));
        QVERIFY(open.open(QIODevice::WriteOnly));

        platform::SystemRoots roots = fixture.Tree.roots();
        roots.mountInfo = QStringLiteral("/proc/self/mountinfo");
        QStringList lines;
        diskpart::Session session(
            [&](const QString& line) { lines << line; }, CallerIds(Caller::User), roots);
        session.RunScript(diskpart::ParseScript(script));
        QCOMPARE(lines.value(lines.size() - 1).remove(QStringLiteral("DiskPart has encountered an error: ")),
            QString(last)
                .replace(QStringLiteral("@dev"), roots.dev)
                .replace(QStringLiteral("@mnt"), roots.mnt));
        QVERIFY(!fixture::MountedAt(folder));
    }

    // A disk pulled after it was selected, and another disk under its
    // kernel name: the next command refuses, and the other disk is not
    // touched.
    void pulledDisk()
    {
        RulesFixture fixture(Setup::Plain);
        diskpart::Session session([](const QString&) {}, CallerIds(Caller::User), fixture.Tree.roots());
        const auto run = [&](const QByteArray& line) {
            for (const diskpart::Command& command : diskpart::ParseScript(line))
                session.Run(command);
        };
        run("SELECT DISK 7");
        fixture.Tree.RemoveDisk(QStringLiteral("sdb"));
        fixture.Tree.AddDisk(QStringLiteral("sdb"), fixture::Bus::Usb, 8, 81920);
        QVERIFY(fixture.Tree.MakeNode(QStringLiteral("sdb"), 1 << 20));
        QFile node(fixture.Tree.NodePath(QStringLiteral("sdb")));
        QVERIFY(node.open(QIODevice::ReadWrite));
        QVERIFY(node.write(QByteArray(4096, 'x')) == 4096);
        node.close();
        try {
            run("CLEAN");
            QFAIL("CLEAN ran on another disk");
        } catch (const platform::Error& raised) {
            QCOMPARE(raised.message(),
                QStringLiteral("Disk 7 (%1/sdb) is no longer there; nothing more is done.")
                    .arg(fixture.Tree.roots().dev));
        }
        QVERIFY(node.open(QIODevice::ReadOnly));
        QCOMPARE(node.read(4096), QByteArray(4096, 'x'));
    }
};

QTEST_GUILESS_MAIN(TestDiskpartRules)
#include "tst_diskpartrules.moc"
