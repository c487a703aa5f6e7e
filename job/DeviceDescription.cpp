/*
 * Builds the texts that show a drive and its sizes. Sizes are scaled by powers of 1024 and written
 * through one helper, so that they share the same number format; DeviceDescription joins label,
 * letter, disk number and size into one line.
 */
#include "job/DeviceDescription.h"

#include "platform/Text.h"

#include <cmath>

namespace {

// Bytes in unit, not rounded.
double InUnit(qint64 bytes, TSizeUnit unit)
{
    // Relies on the order of TSizeUnit, Bytes as 0 to TB as 4: GB is 3, so the value is scaled by
    // 2^-30.
    return std::ldexp(double(bytes), -10 * int(unit));
}

QString Fixed(double value, const QLocale& locale, int decimals)
{
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    return plain.toString(value, 'f', decimals);
}

} // namespace

QString GigabyteText(qint64 bytes, const QLocale& locale)
{
    return bytes < 0 ? QStringLiteral("?") : Fixed(InUnit(bytes, TSizeUnit::GB), locale, 2);
}

TSizeUnit SizeUnit(qint64 bytes, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    auto unit = TSizeUnit::Bytes;
    // Compares the rounded value, as it will be shown. At two decimals 1048575 bytes is 102399.9
    // hundredths of a KB, rounds to 102400 and moves on to MB; 1048570 bytes rounds to 102399 and
    // stays "1023.99 KB". TB is the last unit, so larger sizes just grow there.
    while (unit != TSizeUnit::TB && std::round(InUnit(bytes, unit) * scale) >= 1024 * scale)
        unit = TSizeUnit(int(unit) + 1);
    return unit;
}

QString SizeText(qint64 bytes, TSizeUnit unit, const QLocale& locale, int decimals)
{
    if (bytes < 0)
        return QStringLiteral("?");
    if (unit == TSizeUnit::Bytes)
        return Fixed(double(bytes), locale, 0)
            + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    static const char* const names[] = {"", "KB", "MB", "GB", "TB"};
    return Fixed(InUnit(bytes, unit), locale, decimals) + u' ' + QLatin1String(names[int(unit)]);
}

QString SizeText(qint64 bytes, const QLocale& locale, int decimals)
{
    return SizeText(bytes, SizeUnit(bytes, decimals), locale, decimals);
}

QString DeviceDescription(const QString& label, QChar letter, quint64 diskNumber, qint64 totalSpace,
    bool fixedDisk, const QLocale& locale)
{
    const QString shownLabel
        = platform::Trim(label).isEmpty() ? QStringLiteral("NO_LABEL") : platform::Trim(label);
    // All four values go into one arg call, which replaces the places together; with chained calls
    // a label holding "%2" would itself be filled in.
    return QStringLiteral("(%1) (%2:) [Disk %3] [%4 GB]")
               .arg(
                   shownLabel, QString(letter), QString::number(diskNumber), GigabyteText(totalSpace, locale))
        + (fixedDisk ? QStringLiteral(" [USB disk]") : QString());
}

QString GetDeviceDescription(const TDriveInfo& DriveInfo, const QLocale& locale)
{
    return DeviceDescription(DriveInfo.DriveLabel, DriveInfo.DriveLetter, DriveInfo.DeviceNumber,
        DriveInfo.TotalSpace, DriveInfo.DiskIsFixed, locale);
}
