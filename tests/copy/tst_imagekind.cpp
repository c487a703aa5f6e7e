/*
 * Builds a set of image files once, then checks what ProbeImageKind calls each of them and what
 * CheckJob answers to a job with them. initTestCase makes the images in a temporary folder with
 * genisoimage, mkudffs and a bash script, and patches copies of them by hand; the tests only read
 * them and pick them by file name. The job tests add a made-up USB stick, TStick, and can make the
 * temporary folder appear to lie on it. A refusal is compared down to the text that RefusalBox
 * makes of it.
 */
#include "copy/ImageKind.h"
#include "copy/JobCheck.h"
#include "copy/SevenZip.h"
#include "job/JobTexts.h"
#include "platform/Volumes.h"
#include "tests/TestSupport.h"
#include "tests/drive/FixtureTree.h"

#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>

// Both types serve as columns in the data tables, so Qt's meta-type system has to know them.
Q_DECLARE_METATYPE(TImageKind)
Q_DECLARE_METATYPE(std::optional<TJobRule>)

namespace {

// A fixed locale, so that sizes in the texts read "3.00 MB" whatever the machine's settings.
const QLocale English(QLocale::English, QLocale::UnitedStates);

// Writes bytes over the file's own at offset.
void Patch(const QString& path, qint64 offset, const QByteArray& bytes)
{
    // Opened for reading as well, since opening a QFile for writing alone would empty it and leave
    // only the patch.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(offset) || file.write(bytes) != bytes.size())
        throw platform::Error(QStringLiteral("cannot patch %1").arg(path));
}

// An MBR partition entry.
QByteArray MbrEntry(quint8 status, quint8 type, quint32 start, quint32 sectors)
{
    // The 16 bytes hold the status at 0, the type at 4, the first sector at 8 and the sector count
    // at 12, the numbers little-endian. The cylinder/head/sector fields at 1-3 and 5-7 stay zero.
    QByteArray entry(16, '\0');
    entry[0] = char(status);
    entry[4] = char(type);
    qToLittleEndian(start, entry.data() + 8);
    qToLittleEndian(sectors, entry.data() + 12);
    return entry;
}

// A copy of `from` at `to` with `entry` as the MBR's first entry and the
// MBR's signature.
void WithMbr(const QString& from, const QString& to, const QByteArray& entry)
{
    // QFile::copy does not overwrite, so an earlier file at the target has to go first.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        throw platform::Error(QStringLiteral("cannot copy %1").arg(from));
    // The table starts at 446 and has four entries of 16 bytes, which end at 510, where the
    // signature goes. The other three entries stay as they are in the source.
    Patch(to, 446, entry);
    Patch(to, 510, QByteArray("\x55\xAA", 2));
}

// The file's length in 512-byte sectors, rounded up: 3 MiB gives 6144, a single byte 1, an empty
// file 0.
quint32 Sectors(const QString& path)
{
    return quint32((QFileInfo(path).size() + 511) / 512);
}

// A made-up system with one USB stick, E: on the disk of sequence number 7,
// of DiskSize bytes; the file system that holds Held (when given) lies on
// that disk.
struct TStick {
    // A constructor cannot use QVERIFY to stop the test, so the outcome goes into Ready, which a
    // test checks before it uses the stick.
    TStick(qint64 DiskSize, const QString& Held)
    {
        // The made-up disk has 81920 + 2048 = 83968 sectors, which is 41 MiB, whatever DiskSize
        // says; DiskSize goes only into Drive. The 7 must match Drive.DeviceNumber below.
        Tree.AddDisk(QStringLiteral("sdb"), fixture::Bus::Usb, 7, (40 << 20) / 512 + 2048);
        struct stat status;
        // Held is a real path, so its real device number is taken and linked, as major:minor, to
        // the made-up sdb. A lookup by device number in this tree then ends at the stick. With
        // Held empty no link is made, and nothing real appears to lie on it.
        Ready = Tree.isValid()
            && (Held.isEmpty()
                || (::stat(QFile::encodeName(Held).constData(), &status) == 0
                    && QFile::link(Tree.path() + QStringLiteral("/sys/block/sdb"),
                        Tree.path()
                            + QStringLiteral("/sys/dev/block/%1:%2")
                                  .arg(major(status.st_dev))
                                  .arg(minor(status.st_dev)))));
        Drive.DriveLetter = u'E';
        Drive.DeviceNumber = 7;
        Drive.DiskSize = DiskSize;
        Drive.DriveFileSystem = QStringLiteral("FAT32");
    }

