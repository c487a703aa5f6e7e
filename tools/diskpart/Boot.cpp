/*
 * Builds GRUB's BIOS boot code in memory and puts it on a disk. MakeBiosLoader reads boot.img,
 * writes a configuration into a temporary folder, runs grub-mkimage on it and returns both parts
 * checked and cut to size, without touching a disk. WriteBiosLoader takes that result, makes sure
 * it fits before the first partition and writes it around the partition table it finds in sector
 * 0, so the table has to be on the disk first. A failure leaves as platform::Error.
 */
#include "Boot.h"

#include "Programs.h"
#include "platform/ChildProcess.h"
#include "platform/Error.h"
#include "platform/Text.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <cerrno>
#include <unistd.h>

namespace diskpart {
using platform::SystemErrorText;

namespace {

constexpr int GrubTimeoutMilliseconds = 60000;

// Fields of GRUB's images for BIOS (grub-core/boot/i386/pc/boot.S and
// diskboot.S): boot.img's sector of core.img and its boot drive, the jump
// over its check of the boot drive; diskboot's first block list entry at
// the end of its sector, which loads the rest of core.img.
constexpr int KernelSectorOffset = 0x5c;
constexpr int BootDriveOffset = 0x64;
constexpr int DriveCheckOffset = 0x66;
// The entry fills the last 12 bytes of the sector: an 8-byte start at 500, a 2-byte length at 508
// and a 2-byte segment at 510.
constexpr int BlockStartOffset = SectorSize - 12;
constexpr int BlockLengthOffset = SectorSize - 4;
constexpr int BlockSegmentOffset = SectorSize - 2;
constexpr quint16 CoreSegment = 0x820;

[[noreturn]] void Fail(const QString& message)
{
    throw platform::Error(message);
}

bool HasBootMark(const QByteArray& sector)
{
    // The size is tested first, so a short array is not indexed. The casts matter where char is
    // signed: 0xaa would otherwise compare as -86.
    return sector.size() >= SectorSize && quint8(sector[SectorSize - 2]) == 0x55
        && quint8(sector[SectorSize - 1]) == 0xaa;
}

QByteArray ReadWhole(const QString& path, const QString& what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("Cannot read %1 %2: %3").arg(what, path, file.errorString()));
    return file.readAll();
}

void WriteAt(int fd, const QByteArray& bytes, qint64 offset, const QString& node)
{
    // pwrite may take fewer bytes than asked, so the loop goes on behind what was taken: of 1024
    // bytes for offset 512, a first write of 512 leaves 512 for offset 1024. A result of 0 sets no
    // errno and is reported as EIO.
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t written
            = pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), offset + done);
        if (written <= 0)
            Fail(QStringLiteral("Cannot write the boot code to %1: %2")
                     .arg(node, SystemErrorText(written < 0 ? errno : EIO)));
        done += written;
    }
}

} // namespace

QString GrubPcDirectory()
{
    return QStringLiteral("/usr/lib/grub/i386-pc");
}

QString MissingBootmgrMessage()
{
    return QStringLiteral("BOOTMGR is missing: this drive has no /bootmgr to start.");
}

QString LoaderConfig()
{
    // The message stands between double quotes in the configuration, so it must not contain one.
    return QStringLiteral("ntldr /bootmgr\n"
                          "boot\n"
                          "echo\n"
                          "echo \"%1\"\n"
                          "echo \"Remove the drive and press Enter to restart the computer.\"\n"
                          "read\n"
                          "reboot\n")
        .arg(MissingBootmgrMessage());
}

QString LoaderPrefix()
{
    return QStringLiteral("(,msdos1)");
}

QStringList LoaderModules()
{
    return {QStringLiteral("biosdisk"), QStringLiteral("part_msdos"), QStringLiteral("fat"),
        QStringLiteral("ntldr"), QStringLiteral("boot"), QStringLiteral("echo"), QStringLiteral("read"),
        QStringLiteral("reboot")};
}

QStringList CoreImageArguments(const QString& program, const QString& grubDirectory,
    const QString& configFile, const QString& outputFile)
{
    return QStringList {program, QStringLiteral("--format=i386-pc"), QStringLiteral("--directory"),
               grubDirectory, QStringLiteral("--output"), outputFile, QStringLiteral("--config"), configFile,
               QStringLiteral("--prefix"), LoaderPrefix()}
    + LoaderModules();
}

QByteArray MbrCodeFromBootImage(const QByteArray& bootImage)
{
    const auto wrong = [](const QString& what) {
        Fail(QStringLiteral("GRUB's boot.img is not as expected: %1.").arg(what));
    };
    // The size comes first: the checks below read at fixed offsets, and `wrong` throws, so they
    // are not reached with a shorter image.
    if (bootImage.size() != SectorSize)
        wrong(QStringLiteral("%1 bytes instead of %2").arg(bootImage.size()).arg(SectorSize));
    if (!HasBootMark(bootImage))
        wrong(QStringLiteral("no 0x55AA mark"));
    if (qFromLittleEndian<quint64>(bootImage.constData() + KernelSectorOffset) != 1)
        wrong(QStringLiteral("it does not load core.img from sector 1"));
    if (quint8(bootImage[BootDriveOffset]) != 0xff)
        wrong(QStringLiteral("it does not use the boot drive the BIOS passes"));
    if (quint8(bootImage[DriveCheckOffset]) != 0xeb)
        wrong(QStringLiteral("no jump over the boot drive check at 0x%1").arg(DriveCheckOffset, 0, 16));
    QByteArray code = bootImage.left(MbrCodeSize);
    // A short jump is two bytes, the opcode 0xeb and its distance, so 0x66 and 0x67 are both
    // replaced; a distance byte left behind would run as an instruction.
    code[DriveCheckOffset] = char(0x90);
    code[DriveCheckOffset + 1] = char(0x90);
    return code;
}

