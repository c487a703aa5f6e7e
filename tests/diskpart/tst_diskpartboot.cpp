// The rules of the BIOS boot code that CONVERT MBR writes: which bytes go
// where, the loader's configuration, the arguments of grub-mkimage. No root
// needed; the last cases read Debian's installed GRUB.

#include "Boot.h"
#include "tests/TestSupport.h"

#include <QFileInfo>
#include <QTest>
#include <QtEndian>

namespace {

// A boot sector laid out like GRUB's boot.img: a jump over the BPB, the
// kernel sector (1) at 0x5c, the boot drive (0xff: the one in DL) at 0x64,
// the jump over the drive check at 0x66, code, the 0x55AA mark.
QByteArray FakeBootImage()
{
    QByteArray image(diskpart::SectorSize, '\0');
    image[0] = char(0xeb);
    image[1] = char(0x63);
    image[2] = char(0x90);
    qToLittleEndian<quint64>(1, image.data() + 0x5c);
    image[0x64] = char(0xff);
    image[0x65] = char(0xfa);
    image[0x66] = char(0xeb);
    image[0x67] = char(0x05);
    for (int i = 0x68; i < 510; ++i)
        image[i] = char(i * 7);
    image[510] = char(0x55);
    image[511] = char(0xaa);
    return image;
}

// A core image of `bytes` bytes whose first sector loads `length` sectors
// from sector `start` at segment `segment`, as diskboot's block list says.
QByteArray FakeCore(int bytes, quint64 start, quint16 length, quint16 segment = 0x820)
{
    QByteArray core(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        core[i] = char(1 + i % 251);
    qToLittleEndian<quint64>(start, core.data() + 0x1f4);
    qToLittleEndian<quint16>(length, core.data() + 0x1fc);
    qToLittleEndian<quint16>(segment, core.data() + 0x1fe);
    return core;
}

QByteArray With(QByteArray bytes, int offset, QByteArray part)
{
    bytes.replace(offset, part.size(), part);
    return bytes;
}

} // namespace

class TestDiskpartBoot : public QObject {
    Q_OBJECT

private slots:
    void mbrCode_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("error");
        const QByteArray good = FakeBootImage();
        QTest::newRow("laid out like boot.img") << good << QString();
        QTest::newRow("one byte short") << good.left(511) << QStringLiteral("511 bytes instead of 512");
        QTest::newRow("a floppy image's 1024 bytes")
            << good + good << QStringLiteral("1024 bytes instead of 512");
        QTest::newRow("no 0x55AA mark")
            << With(good, 510, QByteArray("\x55\x00", 2)) << QStringLiteral("no 0x55AA mark");
        QTest::newRow("core.img elsewhere") << With(good, 0x5c, QByteArray("\x02\0\0\0\0\0\0\0", 8))
                                            << QStringLiteral("it does not load core.img from sector 1");
        QTest::newRow("core.img beyond 2 TiB") << With(good, 0x60, QByteArray("\x01", 1))
                                               << QStringLiteral("it does not load core.img from sector 1");
        QTest::newRow("boot drive forced to 0x80")
            << With(good, 0x64, "\x80") << QStringLiteral("it does not use the boot drive the BIOS passes");
        QTest::newRow("drive check already patched")
            << With(good, 0x66, "\x90\x90") << QStringLiteral("no jump over the boot drive check at 0x66");
    }
    void mbrCode()
    {
        QFETCH(QByteArray, image);
        QFETCH(QString, error);
        QByteArray code;
        const QString message = ErrorOf([&] { code = diskpart::MbrCodeFromBootImage(image); });
        if (!error.isEmpty()) {
            QCOMPARE(message, QStringLiteral("GRUB's boot.img is not as expected: %1.").arg(error));
            return;
        }
        QCOMPARE(message, QString());
        QCOMPARE(code.size(), 440);
        // Only the jump over the drive check differs: two NOPs.
        QCOMPARE(code.left(0x66), image.left(0x66));
        QCOMPARE(code.mid(0x66, 2), QByteArray("\x90\x90"));
        QCOMPARE(code.mid(0x68), image.mid(0x68, 440 - 0x68));
    }

    void coreSectors_data()
    {
        QTest::addColumn<QByteArray>("core");
        QTest::addColumn<int>("sectors");
        QTest::addColumn<QString>("error");
        QTest::newRow("whole sectors") << FakeCore(3 * 512, 2, 2) << 3 << QString();
        QTest::newRow("padded to a sector") << FakeCore(43885, 2, 85) << 86 << QString();
        QTest::newRow("one byte over a sector") << FakeCore(513, 2, 1) << 2 << QString();
        QTest::newRow("length one short") << FakeCore(
            43885, 2, 84) << 0 << QStringLiteral("its first sector does not load the other 85 from sector 2");
        QTest::newRow("length of the unpadded size") << FakeCore(
            1000, 2, 0) << 0 << QStringLiteral("its first sector does not load the other 1 from sector 2");
        QTest::newRow("loads from sector 3") << FakeCore(
            1024, 3, 1) << 0 << QStringLiteral("its first sector does not load the other 1 from sector 2");
        QTest::newRow("another segment") << FakeCore(1024, 2, 1,
            0x800) << 0 << QStringLiteral("its first sector does not load the other 1 from sector 2");
        QTest::newRow("a single sector") << FakeCore(512, 2, 0) << 0 << QStringLiteral("only 512 bytes");
    }
    void coreSectors()
    {
        QFETCH(QByteArray, core);
        QFETCH(int, sectors);
        QFETCH(QString, error);
        QByteArray result;
        const QString message = ErrorOf([&] { result = diskpart::CoreSectors(core); });
        if (!error.isEmpty()) {
            QCOMPARE(
                message, QStringLiteral("The core.img of grub-mkimage is not as expected: %1.").arg(error));
            return;
        }
        QCOMPARE(message, QString());
        QCOMPARE(result.size(), sectors * 512);
        QCOMPARE(result.left(core.size()), core);
        QCOMPARE(result.mid(core.size()), QByteArray(result.size() - core.size(), '\0'));
    }

