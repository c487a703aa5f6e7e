// The partitioning command's refusals, read from a made-up system: they all
// come before anything is written, so they run without root.

#include "Disk.h"
#include "Script.h"
#include "platform/Error.h"
#include "tests/drive/FixtureTree.h"

#include <QFile>
#include <QTest>

namespace {

// A USB stick sdb (disk 7) with partition sdb1, its node an image file, and
// a SATA disk sda (disk 1) with partition sda1. Setups name what else the
// system holds.
enum class Setup {
    Plain,
    RootOnStick, // sdb1 is mounted at /
    StickHeld, // sdb1 is held by a device-mapper device
    LetterTaken, // sda1 is mounted at <mnt>/e
    StickAtLetter, // sdb1 is mounted at <mnt>/e
    RootAtLetter, // sdb1 is mounted at / and at <mnt>/e
    NoVolumeAtLetter, // a tmpfs is mounted at <mnt>/e
};

struct RulesFixture {
    explicit RulesFixture(Setup setup)
    {
        Stick = Tree.AddUsbStick(QStringLiteral("sdb"), 7, QStringLiteral("STICK"));
        if (Stick.isEmpty() || !Tree.MakeNode(QStringLiteral("sdb"), 40 << 20))
            qFatal("cannot make the stick");
        Tree.AddDisk(QStringLiteral("sda"), fixture::Bus::Sata, 1, 81920);
        Tree.AddPartition(QStringLiteral("sda"), 1, 79872);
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

} // namespace

class TestDiskpartRules : public QObject {
    Q_OBJECT

private slots:
    // Each script runs on a made-up system: the lines said, and the error
    // of the command that stops it (none when every command succeeds).
    void refusals_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("said");
        QTest::addColumn<QString>("error");
        const QStringList selected {QStringLiteral("Disk 7 is now the selected disk (@dev/sdb).")};

        QTest::newRow("unknown disk") << Setup::Plain << QByteArray("SELECT DISK 42") << QStringList()
                                      << QStringLiteral("There is no disk 42.");
        QTest::newRow("unknown partition")
            << Setup::Plain << QByteArray("SELECT DISK 7\nSELECT PARTITION 2") << selected
            << QStringLiteral("There is no partition 2 on @dev/sdb.");
        QTest::newRow("partition without disk")
            << Setup::Plain << QByteArray("SELECT PARTITION 1") << QStringList()
            << QStringLiteral("There is no disk selected. Select a disk and try again.");
        QTest::newRow("clean under /")
            << Setup::RootOnStick << QByteArray("SELECT DISK 7\nCLEAN") << selected
            << QStringLiteral(
                   "@dev/sdb holds the running system (its root, boot or swap); it is not cleaned.");
        QTest::newRow("clean of a held partition")
            << Setup::StickHeld << QByteArray("SELECT DISK 7\nCLEAN") << selected
            << QStringLiteral("@dev/sdb1 is in use by dm-0; it is not cleaned.");
        QTest::newRow("assign without partition")
            << Setup::Plain << QByteArray("SELECT DISK 7\nASSIGN LETTER=E") << selected
            << QStringLiteral("There is no partition selected. Select a partition and try again.");
        QTest::newRow("assign onto a taken letter")
            << Setup::LetterTaken << QByteArray("SELECT DISK 7\nSELECT PARTITION 1\nASSIGN LETTER=E")
            << (selected + QStringList {QStringLiteral("Partition 1 is now the selected partition.")})
            << QStringLiteral("The drive letter E is in use: @dev/sda1 is mounted at @mnt/e.");
        QTest::newRow("remove of a free letter")
            << Setup::StickAtLetter << QByteArray("REMOVE LETTER=F") << QStringList()
            << QStringLiteral("There is no volume with the drive letter F (nothing is mounted at @mnt/f).");
        QTest::newRow("remove of no volume")
            << Setup::NoVolumeAtLetter << QByteArray("REMOVE LETTER=E") << QStringList()
            << QStringLiteral("none at @mnt/e is not a volume; it is not released.");
        QTest::newRow("remove of the running system")
            << Setup::RootAtLetter << QByteArray("REMOVE LETTER=E") << QStringList()
            << QStringLiteral(
                   "@dev/sdb1 holds the running system (its root, boot or swap); it is not released.");
        QTest::newRow("exit ends the script")
            << Setup::Plain << QByteArray("SELECT DISK 7\nEXIT\nSELECT DISK 42")
            << (selected + QStringList {QStringLiteral("Leaving DiskPart...")}) << QString();
    }
    void refusals()
    {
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
            [&](const QString& line) { lines << line; }, std::nullopt, fixture.Tree.roots());
        QString failure;
        try {
            for (const diskpart::Command& command : diskpart::ParseScript(script))
                if (!session.Run(command))
                    break;
        } catch (const platform::Error& raised) {
            failure = raised.message();
        }
        QStringList expected;
        for (const QString& line : said)
            expected << placed(line);
        QCOMPARE(lines, expected);
        QCOMPARE(failure, placed(error));
    }
};

QTEST_GUILESS_MAIN(TestDiskpartRules)
#include "tst_diskpartrules.moc"
