/*
 * Compares the texts shown around a job with their exact wording: refusal boxes, the notice for
 * disk images, and the questions asked before formatting. Qt Test runs a slot once for each row
 * that the function of the same name plus _data adds, and QFETCH reads the row's columns by name
 * and type. Refusal rows go through RefusalBox, and their expected text stops before the closing
 * sentence, which the slot appends from one shared constant. Where a text holds sizes, the locale
 * is passed in, so the result does not depend on the machine's settings. The confirmation tests
 * build drive records by hand, so no real drive is needed.
 */
#include "job/JobTexts.h"

#include <QTest>

// Lets a whole TJobRefusal be a table column: addColumn and QFETCH carry values through Qt's meta
// type system. The macro has to stand outside the unnamed namespace below.
Q_DECLARE_METATYPE(TJobRefusal)

namespace {

// The two locales differ in the decimal separator, which the size rows rely on: 4.50 GB in the
// first reads 4,50 GB in the second.
const QLocale English(QLocale::English, QLocale::UnitedStates);
const QLocale German(QLocale::German, QLocale::Germany);
// The last line of every refusal box.
const QString Unchanged = QStringLiteral("\n\nDrive E: is unchanged.");

// An item refused because its name collides with that of another item, which goes into the third
// member.
TRefusedItem Met(const QString& path, const QString& other, TFatFolder::TMeets meets)
{
    // Members are set by position: path, name fault, other item, kind of collision, size in bytes.
    // A new member put in between would shift the values here and in the rows below that spell
    // items out.
    return {path, {}, other, meets, 0};
}

// An item refused for its name alone. The character matters to the two faults whose text shows it;
// the others leave it null.
TRefusedItem Fault(const QString& path, TFatNameFault fault, QChar character = {})
{
    return {path, {fault, character}, {}, {}, 0};
}

// A volume on the disk with the given number. Volumes given the same number count as lying on one
// disk, which is how the confirmation finds what else is lost. The fixed size, 8004304896 / 2^30 =
// 7.4546, reads 7.45 GB; a test that needs details of the disk sets them itself.
TDriveInfo Volume(QChar letter, const QString& label, quint64 disk)
{
    TDriveInfo info;
    info.DriveLetter = letter;
    info.DriveLabel = label;
    info.DeviceNumber = disk;
    info.TotalSpace = 8004304896;
    return info;
}

} // namespace