    void withMbrCode()
    {
        QByteArray sector(512, '\x11');
        // Disk signature, table, mark.
        for (int i = 440; i < 512; ++i)
            sector[i] = char(i);
        const QByteArray code(440, '\x22');
        const QByteArray result = diskpart::WithMbrCode(sector, code);
        QCOMPARE(result.size(), 512);
        QCOMPARE(result.left(440), code);
        QCOMPARE(result.mid(440), sector.mid(440));
    }

    void gapProblem_data()
    {
        QTest::addColumn<qint64>("coreSectors");
        QTest::addColumn<quint64>("firstUsable");
        QTest::addColumn<bool>("fits");
        QTest::newRow("86 before 1 MiB") << qint64(86) << quint64(2048) << true;
        QTest::newRow("the whole MiB") << qint64(2047) << quint64(2048) << true;
        QTest::newRow("one sector over the MiB") << qint64(2048) << quint64(2048) << false;
        QTest::newRow("a DOS-era track") << qint64(62) << quint64(63) << true;
        QTest::newRow("86 in a DOS-era track") << qint64(86) << quint64(63) << false;
    }
    void gapProblem()
    {
        QFETCH(qint64, coreSectors);
        QFETCH(quint64, firstUsable);
        QFETCH(bool, fits);
        const QString problem = diskpart::GapProblem(coreSectors, firstUsable);
        if (fits)
            QCOMPARE(problem, QString());
        else
            QCOMPARE(problem,
                QStringLiteral("the boot loader needs sectors 1 to %1, but partitions may start at sector %2")
                    .arg(coreSectors)
                    .arg(firstUsable));
    }

    // The loader starts /bootmgr of the boot disk's first partition, and
    // without one ends in the message, waiting for Enter to restart.
    void loaderConfig()
    {
        QCOMPARE(diskpart::LoaderPrefix(), QStringLiteral("(,msdos1)"));
        const QStringList lines = diskpart::LoaderConfig().split(u'\n', Qt::SkipEmptyParts);
        const QStringList expected {QStringLiteral("ntldr /bootmgr"), QStringLiteral("boot"),
            QStringLiteral("echo"),
            QStringLiteral("echo \"BOOTMGR is missing: this drive has no /bootmgr to start.\""),
            QStringLiteral("echo \"Remove the drive and press Enter to restart the computer.\""),
            QStringLiteral("read"), QStringLiteral("reboot")};
        QCOMPARE(lines, expected);
        QVERIFY(lines[3].contains(diskpart::MissingBootmgrMessage()));
        for (const QString& line : lines) {
            // Each text fits one line of the BIOS's 80-column screen.
            if (line.startsWith(u"echo "))
                QVERIFY2(line.section(u'"', 1, 1).size() < 80, qPrintable(line));
            // Every command is built into the loader.
            QVERIFY2(diskpart::LoaderModules().contains(line.section(u' ', 0, 0)), qPrintable(line));
        }
    }

    void coreImageArguments()
    {
        QCOMPARE(diskpart::CoreImageArguments(QStringLiteral("/usr/bin/grub-mkimage"),
                     QStringLiteral("/usr/lib/grub/i386-pc"), QStringLiteral("/tmp/x/loader.cfg"),
                     QStringLiteral("/tmp/x/core.img")),
            (QStringList {"/usr/bin/grub-mkimage", "--format=i386-pc", "--directory", "/usr/lib/grub/i386-pc",
                "--output", "/tmp/x/core.img", "--config", "/tmp/x/loader.cfg", "--prefix", "(,msdos1)",
                "biosdisk", "part_msdos", "fat", "ntldr", "boot", "echo", "read", "reboot"}));
    }

    // Debian's boot.img is laid out as the rules expect, and the loader made
    // from it fits well before the first partition.
    void installedGrub()
    {
        const QString directory = diskpart::GrubPcDirectory();
        if (!QFileInfo::exists(directory + QStringLiteral("/boot.img")))
            QSKIP("GRUB for BIOS (grub-pc-bin) is not installed");
        const QByteArray bootImage = ReadFile(directory + QStringLiteral("/boot.img"));
        const diskpart::BiosLoader loader = diskpart::MakeBiosLoader();
        QCOMPARE(loader.MbrCode, diskpart::MbrCodeFromBootImage(bootImage));
        QCOMPARE(loader.Core.size() % 512, 0);
        const qint64 sectors = loader.Core.size() / 512;
        QVERIFY2(sectors > 2 && sectors < 2047, qPrintable(QString::number(sectors)));
        // core.img opens with GRUB's diskboot, its block list filled in.
        const QByteArray diskboot = ReadFile(directory + QStringLiteral("/diskboot.img"));
        QCOMPARE(loader.Core.left(0x1f4), diskboot.left(0x1f4));
        QCOMPARE(qFromLittleEndian<quint16>(loader.Core.constData() + 0x1fc), quint16(sectors - 1));
        // The same configuration gives the same loader.
        QCOMPARE(diskpart::MakeBiosLoader().Core, loader.Core);
    }
};

QTEST_GUILESS_MAIN(TestDiskpartBoot)
#include "tst_diskpartboot.moc"
