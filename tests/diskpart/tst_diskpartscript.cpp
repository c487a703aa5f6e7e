/*
 * Checks the diskpart script language and the system lookups around it against fixed input. The
 * script tests feed single lines to the parser, then whole scripts, then the splitting of parsed
 * commands into one block per disk. The others pass hand-written mount and swap tables, a
 * hand-filled stat record and a small sysfs tree in a temporary folder. Most cases are tables: a
 * slot ending in _data adds named rows, and Qt Test runs the slot of the same name once per row.
 * No slot leaves anything behind for another.
 */
#include "Disk.h"
#include "Script.h"
#include "SystemTables.h"
#include "platform/Error.h"
#include "platform/MountTable.h"
#include "platform/SysfsBlock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using diskpart::Command;

// Qt Test finds the tests through the meta-object, so a new one must be a private slot. A slot
// without a _data partner runs once.
class TestDiskpartScript : public QObject {
    Q_OBJECT

private slots:
    // The values of a row must follow the columns in order and type. The kind travels as an int,
    // which needs no metatype registration for the enum; a plain string literal is stored as a
    // QString.
    void parse_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("kind");
        QTest::addColumn<quint64>("number");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QChar>("letter");
        // Stands for "no label" in the rows; parse() takes an empty expected label to mean that
        // the optional must hold nothing.
        const QString none;
        QTest::newRow("select disk") << "SELECT DISK 12" << int(Command::Kind::SelectDisk) << quint64(12)
                                     << none << QChar();
        // The equals sign may stand where a blank would: "disk=3" has to give the same kind of
        // command as "DISK 3", with number 3.
        QTest::newRow("select disk=")
            << "select disk=3" << int(Command::Kind::SelectDisk) << quint64(3) << none << QChar();
        QTest::newRow("select partition")
            << "Select Partition 1" << int(Command::Kind::SelectPartition) << quint64(1) << none << QChar();
        QTest::newRow("clean") << "clean" << int(Command::Kind::Clean) << quint64(0) << none << QChar();
        QTest::newRow("check capacity")
            << "Check Capacity" << int(Command::Kind::CheckCapacity) << quint64(0) << none << QChar();
        // Two blanks between the words must count as one separator.
        QTest::newRow("convert") << "CONVERT  MBR" << int(Command::Kind::ConvertMbr) << quint64(0) << none
                                 << QChar();
        QTest::newRow("create") << "create partition primary" << int(Command::Kind::CreatePrimary)
                                << quint64(0) << none << QChar();
        QTest::newRow("active") << "ACTIVE" << int(Command::Kind::Active) << quint64(0) << none << QChar();
        QTest::newRow("format, no label")
            << "FORMAT QUICK FS=FAT32" << int(Command::Kind::Format) << quint64(0) << none << QChar();
        // Options may come in either order, here FS before QUICK. The quotes keep the blank inside
        // the label, and the label comes back in capitals.
        QTest::newRow("format, quoted label with blank")
            << "format fs=fat32 quick label=\"my Boot\"" << int(Command::Kind::Format) << quint64(0)
            << QStringLiteral("MY BOOT") << QChar();
        // Empty quotes are accepted but give no label, the same result as leaving LABEL out.
        QTest::newRow("format, empty label") << "FORMAT QUICK FS=FAT32 LABEL=\"\""
                                             << int(Command::Kind::Format) << quint64(0) << none << QChar();
        // These are 11 characters, so the row tests the allowed punctuation and the full label
        // length at once.
        QTest::newRow("format, label with the punctuation kept")
            << "FORMAT QUICK FS=FAT32 LABEL=\"!#$%&'()-@^\"" << int(Command::Kind::Format) << quint64(0)
            << QStringLiteral("!#$%&'()-@^") << QChar();
        // Between the quotes stand 14 characters: two blanks, 11 letters and one blank. The limit
        // is 11, so the length may be checked only after the outer blanks are dropped.
        QTest::newRow("format, blanks at the ends dropped")
            << "FORMAT QUICK FS=FAT32 LABEL=\"  abcdefghijk \"" << int(Command::Kind::Format) << quint64(0)
            << QStringLiteral("ABCDEFGHIJK") << QChar();
        // Trimming leaves nothing of the three blanks, so this must end as no label, not as a
        // label of length 0.
        QTest::newRow("format, blank label") << "FORMAT QUICK FS=FAT32 LABEL=\"   \""
                                             << int(Command::Kind::Format) << quint64(0) << none << QChar();
        // The letter is given in lower case and expected in upper case, so later code can compare
        // letters without folding them.
        QTest::newRow("assign") << "assign letter=e" << int(Command::Kind::Assign) << quint64(0) << none
                                << QChar(u'E');
        QTest::newRow("remove") << "Remove Letter=X" << int(Command::Kind::Remove) << quint64(0) << none
                                << QChar(u'X');
        QTest::newRow("hand over") << "hand  Over" << int(Command::Kind::HandOver) << quint64(0) << none
                                   << QChar();
        QTest::newRow("exit") << "EXIT" << int(Command::Kind::Exit) << quint64(0) << none << QChar();
    }
    void parse()
    {
        QFETCH(QString, line);
        QFETCH(int, kind);
        QFETCH(quint64, number);
        QFETCH(QString, label);
        QFETCH(QChar, letter);
        // The 5 is an arbitrary line number; the parser only has to carry it into the command.
        const Command command = diskpart::ParseCommand(line, 5);
        QCOMPARE(int(command.kind), kind);
        QCOMPARE(command.line, 5);
        QCOMPARE(command.number, number);
        QCOMPARE(command.label.value_or(QString()), label);
        // The comparison above cannot tell a missing label from an empty one, since value_or turns
        // both into an empty string. This one fails if the optional holds an empty string.
        QCOMPARE(command.label.has_value(), !label.isEmpty());
        QCOMPARE(command.letter, letter);
    }

    // Each message is a fragment that the error text must contain, so the wording around it may
    // change without breaking a row.
    void reject_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown") << "FORMAT2 C:"
                                 << "unknown command \"FORMAT2\"";
        QTest::newRow("select without number") << "SELECT DISK"
                                               << "needs exactly one number";
        // The word is typed as "two" but quoted as "TWO": the message shows it after the change to
        // capitals.
        QTest::newRow("select with word") << "SELECT DISK two"
                                          << "\"TWO\" is not a number";
        QTest::newRow("negative disk") << "SELECT DISK -1"
                                       << "is not a number";
        // 0 is a valid number, so this must fail on the range. For disks the count starts
        // elsewhere, and only partitions have this lower limit of 1 in the message.
        QTest::newRow("partition 0") << "SELECT PARTITION 0"
                                     << "numbered from 1";
        // A SELECT of something else is answered with the forms that do work, not with "unknown
        // command".
        QTest::newRow("select volume") << "SELECT VOLUME 1"
                                       << "SELECT DISK n";
        QTest::newRow("clean all") << "CLEAN ALL"
                                   << "expected \"CLEAN\"";
        QTest::newRow("hand over what") << "HAND OVER DISK"
                                        << "expected \"HAND OVER\"";
        QTest::newRow("check what") << "CHECK DISK"
                                    << "expected \"CHECK CAPACITY\"";
        QTest::newRow("convert gpt") << "CONVERT GPT"
                                     << "expected \"CONVERT MBR\"";
        QTest::newRow("create with size") << "CREATE PARTITION PRIMARY SIZE=100"
                                          << "CREATE PARTITION PRIMARY";
        QTest::newRow("ntfs") << "FORMAT QUICK FS=NTFS"
                              << "only the FAT32";
        // Leaving the file system out is an error of its own; FAT32 is not assumed.
        QTest::newRow("no fs") << "FORMAT QUICK"
                               << "needs FS=FAT32";
        QTest::newRow("full format") << "FORMAT FS=FAT32"
                                     << "QUICK";
        // The quotes that enclose the label are the first and the last one, so the one after A
        // belongs to the label and must be refused.
        QTest::newRow("label with inner quote") << "FORMAT QUICK FS=FAT32 LABEL=\"A\"B\"\""
                                                << "double quote";
        QTest::newRow("label quote not closed") << "FORMAT QUICK FS=FAT32 LABEL=\"AB"
                                                << "not closed";
        // 12 letters, one more than fit; the 11-character label in parse_data is the accepted
        // neighbour.
        QTest::newRow("label too long") << "FORMAT QUICK FS=FAT32 LABEL=\"ABCDEFGHIJKL\""
                                        << "at most 11";
        QTest::newRow("label with dot") << "FORMAT QUICK FS=FAT32 LABEL=A.B"
                                        << "\".\"";
        // The message must quote the character whole, which fails if the label is handled as
        // single bytes: in UTF-8 this one takes two.
        QTest::newRow("label non-ASCII") << "FORMAT QUICK FS=FAT32 LABEL=\u00c9"
                                         << "cannot hold the character \"\u00c9\"";
        QTest::newRow("label with backtick") << "FORMAT QUICK FS=FAT32 LABEL=\"A`B\""
                                             << "cannot hold the character \"`\"";
        // The tab sits between two letters, so trimming cannot remove it, and it must not pass as
        // a blank.
        QTest::newRow("label with tab") << "FORMAT QUICK FS=FAT32 LABEL=\"A\tB\""
                                        << "cannot hold the character";
        QTest::newRow("assign without letter") << "ASSIGN"
                                               << "ASSIGN LETTER=X";
        QTest::newRow("assign A") << "ASSIGN LETTER=A"
                                  << "from C to Z";
        // Both letters lie in the range, so only the length of the value can make this fail.
        QTest::newRow("assign two letters") << "ASSIGN LETTER=EF"
                                            << "from C to Z";
        QTest::newRow("assign mount point") << "ASSIGN MOUNT=/mnt/x"
                                            << "ASSIGN LETTER=X";
        QTest::newRow("remove without letter") << "REMOVE"
                                               << "expected \"REMOVE LETTER=X\"";
        QTest::newRow("remove all") << "REMOVE ALL"
                                    << "expected \"REMOVE LETTER=X\"";
        QTest::newRow("remove B") << "REMOVE LETTER=B"
                                  << "from C to Z";
    }
    void reject()
    {
        QFETCH(QString, line);
        QFETCH(QString, message);
        // ParseCommand has to throw; reaching QFAIL means it returned a command for a bad line. An
        // exception of another type is not caught here.
        try {
            diskpart::ParseCommand(line, 4);
            QFAIL("accepted");
        } catch (const platform::Error& error) {
            // The prefix must carry the 4 passed in above, which ties the message to the caller's
            // line count.
            QVERIFY2(error.message().startsWith(QStringLiteral("Line 4: ")), qPrintable(error.message()));
            QVERIFY2(error.message().contains(message), qPrintable(error.message()));
        }
    }

    // The caller is user 1001. The rows cover the three conditions: a regular file, owned by the
    // caller or by root, that neither group nor others may write to.
    void scriptFileForACaller_data()
    {
        QTest::addColumn<uint>("mode");
        QTest::addColumn<uint>("owner");
        QTest::addColumn<QString>("problem");
        QTest::newRow("the caller's, private") << uint(S_IFREG | 0600) << 1001u << QString();
        QTest::newRow("root's, readable") << uint(S_IFREG | 0644) << 0u << QString();
        QTest::newRow("another user's") << uint(S_IFREG | 0600) << 1002u << "it belongs to another user.";
        // 0620 sets the group's write bit (020) and the next row the one for others (02). The next
        // row also belongs to root, so root's ownership does not make up for a writable file.
        QTest::newRow("group may write") << uint(S_IFREG | 0620) << 1001u << "others may write to it.";
        QTest::newRow("anyone may write") << uint(S_IFREG | 0602) << 0u << "others may write to it.";
        // Owner and permission bits would pass here, so only the file type can cause the refusal.
        QTest::newRow("a folder") << uint(S_IFDIR | 0700) << 1001u << "it is not a regular file.";
        QTest::newRow("a device") << uint(S_IFBLK | 0600) << 0u << "it is not a regular file.";
    }
    void scriptFileForACaller()
    {
        QFETCH(uint, mode);
        QFETCH(uint, owner);
        QFETCH(QString, problem);
        // The braces set every field to zero, so the result can depend only on the mode and owner
        // filled in below.
        struct stat file { };
        file.st_mode = mode;
        file.st_uid = owner;
        // An empty text means the file may be used.
        QCOMPARE(diskpart::ScriptFileProblem(file, 1001), problem);
    }

    void scriptLines()
    {
        const std::vector<Command> commands
            = diskpart::ParseScript("SELECT DISK 2\r\n\r\n  clean  \r\n\t\r\nEXIT\r\n");
        QCOMPARE(commands.size(), size_t(3));
        QCOMPARE(int(commands[1].kind), int(Command::Kind::Clean));
        QCOMPARE(commands[1].line, 3);
        QCOMPARE(commands[2].line, 5);
        // One bad line makes the whole parse throw, so the two good commands before it never reach
        // a caller.
        QVERIFY_THROWS_EXCEPTION(
            platform::Error, diskpart::ParseScript("SELECT DISK 2\r\nCLEAN\r\nBOGUS\r\n"));
    }

    // A script's blocks, by the lines they run from and to.
    void blocks_data()
    {
        // A block is written as "first-last" line. An expected error goes with an empty block
        // list, because ScriptBlocks must throw before it hands out a block.
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("blocks");
        QTest::addColumn<QString>("error");
        QTest::newRow("one disk") << QByteArray("SELECT DISK 2\nCLEAN\nEXIT")
                                  << QStringList {QStringLiteral("1-3")} << QString();
        QTest::newRow("no disk") << QByteArray("REMOVE LETTER=E\nEXIT") << QStringList {QStringLiteral("1-2")}
                                 << QString();
        QTest::newRow("lines before the first disk, nothing after EXIT")
            << QByteArray("REMOVE LETTER=E\nSELECT DISK 2\nCLEAN\n\nSELECT DISK 3\nEXIT\nSELECT DISK 2")
            << QStringList {QStringLiteral("1-1"), QStringLiteral("2-3"), QStringLiteral("5-6")} << QString();
        // A SELECT DISK directly followed by another still makes a block, of one command.
        QTest::newRow("without EXIT")
            << QByteArray("SELECT DISK 2\nSELECT DISK 3\nCLEAN")
            << QStringList {QStringLiteral("1-1"), QStringLiteral("2-3")} << QString();
        QTest::newRow("a disk twice")
            << QByteArray("SELECT DISK 2\nSELECT DISK 3\nSELECT DISK=2") << QStringList()
            << QStringLiteral("Line 3 selects disk 2 a second time; a script selects each disk once.");
        QTest::newRow("empty") << QByteArray("\n") << QStringList() << QString();
    }
    void blocks()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, blocks);
        QFETCH(QString, error);
        // The spans point into this vector, so it has to outlive the loop below.
        const std::vector<Command> commands = diskpart::ParseScript(script);
        QStringList found;
        try {
            for (const std::span<const Command> block : diskpart::ScriptBlocks(commands))
                found << QStringLiteral("%1-%2").arg(block.front().line).arg(block.back().line);
            // Reached only when nothing was thrown; a row that expects an error then fails here,
            // because its text is not empty.
            QCOMPARE(error, QString());
        } catch (const platform::Error& raised) {
            QCOMPARE(raised.message(), error);
        }
        QCOMPARE(found, blocks);
    }

    void mountInfo()
    {
        // The number of optional fields before the "-" varies: none in the first and third lines,
        // two in the second. The parser must therefore look for the "-" and not count columns.
        // \040 is octal for 32, a blank. The last line is skipped without an error.
        const QByteArray text
            = "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
              "81 27 7:1 / /media/my\\040stick rw shared:5 master:2 - vfat /dev/loop0p1 rw\n"
              "90 27 0:45 / /tmp rw - tmpfs tmpfs rw\n"
              "broken line\n";
        const QList<platform::MountEntry> mounts = platform::ParseMountInfo(text);
        QCOMPARE(mounts.size(), 3);
        QCOMPARE(mounts[0].mountPoint, QStringLiteral("/"));
        QVERIFY(
            (diskpart::ParseDeviceNumber(mounts[0].device.toLatin1()) == diskpart::DeviceNumber {254, 0}));
        QCOMPARE(mounts[1].mountPoint, QStringLiteral("/media/my stick"));
        QCOMPARE(mounts[1].fsType, QStringLiteral("vfat"));
        QCOMPARE(mounts[1].source, QStringLiteral("/dev/loop0p1"));
        QVERIFY((diskpart::ParseDeviceNumber(mounts[1].device.toLatin1()) == diskpart::DeviceNumber {7, 1}));
    }

    void swaps()
    {
        // The first line is a heading and must not become an entry. Columns are padded with blanks
        // or tabs, and a blank within a name is escaped as in mountinfo.
        const QByteArray text = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
                                "/dev/sda3                               partition\t8388604\t\t0\t\t-2\n"
                                "/swap\\040file                          file\t\t1048572\t\t0\t\t-3\n";
        QCOMPARE(diskpart::ParseSwaps(text), (QStringList {"/dev/sda3", "/swap file"}));
        QVERIFY(diskpart::ParseSwaps("Filename\tType\tSize\tUsed\tPriority\n").isEmpty());
    }

    void systemMountPoints_data()
    {
        QTest::addColumn<QString>("mountPoint");
        QTest::addColumn<bool>("system");
        QTest::newRow("root") << "/" << true;
        QTest::newRow("boot") << "/boot" << true;
        QTest::newRow("efi") << "/boot/efi" << true;
        QTest::newRow("media") << "/media/stick" << false;
        QTest::newRow("mnt letter") << "/mnt/e" << false;
        // Starts with the same letters as /boot but is a different folder, so a plain prefix test
        // would give the wrong answer.
        QTest::newRow("bootx") << "/bootx" << false;
    }
    void systemMountPoints()
    {
        QFETCH(QString, mountPoint);
        QFETCH(bool, system);
        QCOMPARE(diskpart::IsSystemMountPoint(mountPoint), system);
    }

    // A made-up sysfs: root on a device-mapper volume whose slave is sdb2.
    void madeUpSysfs()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QDir sys(root.path());
        // Writes one file below the root and first creates the folders on its path, so the calls
        // can come in any order.
        const auto file = [&](const QString& path, const QByteArray& text) {
            QVERIFY(sys.mkpath(QFileInfo(sys.filePath(path)).path()));
            QFile out(sys.filePath(path));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(text);
        };
        file(QStringLiteral("block/sda/dev"), "8:0\n");
        file(QStringLiteral("block/sdb/dev"), "8:16\n");
        file(QStringLiteral("block/sdb/sdb2/dev"), "8:18\n");
        file(QStringLiteral("block/sdb/sdb2/partition"), "2\n");
        file(QStringLiteral("block/sdb/sdb2/start"), "2048\n");
        file(QStringLiteral("block/sdb/sdb2/size"), "4096\n");
        // A partition the kernel gives no device number, and a folder of the
        // disk that is no partition.
        file(QStringLiteral("block/sdb/sdb1/partition"), "1\n");
        file(QStringLiteral("block/sdb/queue/nr_requests"), "64\n");
        file(QStringLiteral("block/sda/diskseq"), "1\n");
        file(QStringLiteral("block/sdb/diskseq"), "9\n");
        file(QStringLiteral("block/dm-0/dev"), "253:0\n");
        // QFile::link creates no folders, so those that will hold links are made first.
        QVERIFY(sys.mkpath(QStringLiteral("block/dm-0/slaves")));
        QVERIFY(sys.mkpath(QStringLiteral("dev/block")));
        // slaves leads from the mapped volume down to the partition it lies on; the holders link
        // made further down leads back up. dev/block leads from a device number to the device's
        // folder.
        QVERIFY(QFile::link(sys.filePath(QStringLiteral("block/sdb/sdb2")),
            sys.filePath(QStringLiteral("block/dm-0/slaves/sdb2"))));
        QVERIFY(QFile::link(
            sys.filePath(QStringLiteral("block/dm-0")), sys.filePath(QStringLiteral("dev/block/253:0"))));
        QVERIFY(QFile::link(
            sys.filePath(QStringLiteral("block/sdb/sdb2")), sys.filePath(QStringLiteral("dev/block/8:18"))));
        QVERIFY(sys.mkpath(QStringLiteral("block/sdb/sdb2/holders")));
        QVERIFY(QFile::link(sys.filePath(QStringLiteral("block/dm-0")),
            sys.filePath(QStringLiteral("block/sdb/sdb2/holders/dm-0"))));

        // 253:0 leads to dm-0, its slave is sdb2, and the partition is replaced by its disk sdb.
        // The starting device stays in the result, and sda, which is not involved, must be absent.
        QCOMPARE(diskpart::DisksBeneath(root.path(), {253, 0}), (QSet<QString> {"dm-0", "sdb"}));
        QCOMPARE(diskpart::DisksBeneath(root.path(), {8, 18}), (QSet<QString> {"sdb"}));
        // No link exists for 8:99, so the answer is an empty set and not an error.
        QVERIFY(diskpart::DisksBeneath(root.path(), {8, 99}).isEmpty());

        // Only sdb2 counts here: sdb1 has no device number, and queue has no partition file.
        const QList<diskpart::Partition> partitions
            = diskpart::PartitionsOf(root.path(), QStringLiteral("sdb"));
        QCOMPARE(partitions.size(), 1);
        QCOMPARE(partitions[0].number, 2);
        QCOMPARE(partitions[0].name, QStringLiteral("sdb2"));
        QVERIFY((partitions[0].device == diskpart::DeviceNumber {8, 18}));
        QCOMPARE(partitions[0].sysPath, sys.filePath(QStringLiteral("block/sdb/sdb2")));

        // This listing keeps sdb1, with an empty device, where PartitionsOf drops it.
        const QList<platform::BlockPartition> listed
            = platform::DiskPartitions(root.path(), QStringLiteral("sdb"));
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed[0].name, QStringLiteral("sdb1"));
        QVERIFY(listed[0].device.isEmpty());
        QCOMPARE(listed[1].device, QStringLiteral("8:18"));
        // sysfs counts in units of 512 bytes and the result is in bytes: 2048 becomes 1048576, and
        // the size of 4096 becomes 2097152.
        QCOMPARE(listed[1].start, qint64(2048) * 512);
        QCOMPARE(listed[1].size, qint64(4096) * 512);
        QVERIFY(platform::DiskPartitions(root.path(), QStringLiteral("sdz")).isEmpty());

        // Only sda and sdb have a diskseq file; dm-0 has none and must not disturb the search.
        QCOMPARE(platform::DiskWithSequence(root.path(), 9), QStringLiteral("sdb"));
        QVERIFY(platform::DiskWithSequence(root.path(), 2).isEmpty());
        // The holder is recorded at the partition. The disk itself has no holders folder, which
        // must read as no holders.
        QCOMPARE(platform::BlockHolders(listed[1].sysPath), QStringList {QStringLiteral("dm-0")});
        QVERIFY(platform::BlockHolders(sys.filePath(QStringLiteral("block/sdb"))).isEmpty());
        QVERIFY(platform::BlockDeviceExists(root.path(), 253, 0));
        QVERIFY(!platform::BlockDeviceExists(root.path(), 8, 99));
    }
};

// Runs without a GUI application object, so the tests need no display.
QTEST_GUILESS_MAIN(TestDiskpartScript)
#include "tst_diskpartscript.moc"
