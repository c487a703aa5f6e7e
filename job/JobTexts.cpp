#include "job/JobTexts.h"

#include "copy/WimSet.h"
#include "job/DeviceDescription.h"
#include "platform/Text.h"

namespace {

QString DriveName(QChar letter)
{
    return QString(letter) + u':';
}

QString FaultText(const TFatNameCheck& check)
{
    switch (check.Fault) {
    case TFatNameFault::ControlCharacter:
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

QString MeetsText(const TRefusedItem& item)
{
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

QString RuleText(const TJobRefusal& refusal, QChar letter, bool format, const QLocale& locale)
{
    QStringList lines;
    switch (refusal.Rule) {
    case TJobRule::DriveHoldsProgram:
        return QStringLiteral(
            "Drive %1 holds the folder of this program (%2). Formatting it would delete the "
            "program while it runs.")
            .arg(DriveName(letter), refusal.Reason);
    case TJobRule::DriveHoldsImage:
        return QStringLiteral("Drive %1 holds the ISO file itself (%2). Formatting it would delete the image "
                              "before its content is copied.")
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
        return QStringLiteral("The ISO file itself (%1) is on drive %2, where the copy would write these "
                              "items over it:\n")
                   .arg(refusal.Reason, DriveName(letter))
            + ItemLines(lines);
    case TJobRule::ImageUnusable:
        return QStringLiteral("The ISO file cannot be copied: %1.").arg(refusal.Reason);
    case TJobRule::BadNames:
        for (const TRefusedItem& item : refusal.Items)
            lines << QStringLiteral("%1 (%2)").arg(item.Path, FaultText(item.Fault));
        return QStringLiteral("These items have names that FAT32 cannot hold:\n") + ItemLines(lines);
    case TJobRule::SameNames:
        for (const TRefusedItem& item : refusal.Items)
            lines << MeetsText(item);
        return QStringLiteral("These items would land on the file or folder of another item, as FAT32 does "
                              "not tell upper and lower case apart:\n")
            + ItemLines(lines);
    case TJobRule::FileTooLarge:
    case TJobRule::SolidWim:
        for (const TRefusedItem& item : refusal.Items)
            lines << QStringLiteral("%1 (%2 bytes)").arg(item.Path, locale.toString(item.Size));
        return (refusal.Rule == TJobRule::FileTooLarge
                       ? QStringLiteral("These files are larger than 4 GiB - 1 byte, the largest file "
                                        "FAT32 can hold:\n")
                       : QStringLiteral("These WIMs are larger than 4 GiB - 1 byte, the largest file "
                                        "FAT32 can hold, and their data is compressed as one solid "
                                        "block (as in an .esd file), which cannot be written as a set "
                                        "of parts:\n"))
            + ItemLines(lines);
    case TJobRule::PartNameTaken:
        for (const TRefusedItem& item : refusal.Items)
            lines << QStringLiteral("%1 (a part of %2)").arg(item.Path, item.Other);
        return QStringLiteral(
                   "These items have the name of a part of the set that a WIM over 4 GiB is written "
                   "as, which would replace them:\n")
            + ItemLines(lines);
    case TJobRule::NoRoom: {
        const qint64 missing = refusal.Needed - refusal.Available;
        return QStringLiteral("The files need %1 GB on drive %2, but %3 %4 GB (%5 %6 short).")
            .arg(GigabyteText(refusal.Needed, locale), DriveName(letter),
                format ? QStringLiteral("the new FAT32 volume holds")
                       : QStringLiteral("it has free, counting the files the copy would replace,"),
                GigabyteText(refusal.Available, locale), locale.toString(missing),
                missing == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"));
    }
    case TJobRule::NoTempRoom:
        return QStringLiteral("%1 is written as a set of parts through temporary files of up to %2 GB in "
                              "the temporary folder %3, which has %4 GB free.")
            .arg(refusal.Items.value(0).Path, GigabyteText(refusal.Needed, locale), refusal.Reason,
                GigabyteText(refusal.Available, locale));
    }
    return {};
}

} // namespace

QString ItemLines(const QStringList& Lines, qsizetype Shown)
{
    QStringList shown;
    for (const QString& line : Lines.first(std::min(Shown, Lines.size())))
        shown << QStringLiteral("    ") + line;
    if (Lines.size() > Shown)
        shown << QStringLiteral("    and %1 more").arg(Lines.size() - Shown);
    return shown.join(u'\n');
}

TRefusalBox RefusalBox(const TJobRefusal& Refusal, QChar DriveLetter, bool Format, const QLocale& locale)
{
    return {QStringLiteral("Cannot Process"),
        RuleText(Refusal, DriveLetter, Format, locale)
            + QStringLiteral("\n\nNothing was written to drive %1").arg(DriveName(DriveLetter)) + u'.'};
}

QString FormatConfirmationText(
    const TDriveInfo& Drive, const QList<const TDriveInfo*>& Listed, const QLocale& locale)
{
    QString text = QStringLiteral(
        "%1 will be formatted and all partitions in the drive will be deleted. Are you sure to continue?")
                       .arg(GetDeviceDescription(Drive, locale));
    const QString name = platform::Trim(Drive.DiskVendor + u' ' + Drive.DiskModel);
    const QString size = GigabyteText(Drive.DiskSize, locale) + QStringLiteral(" GB");
    // A hard disk on USB often holds a user's data: it is named first.
    if (Drive.DiskIsFixed)
        text = QStringLiteral("This is a USB hard disk or SSD, not a stick: %1.\n\n")
                   .arg(name.isEmpty() ? size : name + QStringLiteral(", ") + size)
            + text;
    QStringList disk;
    if (!name.isEmpty())
        disk << name;
    if (!Drive.DiskDevice.isEmpty())
        disk << Drive.DiskDevice;
    disk << size;
    QStringList volumes;
    for (const TDriveInfo* volume : Listed)
        if (volume->DeviceNumber == Drive.DeviceNumber)
            volumes << QStringLiteral("%1 (%2)").arg(volume->DriveLabel, DriveName(volume->DriveLetter));
    text += QStringLiteral("\n\nDisk: ") + disk.join(QStringLiteral(", "));
    if (!volumes.isEmpty())
        text += QStringLiteral("\nVolumes that will be lost: ") + volumes.join(QStringLiteral(", "));
    return text;
}

QString WimSetConfirmationText(const QStringList& WimSets)
{
    QStringList lines;
    for (const QString& wim : WimSets)
        lines << QStringLiteral("%1 will be written as a set of parts (%2, %3, ...), which Windows Setup "
                                "reads in its place, as FAT32 cannot hold a file of its size.")
                     .arg(wim, WimPartPath(wim, 1), WimPartPath(wim, 2));
    return lines.isEmpty() ? QString() : QStringLiteral("\n\n") + lines.join(u'\n');
}