class TestJobTexts : public QObject {
    Q_OBJECT

private slots:
    // The list stops after five items and then counts the rest: 7 lines show i1 to i5 and "and 2
    // more", as 7 - 5 = 2. The last line carries no newline, so the caller's text decides what
    // follows.
    void itemLines_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << "";
        QTest::newRow("one") << 1 << "    i1";
        QTest::newRow("five, all shown") << 5 << "    i1\n    i2\n    i3\n    i4\n    i5";
        QTest::newRow("seven") << 7 << "    i1\n    i2\n    i3\n    i4\n    i5\n    and 2 more";
    }
    void itemLines()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QStringList lines;
        for (int i = 1; i <= count; ++i)
            lines << QStringLiteral("i%1").arg(i);
        // For a count of 0 the loop adds nothing, and an empty list must give an empty text, not a
        // lone indent.
        QCOMPARE(ItemLines(lines), text);
    }

    // One row or more for each refusal that is not about room on the drive. The members of
    // TJobRefusal go by position: rule, items, a detail text, need, room, image kind. Rows that
    // leave out the kind take its default and expect the wording for an image whose files are
    // copied.
    void refusal_data()
    {
        QTest::addColumn<TJobRefusal>("refusal");
        QTest::addColumn<bool>("format");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text"); // before the box's last line
        using R = TJobRule;
        // With the default image kind the danger is the formatting. The same rule with
        // TImageKind::DiskImage, further down, must blame the writing of the image instead, even
        // though its format flag is false.
        QTest::newRow("program")
            << TJobRefusal {R::DriveHoldsProgram, {}, "/media/stick/tool", 0, 0} << true << English
            << "Drive E: holds the folder of this program (/media/stick/tool). Formatting "
               "it would delete the program while it runs. Start the program from another drive.";
        QTest::newRow("image")
            << TJobRefusal {R::DriveHoldsImage, {}, "/media/stick/a.iso", 0, 0} << true << English
            << "Drive E: holds the ISO file itself (/media/stick/a.iso). Formatting it would "
               "delete the image before its content is copied. Move the ISO file to another drive first.";
        // The item's path is relative to the drive while the detail holds the ISO's full path, so
        // sources/boot.wim and /media/stick/sources/boot.wim are the same file. Format is off
        // here: the danger comes from the copy itself, on a drive that keeps its files.
        QTest::newRow("item over the image")
            << TJobRefusal {R::ItemOverImage, {{"sources/boot.wim", {}, {}, {}, 0}},
                   "/media/stick/sources/boot.wim", 0, 0}
            << false << English
            << "The ISO file itself (/media/stick/sources/boot.wim) is on drive E:, where the copy would "
               "write these items over it:\n    sources/boot.wim\n\nMove the ISO file to another drive "
               "first.";
        // This rule needs neither items nor a detail; the text is built from the drive letter
        // alone.
        QTest::newRow("blank")
            << TJobRefusal {R::NoFileSystem, {}, {}, 0, 0} << false << English
            << "Drive E: has no file system. Tick \"Format Selected USB Device\" to give it "
               "one first.";
        // The detail ends the sentence as it stands, without a full stop. The unusable image in
        // the next row does get one after its detail, so the two endings cannot share one
        // template.
        QTest::newRow("drive") << TJobRefusal {R::DriveUnusable, {}, "/dev/sdb1: busy", 0, 0} << false
                               << English << "Drive E: cannot be opened for the copy: /dev/sdb1: busy";
        QTest::newRow("image unusable") << TJobRefusal {R::ImageUnusable, {}, "/x.iso is not a UDF image", 0,
            0} << true << English << "The ISO file cannot be copied: /x.iso is not a UDF image.";
        // A disk image is written over the whole disk; an image that is
        // neither UDF nor a disk image cannot be used either way.
        QTest::newRow("program, disk image")
            << TJobRefusal {R::DriveHoldsProgram, {}, "/media/stick/tool", 0, 0, TImageKind::DiskImage}
            << false << English
            << "Drive E: holds the folder of this program (/media/stick/tool). Writing the disk image over "
               "the "
               "whole drive would delete the program while it runs. Start the program from another drive.";
        // Same rule as the "image" row, but the loss is told differently: a disk image is
        // overwritten while it is being read, whereas formatting deletes it before the copy
        // starts.
        QTest::newRow("image, disk image")
            << TJobRefusal {R::DriveHoldsImage, {}, "/media/stick/a.iso", 0, 0, TImageKind::DiskImage}
            << false << English
            << "Drive E: holds the ISO file itself (/media/stick/a.iso). Writing the disk image over the "
               "whole "
               "drive would overwrite the image while it is read. Move the ISO file to another drive first.";
        // The image kind changes the opening. Iso9660 and NotAnImage rule out both ways of using
        // the file, hence "neither be copied nor written"; the row with the default kind says just
        // that it cannot be copied.
        QTest::newRow("ISO 9660 without a table")
            << TJobRefusal {R::ImageUnusable, {},
                   "/x.iso is an ISO 9660 image without UDF and without a partition table", 0, 0,
                   TImageKind::Iso9660}
            << true << English
            << "The ISO file can neither be copied nor written as a disk image: /x.iso is an ISO 9660 image "
               "without UDF and without a partition table.";
        QTest::newRow("not an image") << TJobRefusal {R::ImageUnusable, {},
            "/x.iso is not an image: it holds no ISO 9660 or UDF file system", 0, 0, TImageKind::NotAnImage}
                                      << true << English
                                      << "The ISO file can neither be copied nor written as a disk image: "
                                         "/x.iso is not an image: it holds "
                                         "no ISO 9660 or UDF file system.";
        // One item for each kind of name fault. A printable character is shown as itself, a
        // control character by its code U+0001, since it would be invisible. The remark follows
        // the fault that was passed in and is not worked out again from the path: "n" is one
        // character long and still reads as longer than 255. The two blanks after t are the name's
        // own trailing blank and the separator.
        QTest::newRow("names")
            << TJobRefusal {R::BadNames,
                   {Fault("a:b", TFatNameFault::ForbiddenCharacter, u':'),
                       Fault("c\x01", TFatNameFault::ControlCharacter, u'\x01'),
                       Fault("dir./x", TFatNameFault::EndsInDot), Fault("t ", TFatNameFault::EndsInSpace),
                       Fault("n", TFatNameFault::TooLong)},
                   {}, 0, 0}
            << true << English
            << "These items have names that FAT32 cannot hold:\n    a:b (the character :)\n    c\x01 (the "
               "control character U+0001)\n    dir./x (ends in a dot)\n    t  (ends in a space)\n    n "
               "(longer "
               "than 255 characters)\n\nRename these items in the image.";
        // Three ways to collide: by case, by a trailing dot that FAT32 drops, and by a short name.
        // The third item passes SameName like the first two, yet must read "the short name of", so
        // the enum value alone does not settle the wording. The last pair differs in the case of
        // an accented letter and is reported as sharing a short name.
        QTest::newRow("same names")
            << TJobRefusal {R::SameNames,
                   {Met("Dir/x.txt", "DIR/x.txt", TFatFolder::TMeets::SameName),
                       Met("dup.", "dup", TFatFolder::TMeets::SameName),
                       Met("1LONGN~1.TXT", "1 long name.txt", TFatFolder::TMeets::SameName),
                       Met("\u00e9.txt", "\u00c9.txt", TFatFolder::TMeets::SameShortName)},
                   {}, 0, 0}
            << true << English
            << "These items would land on the file or folder of another item, as FAT32 does not tell upper "
               "and "
               "lower case apart:\n    Dir/x.txt (same name as DIR/x.txt)\n    dup. (same name as dup)\n    "
               "1LONGN~1.TXT (the short name of 1 long name.txt)\n    \u00e9.txt (same short name as "
               "\u00c9.txt)\n\nRename these items in the image.";
        // Each file gets the unit that suits its own size, in powers of 1024: 4831838208 / 2^30 =
        // 4.5 reads 4,50 GB, and 1649267441664 / 2^40 = 1.5 reads 1,50 TB.
        QTest::newRow("too large, the locale's separator")
            << TJobRefusal {R::FileTooLarge,
                   {{"sources/install.wim", {}, {}, {}, 4831838208}, {"big.img", {}, {}, {}, 1649267441664}},
                   {}, 0, 0}
            << true << German
            << "These files are larger than 4 GB - 1 byte, the largest file FAT32 can hold:\n    "
               "sources/install.wim (4,50 GB)\n    big.img (1,50 TB)";
        // The size limit is the one of the row above, but a solid WIM needs its own reason: other
        // WIMs of that size can be written as a set of parts, this one cannot. 5368709120 is 5 *
        // 2^30.
        QTest::newRow("solid WIM")
            << TJobRefusal {R::SolidWim, {{"sources/install.wim", {}, {}, {}, 5368709120}}, {}, 0, 0} << true
            << English
            << "These WIMs are larger than 4 GB - 1 byte, the largest file FAT32 can hold, and their "
               "data is compressed as one solid block (as in an .esd file), which cannot be written as "
               "a set of parts:\n    sources/install.wim (5.00 GB)";
        // Here the third member of an item names the WIM whose part would take the item's place.
        // The first part of a set carries no number and the second carries 2, so install.swm and
        // install2.swm both collide.
        QTest::newRow("named as parts")
            << TJobRefusal {R::PartNameTaken,
                   {{"sources/install.swm", {}, "sources/install.wim", {}, 0},
                       {"sources/install2.swm", {}, "sources/install.wim", {}, 0}},
                   {}, 0, 0}
            << true << English
            << "These items have the name of a part of the set that a WIM of 4 GB or more is written as, "
               "which would replace them:\n    sources/install.swm (a part of sources/install.wim)\n    "
               "sources/install2.swm (a part of sources/install.wim)\n\nRename these items in the image.";
        // The detail is the temporary folder, and need and room refer to it rather than to drive
        // E:. The shortfall is worked out from them: 5368709120 - 1073741824 = 4294967296, or 4.00
        // GB.
        QTest::newRow("no room for the temporary copy")
            << TJobRefusal {R::NoTempRoom, {{"sources/install.wim", {}, {}, {}, 5368709120}}, "/var/tmp",
                   5368709120, 1073741824}
            << true << English
            << "sources/install.wim is written as a set of parts through temporary files of up to 5.00 GB in "
               "the temporary folder /var/tmp, which has 1.00 GB free (4.00 GB short). Free room there, or "
               "set TMPDIR to a folder with more room.";
    }
    // The drive letter is fixed to E, and the caption must be the same whatever the rule.
    void refusal()
    {
        QFETCH(TJobRefusal, refusal);
        QFETCH(bool, format);
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        const TRefusalBox box = RefusalBox(refusal, u'E', format, locale);
        QCOMPARE(box.Caption, QStringLiteral("Cannot Process"));
        QCOMPARE(box.Text, text + Unchanged);
    }

    // The room a copy lacks: need, room and shortfall in one unit, chosen
    // from the need, with as many decimals as the shortfall takes to read as
    // more than nothing; then the smallest stick that would do.
    void noRoom_data()
    {
        QTest::addColumn<qint64>("need");
        QTest::addColumn<qint64>("room");
        QTest::addColumn<bool>("format");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text"); // before the box's last line
        // The places are need, room, shortfall and stick size. The first three are counted in
        // powers of 1024, the last in the decimal gigabytes printed on a stick, so the numbers in
        // one sentence do not share a scale.
        const QString onNew = QStringLiteral(
            "The files need %1 on drive E:, but the new FAT32 volume holds %2 (%3 short). Use a drive "
            "of at least %4 GB.");
        const QString onFiles
            = QStringLiteral("The files need %1 on drive E:, but it has %2 free, counting the files the copy "
                             "would replace (%3 short). Delete files on the drive to make room, or use a "
                             "drive of at least %4 GB.");
        // 2620000000 / 2^30 reads 2.44, and the shortfall of 1546258176 bytes reads 1.44. A 2 GB
        // stick counts as holding 1.9 * 10^9 bytes, too few, so the next size, 4, is named.
        QTest::newRow("gigabytes") << qint64(2620000000) << qint64(1073741824) << true << English
                                   << onNew.arg("2.44 GB", "1.00 GB", "1.44 GB", "4");
        // The need sets the unit: 300 MB against 200.5 MB leaves 99.5 MB. The smallest stick
        // offered is 1 GB, which holds far more than this.
        QTest::newRow("megabytes, copy only")
            << qint64(300 << 20) << qint64((200 << 20) + (512 << 10)) << false << English
            << onFiles.arg("300.00 MB", "200.50 MB", "99.50 MB", "1");
        // The unit goes by the rounded need. 1073741823 bytes are one short of 1 GB and would
        // otherwise read 1024.00 MB. The room and the shortfall then follow in GB, although both
        // are below one.
        QTest::newRow("a need just under 1 GB reads 1.00 GB")
            << qint64((1 << 30) - 1) << qint64(1000000000) << true << English
            << onNew.arg("1.00 GB", "0.93 GB", "0.07 GB", "2");
        // 512 bytes are 0.0005 MB: two decimals would read 0.00.
        QTest::newRow("one cluster short") << qint64(62898176 + 512) << qint64(62898176) << true << English
                                           << onNew.arg("59.9849 MB", "59.9844 MB", "0.0005 MB", "1");
        // One byte is about 0.00000000093 GB. With eight decimals it would still round to zero, so
        // nine are used, and need and room get nine as well.
        QTest::newRow("one byte short, copy only")
            << qint64(1073741825) << qint64(1073741824) << false << English
            << onFiles.arg("1.000000001 GB", "1.000000000 GB", "0.000000001 GB", "2");
        // Below 1024 the numbers are whole bytes without decimals.
        QTest::newRow("a need in bytes") << qint64(1000) << qint64(488) << false << English
                                         << onFiles.arg("1000 bytes", "488 bytes", "512 bytes", "1");
        // An 8 GB stick (8 * 10^9 bytes) is counted to hold 7.6 * 10^9.
        QTest::newRow("as much as an 8 GB stick holds")
            << qint64(7600000000) << qint64(7000000000) << true << English
            << onNew.arg("7.08 GB", "6.52 GB", "0.56 GB", "8");
        // The three sizes read the same as in the row before; one byte more doubles the stick. The
        // size must therefore be chosen from the exact byte count, not from the rounded text.
        QTest::newRow("a byte more than an 8 GB stick holds")
            << qint64(7600000001) << qint64(7000000000) << true << English
            << onNew.arg("7.08 GB", "6.52 GB", "0.56 GB", "16");
        // A need of 8 * 2^30 = 8589934592 bytes reads 8,00 GB, yet an 8 GB stick counts as holding
        // 7600000000, so 16 is named.
        QTest::newRow("the locale's separator") << qint64(8589934592) << qint64(8004304896) << true << German
                                                << onNew.arg("8,00 GB", "7,45 GB", "0,55 GB", "16");
        QTest::newRow("more decimals, the locale's separator")
            << qint64(62898176 + 512) << qint64(62898176) << false << German
            << onFiles.arg("59,9849 MB", "59,9844 MB", "0,0005 MB", "1");
    }
    // One rule serves both sentences: with format set, the room is that of the new volume; without
    // it, the space free on the existing one.
    void noRoom()
    {
        QFETCH(qint64, need);
        QFETCH(qint64, room);
        QFETCH(bool, format);
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        const TJobRefusal refusal {TJobRule::NoRoom, {}, {}, need, room};
        QCOMPARE(RefusalBox(refusal, u'E', format, locale).Text, text + Unchanged);
    }

    // A disk image larger than the disk: its size and the disk's in one
    // unit, as the room of a copy, and the stick that would hold it.
    void imageOverDisk_data()
    {
        QTest::addColumn<qint64>("image");
        QTest::addColumn<qint64>("disk");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text"); // before the box's last line
        const QString text
            = QStringLiteral("The disk image needs %1 on drive E:, but the whole drive holds %2 (%3 "
                             "short). Use a drive of at least %4 GB.");
        // 4071903232 - 4009754624 = 62148608 bytes, which reads 0.06 GB. The image exceeds 4 *
        // 10^9 bytes, so no 4 GB stick can take it and 8 is named.
        QTest::newRow("gigabytes") << qint64(4071903232) << qint64(4009754624) << English
                                   << text.arg("3.79 GB", "3.73 GB", "0.06 GB", "8");
        // 512 bytes are about 0.00000048 GB: six decimals would round to zero, seven give
        // 0,0000005. Need and room take the same seven, so that they differ visibly.
        QTest::newRow("a sector short, the locale's separator")
            << qint64(1073741824) << qint64(1073741824 - 512) << German
            << text.arg("1,0000000 GB", "0,9999995 GB", "0,0000005 GB", "2");
    }
    void imageOverDisk()
    {
        QFETCH(qint64, image);
        QFETCH(qint64, disk);
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        // Need and room carry the image's size and the whole disk's size, not the size of the
        // volume on it.
        const TJobRefusal refusal {TJobRule::ImageOverDisk, {}, {}, image, disk, TImageKind::DiskImage};
        const TRefusalBox box = RefusalBox(refusal, u'E', false, locale);
        QCOMPARE(box.Caption, QStringLiteral("Cannot Process"));
        QCOMPARE(box.Text, text + Unchanged);
    }

    // The number of letters decides between "drive" and "drives", and the last letter is joined by
    // "and" without a comma before it.
    void diskImageNotice_data()
    {
        QTest::addColumn<QList<QChar>>("letters");
        QTest::addColumn<QString>("drives");
        QTest::newRow("one") << QList<QChar> {u'E'} << "drive E:";
        QTest::newRow("two") << QList<QChar> {u'E', u'F'} << "drives E: and F:";
        QTest::newRow("three") << QList<QChar> {u'E', u'F', u'G'} << "drives E:, F: and G:";
    }
    void diskImageNotice()
    {
        QFETCH(QList<QChar>, letters);
        QFETCH(QString, drives);
        QCOMPARE(DiskImageNoticeText(letters),
            QStringLiteral("This image is a disk image: it will be written to the whole of %1 as it is; the "
                           "label and the two boxes do not apply.")
                .arg(drives));
    }

    void confirmation_data()
    {
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("model");
        QTest::addColumn<qint64>("diskSize");
        QTest::addColumn<QString>("details");
        // The disk is 1 MiB larger than the volume on it, just enough to round differently: 7.4556
        // reads 7.46 GB where the volume reads 7.45. A text that mixed up the two sizes would fail
        // here.
        QTest::newRow("disk known") << "SanDisk"
                                    << "Cruzer Blade" << qint64(8004304896 + (1 << 20))
                                    << "Disk: SanDisk Cruzer Blade, /dev/sdb, 7.46 GB\nVolumes that will be "
                                       "lost: STICK (E:), NO_LABEL (G:)";
        // A size of -1 means unknown and reads "? GB". Empty vendor and model must leave no stray
        // blank or comma before the device.
        QTest::newRow("no names, size unknown")
            << ""
            << "" << qint64(-1)
            << "Disk: /dev/sdb, ? GB\nVolumes that will be lost: STICK (E:), NO_LABEL (G:)";
    }
    void confirmation()
    {
        QFETCH(QString, vendor);
        QFETCH(QString, model);
        QFETCH(qint64, diskSize);
        QFETCH(QString, details);
        TDriveInfo drive = Volume(u'E', QStringLiteral("STICK"), 4);
        drive.DiskDevice = QStringLiteral("/dev/sdb");
        drive.DiskVendor = vendor;
        drive.DiskModel = model;
        drive.DiskSize = diskSize;
        // Another stick of the same label is not among the volumes lost.
        const TDriveInfo other = Volume(u'F', QStringLiteral("STICK"), 5);
        // Was not chosen, but shares disk number 4 with the chosen drive, so formatting loses it
        // too.
        const TDriveInfo second = Volume(u'G', QStringLiteral("NO_LABEL"), 4);
        // The first list holds the drives to format, the second the drives known. Volumes lost are
        // picked from the second by disk number; a match by label would wrongly add F:, which is
        // on disk 5.
        QCOMPARE(FormatConfirmationText({drive}, {drive, other, second}, English),
            QStringLiteral(
                "(STICK) (E:) [Disk 4] [7.45 GB] will be formatted and all partitions in the drive "
                "will be deleted. Are you sure to continue?\n\n")
                + details);
    }

    // A USB hard disk is named as one before the question, in the list's
    // text too.
    void fixedDiskConfirmation()
    {
        TDriveInfo drive = Volume(u'E', QStringLiteral("BACKUP"), 4);
        // This flag alone adds the warning paragraph and the [USB disk] mark. The entry still
        // shows the volume's 7.45 GB, while the warning and the disk line show the disk's
        // 1000204886016 bytes as 931.51 GB.
        drive.DiskIsFixed = true;
        drive.DiskDevice = QStringLiteral("/dev/sdc");
        drive.DiskVendor = QStringLiteral("WD");
        drive.DiskModel = QStringLiteral("Elements 25A2");
        drive.DiskSize = 1000204886016;
        QCOMPARE(FormatConfirmationText({drive}, {drive}, English),
            QStringLiteral(
                "This is a USB hard disk or SSD, not a stick: WD Elements 25A2, 931.51 GB.\n\n"
                "(BACKUP) (E:) [Disk 4] [7.45 GB] [USB disk] will be formatted and all partitions "
                "in the drive will be deleted. Are you sure to continue?\n\n"
                "Disk: WD Elements 25A2, /dev/sdc, 931.51 GB\nVolumes that will be lost: BACKUP (E:)"));
    }

    // Several drives: one question, then each drive's entry with its disk and
    // the volumes lost, a hard disk named as one above its entry.
    void severalDrivesConfirmation()
    {
        // Neither disk gets a vendor or model, so the disk lines start with the device and the
        // warning goes straight to the size.
        TDriveInfo stick = Volume(u'E', QStringLiteral("STICK"), 4);
        stick.DiskDevice = QStringLiteral("/dev/sdb");
        stick.DiskSize = 8004304896;
        TDriveInfo disk = Volume(u'F', QStringLiteral("BACKUP"), 5);
        disk.DiskIsFixed = true;
        disk.DiskDevice = QStringLiteral("/dev/sdc");
        disk.DiskSize = 8004304896;
        // On disk 5 with BACKUP but not chosen: it has to appear under F: and must not raise the
        // count of 2 drives.
        const TDriveInfo second = Volume(u'G', QStringLiteral("DATA"), 5);
        QCOMPARE(FormatConfirmationText({stick, disk}, {stick, disk, second}, English),
            QStringLiteral("These 2 drives will be formatted and all partitions in them will be deleted. "
                           "Are you sure to continue?\n\n"
                           "(STICK) (E:) [Disk 4] [7.45 GB]\n\n"
                           "Disk: /dev/sdb, 7.45 GB\nVolumes that will be lost: STICK (E:)\n\n"
                           "This is a USB hard disk or SSD, not a stick: 7.45 GB.\n\n"
                           "(BACKUP) (F:) [Disk 5] [7.45 GB] [USB disk]\n\n"
                           "Disk: /dev/sdc, 7.45 GB\nVolumes that will be lost: BACKUP (F:), DATA (G:)"));
    }

    // The confirmation's last paragraph: nothing without sets, a line per set.
    void wimSets()
    {
        // Without sets the result is empty, and with sets it starts with a blank line of its own,
        // so it can be appended to the confirmation without a check.
        QCOMPARE(WimSetConfirmationText({}), QString());
        // Part names keep the folder and the stem as spelled and replace the extension by a
        // lower-case one: Sources/Boot.WIM gives Sources/Boot.swm, then Sources/Boot2.swm.
        QCOMPARE(WimSetConfirmationText(
                     {QStringLiteral("sources/install.wim"), QStringLiteral("Sources/Boot.WIM")}),
            QStringLiteral(
                "\n\nsources/install.wim will be written as a set of parts (sources/install.swm, "
                "sources/install2.swm, ...), which Windows Setup reads in its place, as FAT32 cannot "
                "hold a file of its size.\nSources/Boot.WIM will be written as a set of parts "
                "(Sources/Boot.swm, Sources/Boot2.swm, ...), which Windows Setup reads in its place, "
                "as FAT32 cannot hold a file of its size."));
    }
};

// The texts need no window, so the test runs on a QCoreApplication and works without a display.
// The .moc include after it is needed because the class with Q_OBJECT is defined in this source
// file.
QTEST_GUILESS_MAIN(TestJobTexts)
#include "tst_jobtexts.moc"