QByteArray CoreSectors(const QByteArray& coreImage)
{
    const auto wrong = [](const QString& what) {
        Fail(QStringLiteral("The core.img of grub-mkimage is not as expected: %1.").arg(what));
    };
    // Exactly one sector is refused too, as it would have nothing to load.
    if (coreImage.size() <= SectorSize)
        wrong(QStringLiteral("only %1 bytes").arg(coreImage.size()));
    QByteArray sectors = coreImage;
    // 1000 bytes leave 488 over, so 24 zeros make 1024; for 1024 bytes the outer remainder turns
    // 512 into 0 and nothing is added.
    sectors.append(QByteArray((SectorSize - sectors.size() % SectorSize) % SectorSize, '\0'));
    const qint64 count = sectors.size() / SectorSize;
    const char* first = sectors.constData();
    // For those 1024 bytes `count` is 2, so the entry must name start 2 and length 1.
    if (qFromLittleEndian<quint64>(first + BlockStartOffset) != 2
        || qFromLittleEndian<quint16>(first + BlockLengthOffset) != count - 1
        || qFromLittleEndian<quint16>(first + BlockSegmentOffset) != CoreSegment)
        wrong(QStringLiteral("its first sector does not load the other %1 from sector 2").arg(count - 1));
    return sectors;
}

QByteArray WithMbrCode(const QByteArray& sector, const QByteArray& code)
{
    // Q_ASSERT vanishes in release builds, so callers must keep the sizes right: 440 bytes of code
    // and the 72 bytes from 440 on make 512.
    Q_ASSERT(sector.size() == SectorSize && code.size() == MbrCodeSize);
    return code + sector.mid(MbrCodeSize);
}

QString GapProblem(qint64 coreSectors, quint64 firstUsableSector)
{
    // Sector 0 is the MBR, hence the 1: with a first usable sector of 2048, 2047 loader sectors
    // fit and 2048 do not.
    if (quint64(1 + coreSectors) <= firstUsableSector)
        return QString();
    return QStringLiteral("the boot loader needs sectors 1 to %1, but partitions may start at sector %2")
        .arg(coreSectors)
        .arg(firstUsableSector);
}

BiosLoader MakeBiosLoader()
{
    const QString directory = GrubPcDirectory();
    BiosLoader loader;
    loader.MbrCode = MbrCodeFromBootImage(
        ReadWhole(directory + QStringLiteral("/boot.img"), QStringLiteral("GRUB's boot image")));

    // The folder and its files are deleted when this object goes, also when Fail throws, so
    // core.img is read into memory before the return.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        Fail(QStringLiteral("Cannot make a folder for the boot loader: %1").arg(scratch.errorString()));
    const QString configFile = scratch.filePath(QStringLiteral("loader.cfg"));
    const QString coreFile = scratch.filePath(QStringLiteral("core.img"));
    QFile config(configFile);
    const QByteArray text = LoaderConfig().toUtf8();
    // QFile buffers, so a full disk may show only at the flush; grub-mkimage also has to find the
    // text in the file.
    if (!config.open(QIODevice::WriteOnly) || config.write(text) != text.size() || !config.flush())
        Fail(QStringLiteral("Cannot write %1: %2").arg(configFile, config.errorString()));
    config.close();

    const QStringList arguments
        = CoreImageArguments(QString::fromLatin1(GrubMkimageProgram), directory, configFile, coreFile);
    const platform::ProgramRun run = RunSystemProgram(arguments, GrubTimeoutMilliseconds);
    if (!run.succeeded)
        Fail(QStringLiteral("Making the boot loader with %1 failed: %2")
                 .arg(arguments.first(), platform::Trim(QString::fromLocal8Bit(run.output))));
    loader.Core = CoreSectors(ReadWhole(coreFile, QStringLiteral("the boot loader")));
    return loader;
}

void WriteBiosLoader(int fd, const QString& node, const BiosLoader& loader, quint64 firstUsableSector)
{
    const QString problem = GapProblem(loader.Core.size() / SectorSize, firstUsableSector);
    if (!problem.isEmpty())
        Fail(QStringLiteral("Cannot write the boot code to %1: %2.").arg(node, problem));
    // Sector 0 is read before anything is written, so a failed read leaves the disk as it was.
    QByteArray mbr(SectorSize, '\0');
    const ssize_t got = pread(fd, mbr.data(), SectorSize, 0);
    if (got != SectorSize)
        Fail(QStringLiteral("Cannot read the MBR of %1: %2")
                 .arg(node, SystemErrorText(got < 0 ? errno : EIO)));
    // The loader first, so that the MBR code never points at sectors
    // that do not hold it yet.
    WriteAt(fd, loader.Core, SectorSize, node);
    WriteAt(fd, WithMbrCode(mbr, loader.MbrCode), 0, node);
    if (fsync(fd) != 0)
        Fail(QStringLiteral("Cannot write the boot code to %1: %2").arg(node, SystemErrorText(errno)));
}

} // namespace diskpart