    // Must be declared before Volumes, whose initializer calls Tree.roots(): members are built in
    // the order of declaration. The disk itself is added later, in the constructor's body.
    fixture::FixtureTree Tree;
    platform::Volumes Volumes {Tree.roots()};
    TDriveInfo Drive;
    bool Ready = false;
};

} // namespace

// What an image is, from its first sectors and, for an image with UDF and a
// partition table, its tree; then the check of a job on each kind, with the
// texts of its refusal.
class TestImageKind : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(work_.isValid());
        // Kept until cleanupTestCase, across the tests that call LoadedArchiveLibrary().
        library_ = std::make_unique<SevenZipLibrary>();
        // A library without the archive library's entry points: a probe
        // given it cannot list a UDF tree.
        noArchive_ = platform::MemoryLibrary::Load(ReadFile(QStringLiteral(FIXTURE_NOCREATE)), "nocreate");
        // The tests dereference this pointer, so a failed load has to end the run here.
        QVERIFY(noArchive_);

        // These two come first because later images are patched copies of them: the hybrid-* ones
        // of hybrid.iso, the mbr*.iso ones of plain.iso.
        const QString script = QStringLiteral(MAKE_ISO_IMAGE);
        QVERIFY(fixture::Run(QStringLiteral("bash"), {script, "hybrid", Image("hybrid.iso"), "KIND"}));
        QVERIFY(fixture::Run(QStringLiteral("bash"), {script, "plain", Image("plain.iso")}));

        // The hybrid image's GPT laid out for 4 KiB sectors: its header
        // moved from 512 to 4096, its block number still 1.
        QVERIFY(QFile::copy(Image("hybrid.iso"), Image("hybrid-4k.iso")));
        const QByteArray header = ReadFile(Image("hybrid.iso")).mid(512, 512);
        // The old place is cleared, so that a header can only be found at 4096, which is block 1
        // when blocks have 4096 bytes. The header's own bytes do not change, so its CRC32 still
        // matches.
        Patch(Image("hybrid-4k.iso"), 512, QByteArray(512, '\0'));
        Patch(Image("hybrid-4k.iso"), 4096, header);
        // A byte of the disk's GUID changed under the header's CRC32.
        QVERIFY(QFile::copy(Image("hybrid.iso"), Image("hybrid-badcrc.iso")));
        // Flipping one bit changes the byte whatever its value was, while the stored CRC32 remains
        // that of the old header.
        Patch(Image("hybrid-badcrc.iso"), 512 + 56, QByteArray(1, char(header[56] ^ 1)));

        // Hybrid tables written by hand onto the plain image, made 3 MiB.
        const QString padded = Image("plain-3m.iso");
        // The fixed size makes the sector numbers below known: 3 MiB is 6144 sectors. The texts in
        // check_data that speak of 3.00 MB rest on it too.
        QVERIFY(QFile::copy(Image("plain.iso"), padded));
        QVERIFY(QFile::resize(padded, 3 << 20));
        const quint32 sectors = Sectors(padded);
        // isohybrid's own layout: partition 1 from sector 0, active.
        WithMbr(padded, Image("mbr.iso"), MbrEntry(0x80, 0x17, 0, sectors));
        // Declared to the end of the 255-head cylinder, the padding left off.
        WithMbr(padded, Image("mbr-cylinder.iso"), MbrEntry(0x00, 0x83, 64, sectors - 64 + 16065));
        // One sector more than the image before it. There the partition ends at 64 + 6080 + 16065
        // = 22209, which is 16065 (255 * 63) past the file's 6144 sectors; here it ends at 22210.
        WithMbr(padded, Image("mbr-beyond.iso"), MbrEntry(0x00, 0x83, 64, sectors - 64 + 16066));
        // Starts at sector 6144, the first one after the file's end, so no part of the partition
        // lies in the file.
        WithMbr(padded, Image("mbr-after.iso"), MbrEntry(0x00, 0x83, sectors, 2048));
        // A partition's status is 0x00 or 0x80. With 0x12 these bytes are to be taken for boot
        // code that happens to carry the signature.
        WithMbr(padded, Image("mbr-bootcode.iso"), MbrEntry(0x12, 0x83, 0, sectors));
        // Type 0xEE only announces a GPT, and this image has none behind it.
        WithMbr(padded, Image("mbr-protective.iso"), MbrEntry(0x00, 0xEE, 1, sectors - 1));
        WithMbr(padded, Image("mbr-empty.iso"), QByteArray(16, '\0'));
        // The start lies inside the file but the length is 0, so the entry covers nothing.
        WithMbr(padded, Image("mbr-zerosize.iso"), MbrEntry(0x00, 0x83, 64, 0));

        // UDF images of genisoimage, with and without Windows Setup's files,
        // and their names in ISO 9660 with and without the trailing dot.
        MakeUdf("udf-windows.iso", {"bootmgr", "sources/install.wim", "setup.exe"});
        MakeUdf("udf-wim.iso", {"sources/install.wim", "readme.txt"});
        // Near misses that must not count as Windows Setup: install.wim outside sources, a longer
        // name beginning with install.wim, and bootmgr with an extension.
        MakeUdf("udf-linux.iso", {"boot/vmlinuz", "install.wim", "sources/install.wim.txt", "bootmgr.efi"});
        MakeUdf("udf-bootmgr.iso", {"bootmgr", "readme.txt"});
        // The option -d makes genisoimage leave off the dot it otherwise puts after a name without
        // extension: BOOTMGR;1 instead of BOOTMGR.;1.
        MakeUdf("udf-bootmgr-noperiod.iso", {"bootmgr", "readme.txt"}, {"-d"});
        // Mixed case, and the split form of the install image, which has to be recognized as well.
        MakeUdf("udf-swm.iso", {"Sources/Install.swm", "readme.txt"});
        // Hidden from ISO 9660: only the UDF tree has them.
        MakeUdf("udf-hidden.iso", {"sources/install.esd", "readme.txt"}, {"-hide", "install.esd"});
        // Each gets a twin with a table, udf-wim.iso for example udf-wim-mbr.iso. The entry covers
        // the whole image just as in mbr.iso, which makes that one a disk image, so here only the
        // files in the tree can tip the answer to a copy.
        for (const char* name : {"udf-windows", "udf-wim", "udf-linux", "udf-bootmgr", "udf-bootmgr-noperiod",
                 "udf-swm", "udf-hidden"})
            WithMbr(Image(QLatin1String(name) + QStringLiteral(".iso")),
                Image(QLatin1String(name) + QStringLiteral("-mbr.iso")),
                MbrEntry(0x80, 0x17, 0, Sectors(Image(QLatin1String(name) + QStringLiteral(".iso")))));

        // UDF alone, without ISO 9660, as mkudffs makes it for a disk: with
        // a partition table over it and without.
        for (const char* name : {"mkudffs.img", "mkudffs-mbr.img"}) {
            // mkudffs formats a file that exists already and takes the volume's size from it, here
            // 4 MiB.
            WriteFile(Image(QLatin1String(name)), QByteArray(4 << 20, '\0'));
            QStringList options {"--media-type=hd", "--blocksize=2048"};
            // Compared as text: name is a char pointer, and == between two of those would compare
            // addresses.
            if (QLatin1String(name) == "mkudffs-mbr.img")
                options << "--bootarea=mbr";
            QVERIFY(fixture::Run(QStringLiteral("mkudffs"), options << Image(QLatin1String(name))));
        }

        // At 22 bytes the text is shorter than one sector, so the probe also meets a file that
        // ends early.
        WriteFile(Image("text.iso"), "This is not an image.\n");
        WriteFile(Image("empty.iso"), {});
        WriteFile(Image("zeros.iso"), QByteArray(1 << 20, '\0'));
        // 1 MiB is 2048 sectors and the partition ends at 64 + 1984 = 2048, exactly at the file's
        // end. The table is therefore in order, and only the file system is lacking.
        WithMbr(Image("zeros.iso"), Image("zeros-mbr.iso"), MbrEntry(0x80, 0x83, 64, 1984));
    }
    void cleanupTestCase()
    {
        noArchive_.reset();
        library_.reset();
    }

    // In rows with false the probe gets the stub library, which raises an error as soon as it is
    // asked to list a tree. Such a row passes only if the probe can tell from the sectors and the
    // ISO 9660 tree alone.
    void kind_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<bool>("archive"); // whether the probe gets the archive library
        QTest::addColumn<TImageKind>("kind");
        using K = TImageKind;
        QTest::newRow("Windows-style UDF") << "udf-windows.iso" << false << K::Udf;
        QTest::newRow("UDF, not Windows-style") << "udf-linux.iso" << false << K::Udf;
        QTest::newRow("UDF without ISO 9660") << "mkudffs.img" << false << K::Udf;
        QTest::newRow("UDF without ISO 9660, with a table") << "mkudffs-mbr.img" << false << K::Udf;
        QTest::newRow("hybrid, grub-mkrescue") << "hybrid.iso" << false << K::DiskImage;
        QTest::newRow("hybrid, GPT of 4 KiB sectors") << "hybrid-4k.iso" << false << K::DiskImage;
        // The counterpart of the hybrid row above: with the GPT rejected, the rest of its table
        // does not make it a disk image.
        QTest::newRow("hybrid, GPT header CRC wrong") << "hybrid-badcrc.iso" << false << K::Iso9660;
        QTest::newRow("plain ISO 9660") << "plain.iso" << false << K::Iso9660;
        QTest::newRow("MBR, partition over the image") << "mbr.iso" << false << K::DiskImage;
        QTest::newRow("MBR, partition to a cylinder past the end")
            << "mbr-cylinder.iso" << false << K::DiskImage;
        // One sector beyond the allowance of the row before: 16066 past the end instead of 16065.
        QTest::newRow("MBR, partition further past the end") << "mbr-beyond.iso" << false << K::Iso9660;
        QTest::newRow("MBR, partition after the end") << "mbr-after.iso" << false << K::Iso9660;
        QTest::newRow("MBR signature under boot code") << "mbr-bootcode.iso" << false << K::Iso9660;
        QTest::newRow("MBR, protective entry without GPT") << "mbr-protective.iso" << false << K::Iso9660;
        QTest::newRow("MBR signature, no entry") << "mbr-empty.iso" << false << K::Iso9660;
        QTest::newRow("MBR, entry of no size") << "mbr-zerosize.iso" << false << K::Iso9660;
        // UDF and a table: Windows Setup's files make it a copy. Found in
        // the ISO 9660 tree, they need no archive library.
        QTest::newRow("UDF and MBR, BOOTMGR.;1") << "udf-bootmgr-mbr.iso" << false << K::Udf;
        QTest::newRow("UDF and MBR, BOOTMGR;1") << "udf-bootmgr-noperiod-mbr.iso" << false << K::Udf;
        QTest::newRow("UDF and MBR, SOURCES/INSTALL.WIM;1") << "udf-wim-mbr.iso" << false << K::Udf;
        QTest::newRow("UDF and MBR, Sources/Install.swm") << "udf-swm-mbr.iso" << false << K::Udf;
        // The ISO 9660 tree does not show install.esd, so the probe has to list the UDF tree,
        // which takes the real library.
        QTest::newRow("UDF and MBR, install.esd in UDF only") << "udf-hidden-mbr.iso" << true << K::Udf;
        // A "no" needs the library too: only after the UDF tree has been searched as well can the
        // probe say that Windows Setup's files are absent.
        QTest::newRow("UDF and MBR, not Windows-style") << "udf-linux-mbr.iso" << true << K::DiskImage;
        QTest::newRow("text") << "text.iso" << false << K::NotAnImage;
        QTest::newRow("empty") << "empty.iso" << false << K::NotAnImage;
        QTest::newRow("zeros") << "zeros.iso" << false << K::NotAnImage;
        // A partition table alone is not enough; without a file system the file is no image.
        QTest::newRow("a table, no file system") << "zeros-mbr.iso" << false << K::NotAnImage;
    }
    void kind()
    {
        QFETCH(QString, image);
        QFETCH(bool, archive);
        QFETCH(TImageKind, kind);
        // The starting value is no result. The check for an empty error comes first, so by the
        // time found is compared the probe has returned and set it.
        TImageKind found = TImageKind::Udf;
        QCOMPARE(ErrorOf([&] {
            found = ProbeImageKind(archive ? LoadedArchiveLibrary() : *noArchive_, Image(image));
        }),
            QString());
        QCOMPARE(found, kind);
    }

    // The reasons of a probe that cannot tell: the binding's texts, the
    // archive library's when it is asked and fails.
    void probeErrors_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("error"); // %1: the file
        QTest::newRow("missing") << "missing.iso"
                                 << "Cannot open file %1: No such file or directory";
        // An empty name stands for the temporary folder itself.
        QTest::newRow("a folder") << ""
                                  << "Cannot open file %1: file to open is a directory";
        // In kind_data the same image with the real library is a disk image. Here the stub fails,
        // and the probe must pass that error on instead of settling for a kind.
        QTest::newRow("the archive library asked") << "udf-linux-mbr.iso"
                                                   << "7z.dll is not a 7z library";
    }
    void probeErrors()
    {
        QFETCH(QString, image);
        QFETCH(QString, error);
        // The folder's path is taken directly, because the expected text holds it exactly as
        // passed to the probe.
        const QString path = image.isEmpty() ? work_.path() : Image(image);
        // replace and not arg, since the last row has no %1 and arg would warn about the missing
        // marker.
        QCOMPARE(
            ErrorOf([&] { ProbeImageKind(*noArchive_, path); }), error.replace(QStringLiteral("%1"), path));
    }

    // The check of a job for each kind. The stick is E: on the disk of
    // sequence number 7, of 40 MiB unless the row says.
    void check_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<bool>("format");
        QTest::addColumn<bool>("copy");
        QTest::addColumn<bool>("onStick"); // the image and the program lie on the stick
        QTest::addColumn<qint64>("diskSize");
        QTest::addColumn<TImageKind>("kind");
        // Empty when the job is to pass. The kind is checked in either case, as CheckJob reports
        // it for accepted jobs too.
        QTest::addColumn<std::optional<TJobRule>>("rule");
        QTest::addColumn<QString>("text"); // the box's; %1: the image, %2: its folder

        using K = TImageKind;
        using R = TJobRule;
        // 41 MiB, as large as the disk TStick adds to its tree, and far more than the 3 MiB of
        // mbr.iso.
        const qint64 disk = (40 << 20) + (1 << 20);
        const std::optional<TJobRule> passes;
        const QString unchanged = QStringLiteral("\n\nDrive E: is unchanged.");
        const QString neither
            = QStringLiteral("The ISO file can neither be copied nor written as a disk image: ");
        const QString iso9660
            = neither + "%1 is an ISO 9660 image without UDF and without a partition table." + unchanged;
        const QString notAnImage
            = neither + "%1 is not an image: it holds no ISO 9660 or UDF file system." + unchanged;

        QTest::newRow("Windows-style UDF")
            << "udf-windows.iso" << true << true << false << disk << K::Udf << passes << "";
        QTest::newRow("Windows-style UDF with a table")
            << "udf-windows-mbr.iso" << true << true << false << disk << K::Udf << passes << "";
        QTest::newRow("UDF on the stick")
            << "udf-windows.iso" << true << true << true << disk << K::Udf
            << std::optional(R::DriveHoldsProgram)
            << "Drive E: holds the folder of this program (%2). Formatting it would delete the program while "
               "it runs. Start the program from another drive."
                + unchanged;
        QTest::newRow("hybrid") << "hybrid.iso" << true << true << false << disk << K::DiskImage << passes
                                << "";
        // The boxes do not apply to a disk image: the whole disk is written.
        QTest::newRow("hybrid, neither box")
            << "mbr.iso" << false << false << false << disk << K::DiskImage << passes << "";
        // With both boxes off nothing would be formatted or copied, yet the job is refused: a disk
        // image overwrites the drive regardless.
        QTest::newRow("hybrid on the stick, neither box")
            << "hybrid.iso" << false << false << true << disk << K::DiskImage
            << std::optional(R::DriveHoldsProgram)
            << "Drive E: holds the folder of this program (%2). Writing the disk image over the whole drive "
               "would delete the program while it runs. Start the program from another drive."
                + unchanged;
        // The disk is exactly as large as the image, 3 MiB: equal sizes pass, and only a larger
        // image is refused.
        QTest::newRow("hybrid just fits")
            << "mbr.iso" << true << true << false << qint64(3 << 20) << K::DiskImage << passes << "";
        QTest::newRow("hybrid over the disk")
            << "mbr.iso" << false << true << false << qint64(2 << 20) << K::DiskImage
            << std::optional(R::ImageOverDisk)
            << "The disk image needs 3.00 MB on drive E:, but the whole drive holds 2.00 MB (1.00 MB short). "
               "Use a drive of at least 1 GB."
                + unchanged;
        // A size of -1 means not known, and then the comparison of sizes must not refuse the job.
        QTest::newRow("hybrid, disk of unknown size")
            << "mbr.iso" << true << false << false << qint64(-1) << K::DiskImage << passes << "";
        QTest::newRow("plain ISO 9660") << "plain.iso" << true << true << false << disk << K::Iso9660
                                        << std::optional(R::ImageUnusable) << iso9660;
        // Without the copy the image is not used, so its kind is still reported but is no reason
        // to refuse.
        QTest::newRow("plain ISO 9660, format only")
            << "plain.iso" << true << false << false << disk << K::Iso9660 << passes << "";
        QTest::newRow("GPT header CRC wrong") << "hybrid-badcrc.iso" << false << true << false << disk
                                              << K::Iso9660 << std::optional(R::ImageUnusable) << iso9660;
        QTest::newRow("MBR without a partition in the file")
            << "mbr-beyond.iso" << true << true << false << disk << K::Iso9660
            << std::optional(R::ImageUnusable) << iso9660;
        QTest::newRow("text") << "text.iso" << true << true << false << disk << K::NotAnImage
                              << std::optional(R::ImageUnusable) << notAnImage;
        QTest::newRow("empty") << "empty.iso" << false << true << false << disk << K::NotAnImage
                               << std::optional(R::ImageUnusable) << notAnImage;
        QTest::newRow("zeros") << "zeros.iso" << true << true << false << disk << K::NotAnImage
                               << std::optional(R::ImageUnusable) << notAnImage;
        // A probe that raises an error does not make CheckJob raise one: the error's text becomes
        // part of the refusal, and the kind reported is NotAnImage.
        QTest::newRow("missing") << "missing.iso" << true << true << false << disk << K::NotAnImage
                                 << std::optional(R::ImageUnusable)
                                 << neither + "Cannot open file %1: No such file or directory." + unchanged;
        // The same missing file passes when only formatting is asked for, because nothing would be
        // read from it.
        QTest::newRow("missing, format only")
            << "missing.iso" << true << false << false << disk << K::NotAnImage << passes << "";
    }
    void check()
    {
        QFETCH(QString, image);
        QFETCH(bool, format);
        QFETCH(bool, copy);
        QFETCH(bool, onStick);
        QFETCH(qint64, diskSize);
        QFETCH(TImageKind, kind);
        QFETCH(std::optional<TJobRule>, rule);
        QFETCH(QString, text);

        // Linking the temporary folder to the stick puts image and program there together, as both
        // lie in that folder. The rows expect DriveHoldsProgram then, so that rule has to win over
        // DriveHoldsImage.
        TStick stick(diskSize, onStick ? work_.path() : QString());
        QVERIFY(stick.Ready);
        const QString path = Image(image);
        const TJobRequest request {path, format, copy, true, work_.path()};
        TImageKind found = TImageKind::Udf;
        QStringList wimSets;
        // The callback raises an error when called, so each row must reach its result without an
        // answer from it.
        const std::optional<TJobRefusal> refusal = CheckJob(
            LoadedArchiveLibrary(), stick.Volumes, stick.Drive, request,
            []() -> QString { throw platform::Error(QStringLiteral("not mounted")); }, &wimSets, &found);
        QCOMPARE(found, kind);
        QCOMPARE(refusal.has_value(), rule.has_value());
        // The comparison above has shown that rule is empty as well, so an accepted job has
        // nothing more to check; past this point both may be dereferenced.
        if (!refusal)
            return;
        QCOMPARE(refusal->Rule, *rule);
        QCOMPARE(refusal->Kind, kind);
        // Only this rule's numbers are checked, in bytes: 3145728 needed and 2097152 available in
        // the row with the 2 MiB disk.
        if (refusal->Rule == TJobRule::ImageOverDisk) {
            QCOMPARE(refusal->Needed, QFileInfo(path).size());
            QCOMPARE(refusal->Available, diskSize);
        }
        // Each marker is replaced by name, because some texts have only %2: arg fills the lowest
        // marker present and would put the image's path where the folder belongs.
        QCOMPARE(RefusalBox(*refusal, u'E', format, English).Text,
            QString(text).replace(QStringLiteral("%1"), path).replace(QStringLiteral("%2"), work_.path()));
    }

    // The image itself on the stick: a copy keeps its text, a disk image
    // has its own, whatever the boxes say.
    void imageOnStick_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<bool>("format");
        QTest::addColumn<bool>("copy");
        QTest::addColumn<QString>("text"); // %1: the image
        // One text for three rows: what the boxes say must not change the wording for a disk
        // image.
        const QString diskImage = QStringLiteral(
            "Drive E: holds the ISO file itself (%1). Writing the disk image over the whole drive would "
            "overwrite the image while it is read. Move the ISO file to another drive first.\n\nDrive E: is "
            "unchanged.");
        QTest::newRow("UDF")
            << "udf-windows.iso" << true << true
            << "Drive E: holds the ISO file itself (%1). Formatting it would delete the image "
               "before its content is copied. Move the ISO file to another drive first.\n\n"
               "Drive E: is unchanged.";
        QTest::newRow("hybrid") << "hybrid.iso" << true << true << diskImage;
        QTest::newRow("hybrid, copy only") << "hybrid.iso" << false << true << diskImage;
        QTest::newRow("hybrid, neither box") << "mbr.iso" << false << false << diskImage;
    }
    void imageOnStick()
    {
        QFETCH(QString, image);
        QFETCH(bool, format);
        QFETCH(bool, copy);
        QFETCH(QString, text);
        // The images lie in the temporary folder, so this puts each of them on the stick.
        TStick stick(41 << 20, work_.path());
        QVERIFY(stick.Ready);
        // The program elsewhere.
        const TJobRequest request {Image(image), format, copy, true, QString()};
        // The request's program folder is empty, which keeps DriveHoldsProgram, the rule that
        // would otherwise come first, out of the way.
        const std::optional<TJobRefusal> refusal
            = CheckJob(LoadedArchiveLibrary(), stick.Volumes, stick.Drive, request, [] { return QString(); });
        // Has to come before the lines that dereference the refusal.
        QVERIFY(refusal);
        QCOMPARE(refusal->Rule, TJobRule::DriveHoldsImage);
        QCOMPARE(RefusalBox(*refusal, u'E', format, English).Text, text.arg(Image(image)));
    }

private:
    QString Image(const QString& name) const { return work_.filePath(name); }
    QString Image(const char* name) const { return Image(QLatin1String(name)); }

    // A UDF image of genisoimage holding the files (each its own name as
    // content) at `name`.
    void MakeUdf(const char* name, const QStringList& files, const QStringList& options = {})
    {
        // Each image gets a source folder named after it, udf-wim.iso.tree for example, so files
        // of one image cannot slip into another.
        const QString tree = work_.filePath(QLatin1String(name) + QStringLiteral(".tree"));
        for (const QString& file : files)
            WriteFile(tree + u'/' + file, file.toUtf8());
        // The extra options go before -o and stay in their order, because -hide takes the word
        // after it as its argument.
        QVERIFY(fixture::Run(QStringLiteral("genisoimage"),
            QStringList {"-quiet", "-udf"} + options + QStringList {"-o", Image(name), tree}));
    }

    // Members are destroyed in reverse order, so the folder with the images is removed last.
    QTemporaryDir work_;
    std::unique_ptr<SevenZipLibrary> library_;
    std::unique_ptr<platform::MemoryLibrary> noArchive_;
};

QTEST_MAIN(TestImageKind)
#include "tst_imagekind.moc"
