/*
 * Turns the result of a job's check, the drives chosen and the job's phase into the English text
 * the user reads, with sizes written in the given locale. A refusal goes through RefusalBox to
 * RuleText, which picks the sentence for the broken rule and calls the small helpers for name
 * faults, clashes, shortfalls and the stick size to suggest. The confirmation is built per drive
 * from the disk's details and the listed volumes that share its device number. The code here keeps
 * no changing state, so its functions can be called in any order; the few preconditions lie on the
 * lists passed in.
 */
#include "job/JobTexts.h"

#include "copy/FatNames.h"
#include "copy/WimSet.h"
#include "job/DeviceDescription.h"
#include "platform/Text.h"

namespace {

// Gives the words that stand in brackets after an item's path in the BadNames list.
QString FaultText(const TFatNameCheck& check)
{
    switch (check.Fault) {
    case TFatNameFault::ControlCharacter:
        // toUpper applies only to the padded hex number, not to the words before it: a character
        // 0x1F becomes 001f, then U+001F. The code is shown because the character itself would be
        // invisible or break the line.
        return QStringLiteral("the control character U+")
            + QStringLiteral("%1").arg(check.Character.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    case TFatNameFault::ForbiddenCharacter:
        return QStringLiteral("the character %1").arg(check.Character);
    case TFatNameFault::EndsInDot:
        return QStringLiteral("ends in a dot");
    case TFatNameFault::EndsInSpace:
        return QStringLiteral("ends in a space");
    case TFatNameFault::TooLong:
        return QStringLiteral("longer than 255 characters");
    case TFatNameFault::None:
        break;
    }
    return {};
}

// Tells how an item clashes with another, testing from the plainest fact to the remainder: equal
// short names first, then equal long names, and otherwise the item's name is reported as the short
// name of the other.
QString MeetsText(const TRefusedItem& item)
{
    // Reduces a path to the form in which two names count as the same: last component, trailing
    // dots dropped, lower case. "Docs/Readme." and "docs/README" both give "readme". Without a
    // slash lastIndexOf gives -1, so mid(0) keeps the whole path.
    const auto lastName = [](const QString& path) {
        QString name = path.mid(path.lastIndexOf(u'/') + 1);
        while (name.endsWith(u'.'))
            name.chop(1);
        return platform::LowerCase(name);
    };
    if (item.Meets == TFatFolder::TMeets::SameShortName)
        return QStringLiteral("%1 (same short name as %2)").arg(item.Path, item.Other);
    if (lastName(item.Path) == lastName(item.Other))
        return QStringLiteral("%1 (same name as %2)").arg(item.Path, item.Other);
    return QStringLiteral("%1 (the short name of %2)").arg(item.Path, item.Other);
}

// The smallest file FAT32 cannot hold, "4 GB": its limit is that less a byte.
QString OverFatText(const QLocale& locale)
{
    return SizeText(FatMaxFileSize + 1, locale, 0);
}

// A need, the room for it and what it lacks, in one unit chosen from the
// need: two decimals, or as many more as the shortfall takes to read as more
// than nothing (one cluster short of a volume of 60 MB).
struct TShortfall {
    // All three texts share one unit and one number of decimals, so the reader can subtract them
    // by eye.
    QString Need;
    QString Room;
    QString Missing;
};
TShortfall ShortfallText(qint64 need, qint64 room, const QLocale& locale)
{
    const TSizeUnit unit = SizeUnit(need);
    const qint64 missing = need - room;
    int decimals = 2;
    // Compares the printed texts rather than the numbers, so the locale and the rounding are
    // accounted for. With MB as the unit, a shortfall of 4096 bytes is about 0.004: two decimals
    // print 0.00, a third makes it visible. The test for missing > 0 is needed because a shortfall
    // of nothing would equal the zero text at any precision and the loop would not end.
    while (missing > 0 && SizeText(missing, unit, locale, decimals) == SizeText(0, unit, locale, decimals))
        ++decimals;
    return {SizeText(need, unit, locale, decimals), SizeText(room, unit, locale, decimals),
        SizeText(missing, unit, locale, decimals)};
}

// The smallest common stick size, "16 GB", in GB as sticks are sold (10^9
// bytes), whose FAT32 volume holds need. 5 % of the stick is counted as
// lost: the file system's tables and the partition's alignment take under
// 1 %, a larger volume's larger clusters waste more of each file's last one,
// and sticks often hold a little less than their label says (which is all
// that a disk image, written as it is, loses).
QString StickText(qint64 need, const QLocale& locale)
{
    // 95 % of 10^9 bytes, the part of each sold GB that is counted on.
    constexpr qint64 heldPerGigabyte = 950'000'000;
    // Division rounded up, without adding to need first, which could overflow. A need of
    // 8,000,000,000 gives 8 with a remainder, so 9.
    const qint64 least = need / heldPerGigabyte + (need % heldPerGigabyte != 0 ? 1 : 0);
    // Doubles up to the first power of two that is large enough: 9 leads to 16. A need of 0 stays
    // at 1 GB.
    qint64 gigabytes = 1;
    while (gigabytes < least)
        gigabytes *= 2;
    // Works on a copy of the locale, so that a size such as 1024 is printed without a thousands
    // separator, as on a stick's label.
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    return plain.toString(gigabytes) + QStringLiteral(" GB");
}

// Starts with a blank line because it is appended straight after a list from ItemLines, which ends
// without a line break.
const QString RenameText = QStringLiteral("\n\nRename these items in the image.");

// The meaning of refusal.Reason depends on the rule: the program's folder, the ISO file's path, an
// error text or the temporary folder. The letter is the drive the job was refused for, and format
// matters only to NoRoom.
QString RuleText(const TJobRefusal& refusal, QChar letter, bool format, const QLocale& locale)
{
    const bool diskImage = refusal.Kind == TImageKind::DiskImage;
    QStringList lines;
    switch (refusal.Rule) {
    case TJobRule::DriveHoldsProgram:
        if (diskImage)
            return QStringLiteral(
                "Drive %1 holds the folder of this program (%2). Writing the disk image over the whole "
                "drive would delete the program while it runs. Start the program from another drive.")
                .arg(DriveName(letter), refusal.Reason);
        // Both values go into one arg call, which replaces the markers in a single pass; with
        // chained calls a path containing "%1" could be taken for a marker.
        return QStringLiteral(
            "Drive %1 holds the folder of this program (%2). Formatting it would delete the "
            "program while it runs. Start the program from another drive.")
            .arg(DriveName(letter), refusal.Reason);
    case TJobRule::DriveHoldsImage:
        if (diskImage)
            return QStringLiteral(
                "Drive %1 holds the ISO file itself (%2). Writing the disk image over the whole drive "
                "would overwrite the image while it is read. Move the ISO file to another drive first.")
                .arg(DriveName(letter), refusal.Reason);
        return QStringLiteral("Drive %1 holds the ISO file itself (%2). Formatting it would delete the image "
                              "before its content is copied. Move the ISO file to another drive first.")
            .arg(DriveName(letter), refusal.Reason);
    case TJobRule::NoFileSystem:
        return QStringLiteral(
            "Drive %1 has no file system. Tick \"Format Selected USB Device\" to give it one "
            "first.")
            .arg(DriveName(letter));
    case TJobRule::DriveUnusable:
        return QStringLiteral("Drive %1 cannot be opened for the copy: %2")
            .arg(DriveName(letter), refusal.Reason);
    case TJobRule::ItemOverImage:
        for (const TRefusedItem& item : refusal.Items)
            lines << item.Path;
        // arg is applied to the heading before the item list is joined on, so a percent sign in an
        // item's path is left as it is.
        return QStringLiteral("The ISO file itself (%1) is on drive %2, where the copy would write these "
                              "items over it:\n")
                   .arg(refusal.Reason, DriveName(letter))
            + ItemLines(lines) + QStringLiteral("\n\nMove the ISO file to another drive first.");
    // For these two kinds the text says that neither way of writing the image is possible; the
    // other kinds are told only about the copy.
    case TJobRule::ImageUnusable:
        if (refusal.Kind == TImageKind::Iso9660 || refusal.Kind == TImageKind::NotAnImage)
            return QStringLiteral("The ISO file can neither be copied nor written as a disk image: %1.")
                .arg(refusal.Reason);
        return QStringLiteral("The ISO file cannot be copied: %1.").arg(refusal.Reason);
    // The braces give sizes its own scope; without them the later case labels would jump past its
    // initialisation, which C++ does not allow.
    case TJobRule::ImageOverDisk: {
        const TShortfall sizes = ShortfallText(refusal.Needed, refusal.Available, locale);
        return QStringLiteral("The disk image needs %1 on drive %2, but the whole drive holds %3 (%4 short). "
                              "Use a drive of at least %5.")
            .arg(sizes.Need, DriveName(letter), sizes.Room, sizes.Missing, StickText(refusal.Needed, locale));
    }
    case TJobRule::BadNames:
        for (const TRefusedItem& item : refusal.Items)
            lines << QStringLiteral("%1 (%2)").arg(item.Path, FaultText(item.Fault));
        return QStringLiteral("These items have names that FAT32 cannot hold:\n") + ItemLines(lines)
            + RenameText;
    case TJobRule::SameNames:
        for (const TRefusedItem& item : refusal.Items)
            lines << MeetsText(item);
        return QStringLiteral("These items would land on the file or folder of another item, as FAT32 does "
                              "not tell upper and lower case apart:\n")
            + ItemLines(lines) + RenameText;
    // Both rules list the paths with their sizes and differ only in the heading, whose %1 is the
    // limit plus one byte, hence the "- 1 byte" in the text.
    case TJobRule::FileTooLarge:
    case TJobRule::SolidWim:
        for (const TRefusedItem& item : refusal.Items)
            lines << QStringLiteral("%1 (%2)").arg(item.Path, SizeText(item.Size, locale));
        return (refusal.Rule == TJobRule::FileTooLarge
                       ? QStringLiteral(
                           "These files are larger than %1 - 1 byte, the largest file FAT32 can hold:\n")
                       : QStringLiteral(
                           "These WIMs are larger than %1 - 1 byte, the largest file FAT32 can "
                           "hold, and their data is compressed as one solid block (as in an .esd "
                           "file), which cannot be written as a set of parts:\n"))
                   .arg(OverFatText(locale))
            + ItemLines(lines);
    // Path is the item that would be replaced, Other the WIM whose part would take its name.
    case TJobRule::PartNameTaken:
        for (const TRefusedItem& item : refusal.Items)
            lines << QStringLiteral("%1 (a part of %2)").arg(item.Path, item.Other);
        return QStringLiteral("These items have the name of a part of the set that a WIM of %1 or more is "
                              "written as, which would replace them:\n")
                   .arg(OverFatText(locale))
            + ItemLines(lines) + RenameText;
    // Both wordings use the same five markers for the same values, so one arg call serves either.
    // They differ in what the room is: the whole new volume, or the free space with replaceable
    // files counted in.
    case TJobRule::NoRoom: {
        const TShortfall sizes = ShortfallText(refusal.Needed, refusal.Available, locale);
        return (format
                ? QStringLiteral("The files need %1 on drive %2, but the new FAT32 volume holds %3 (%4 "
                                 "short). Use a drive of at least %5.")
                : QStringLiteral("The files need %1 on drive %2, but it has %3 free, counting the files "
                                 "the copy would replace (%4 short). Delete files on the drive to make "
                                 "room, or use a drive of at least %5."))
            .arg(sizes.Need, DriveName(letter), sizes.Room, sizes.Missing, StickText(refusal.Needed, locale));
    }
    // The shortfall here is in the temporary folder, so no drive letter or stick size is named.
    // value(0) gives a default item for an empty list, where indexing would be out of range.
    case TJobRule::NoTempRoom: {
        const TShortfall sizes = ShortfallText(refusal.Needed, refusal.Available, locale);
        return QStringLiteral("%1 is written as a set of parts through temporary files of up to %2 in the "
                              "temporary folder %3, which has %4 free (%5 short). Free room there, or set "
                              "TMPDIR to a folder with more room.")
            .arg(refusal.Items.value(0).Path, sizes.Need, refusal.Reason, sizes.Room, sizes.Missing);
    }
    }
    // Each case above returns, so only a rule without a case gets here, and its box would hold
    // just the closing line about the drive.
    return {};
}

} // namespace

QString DriveName(QChar letter)
{
    return QString(letter) + u':';
}

QString ISOFileNotFoundText(const QString& ISOFile)
{
    if (ISOFile.isEmpty())
        return QStringLiteral("ISO file not found.");
    return QStringLiteral("ISO file not found: \"%1\"").arg(ISOFile);
}

// The min keeps first() within the list, which it requires; Shown must not be negative for the
// same reason. Seven lines with Shown at 5 give five lines and "and 2 more"; exactly five give no
// extra line.
QString ItemLines(const QStringList& Lines, qsizetype Shown)
{
    QStringList shown;
    for (const QString& line : Lines.first(std::min(Shown, Lines.size())))
        shown << QStringLiteral("    ") + line;
    if (Lines.size() > Shown)
        shown << QStringLiteral("    and %1 more").arg(Lines.size() - Shown);
    return shown.join(u'\n');
}

// The closing sentence says the drive is unchanged whatever the rule, so this box fits only a
// refusal made before anything is written to the drive.
TRefusalBox RefusalBox(const TJobRefusal& Refusal, QChar DriveLetter, bool Format, const QLocale& locale)
{
    return {QStringLiteral("Cannot Process"),
        RuleText(Refusal, DriveLetter, Format, locale)
            + QStringLiteral("\n\nDrive %1 is unchanged.").arg(DriveName(DriveLetter))};
}

namespace {

// "This is a USB hard disk or SSD, not a stick: <name, size>." for such a
// drive, else empty: a hard disk on USB often holds a user's data.
QString FixedDiskLine(const TDriveInfo& Drive, const QString& Name, const QString& Size)
{
    if (!Drive.DiskIsFixed)
        return {};
    // Without a name the size stands alone, so the line does not begin with a comma.
    return QStringLiteral("This is a USB hard disk or SSD, not a stick: %1.")
        .arg(Name.isEmpty() ? Size : Name + QStringLiteral(", ") + Size);
}

// The drive's confirmation lines: its hard-disk line (when it is one), Text
// (the question, or the drive's entry), its disk and the volumes lost.
QString DriveConfirmationLines(
    const TDriveInfo& Drive, const QString& Text, const QList<TDriveInfo>& Listed, const QLocale& locale)
{
    // Trimming removes the joining space when vendor or model is empty, and leaves an empty name
    // when both are.
    const QString name = platform::Trim(Drive.DiskVendor + u' ' + Drive.DiskModel);
    const QString size = GigabyteText(Drive.DiskSize, locale) + QStringLiteral(" GB");
    QString lines = Text;
    if (const QString fixed = FixedDiskLine(Drive, name, size); !fixed.isEmpty())
        lines = fixed + QStringLiteral("\n\n") + lines;
    // Empty parts are left out so that no stray commas appear; the size is always added, so the
    // disk line is never blank.
    QStringList disk;
    if (!name.isEmpty())
        disk << name;
    if (!Drive.DiskDevice.isEmpty())
        disk << Drive.DiskDevice;
    disk << size;
    QStringList volumes;
    // Matches by device number, not by letter: formatting clears the whole disk, so its other
    // volumes are lost too and must be named.
    for (const TDriveInfo& volume : Listed)
        if (volume.DeviceNumber == Drive.DeviceNumber)
            volumes << QStringLiteral("%1 (%2)").arg(volume.DriveLabel, DriveName(volume.DriveLetter));
    lines += QStringLiteral("\n\nDisk: ") + disk.join(QStringLiteral(", "));
    if (!volumes.isEmpty())
        lines += QStringLiteral("\nVolumes that will be lost: ") + volumes.join(QStringLiteral(", "));
    return lines;
}

} // namespace

QString FormatConfirmationText(
    const QList<TDriveInfo>& Drives, const QList<TDriveInfo>& Listed, const QLocale& locale)
{
    // A single drive has its description inside the question itself; with several, the question
    // gives the count and each drive's description heads its own block.
    if (Drives.size() == 1)
        return DriveConfirmationLines(Drives.first(),
            QStringLiteral("%1 will be formatted and all partitions in the drive will be deleted. Are you "
                           "sure to continue?")
                .arg(GetDeviceDescription(Drives.first(), locale)),
            Listed, locale);
    QStringList blocks {QStringLiteral("These %1 drives will be formatted and all partitions in them will be "
                                       "deleted. Are you sure to continue?")
                            .arg(Drives.size())};
    for (const TDriveInfo& drive : Drives)
        blocks << DriveConfirmationLines(drive, GetDeviceDescription(drive, locale), Listed, locale);
    return blocks.join(QStringLiteral("\n\n"));
}

// Each marker occurs twice in the text, and arg fills every occurrence with the same letter.
TRefusalBox SameDiskBox(QChar First, QChar Second)
{
    return {QStringLiteral("Same Disk"),
        QStringLiteral("Drives %1 and %2 are on the same disk, which is formatted as a whole. Choose one of "
                       "them.\n\nDrives %1 and %2 are unchanged.")
            .arg(DriveName(First), DriveName(Second))};
}

QString DiskImageNoticeText(const QList<QChar>& DriveLetters)
{
    QStringList names;
    for (const QChar letter : DriveLetters)
        names << DriveName(letter);
    // DriveLetters must not be empty, as takeLast needs an element. Removing the last name also
    // lets isEmpty tell one drive from several: F gives "drive F:", while F, G and H give "drives
    // F:, G: and H:".
    const QString last = names.takeLast();
    const QString drives = names.isEmpty()
        ? QStringLiteral("drive ") + last
        : QStringLiteral("drives ") + names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    return QStringLiteral(
        "This image is a disk image: it will be written to the whole of %1 as it is; the label "
        "and the two boxes do not apply.")
        .arg(drives);
}

QString WimSetConfirmationText(const QStringList& WimSets)
{
    QStringList lines;
    for (const QString& wim : WimSets)
        lines << QStringLiteral("%1 will be written as a set of parts (%2, %3, ...), which Windows Setup "
                                "reads in its place, as FAT32 cannot hold a file of its size.")
                     .arg(wim, WimPartPath(wim, 1), WimPartPath(wim, 2));
    // The leading blank line lets the caller append the result directly to the confirmation; with
    // no sets, nothing is added, not even the gap.
    return lines.isEmpty() ? QString() : QStringLiteral("\n\n") + lines.join(u'\n');
}

// The switch has no default, so a compiler can warn when a new phase lacks a text. Checking leaves
// the switch and yields the empty text.
QString DrivesPhaseText(TJobPhase Phase, qsizetype Drives)
{
    switch (Phase) {
    case TJobPhase::Checking:
        break;
    case TJobPhase::Formatting:
        return QStringLiteral("Formatting %1 drives...").arg(Drives);
    case TJobPhase::Copying:
        return QStringLiteral("Copying ISO content to %1 drives...").arg(Drives);
    case TJobPhase::Writing:
        return QStringLiteral("Writing the image to %1 drives...").arg(Drives);
    case TJobPhase::Verifying:
        return QStringLiteral("Verifying %1 drives...").arg(Drives);
    }
    return {};
}

QString DrivesReadyText(qsizetype Ready, qsizetype Drives)
{
    // The first arg fills %1 and the second %2, so the order of the calls decides which count is
    // which.
    return QStringLiteral("%1 of %2 drives are ready.").arg(Ready).arg(Drives);
}
