#include "job/DeviceDescription.h"

#include "platform/Text.h"

QString GigabyteText(qint64 bytes, const QLocale& locale)
{
    if (bytes < 0)
        return QStringLiteral("?");
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    return plain.toString(double(bytes) / 1073741824.0, 'f', 2);
}

QString DeviceDescription(const QString& label, QChar letter, quint64 diskNumber, qint64 totalSpace,
    bool fixedDisk, const QLocale& locale)
{
    const QString shownLabel
        = platform::Trim(label).isEmpty() ? QStringLiteral("NO_LABEL") : platform::Trim(label);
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
