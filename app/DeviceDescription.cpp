/*
 * Builds the one-line text for a drive from its label, letter, disk number and size.
 */
#include "app/DeviceDescription.h"

#include "platform/Text.h"

QString DeviceDescription(
    const QString& label, QChar letter, quint64 diskNumber, qint64 totalSpace, const QLocale& locale)
{
    const QString shownLabel
        = platform::Trim(label).isEmpty() ? QStringLiteral("NO_LABEL") : platform::Trim(label);
    QString size = QStringLiteral("?");
    if (totalSpace >= 0) {
        QLocale plain = locale;
        plain.setNumberOptions(QLocale::OmitGroupSeparator);
        // 8000000000 bytes divided by 1024^3 gives 7.45; a negative size keeps the question mark.
        size = plain.toString(double(totalSpace) / 1073741824.0, 'f', 2);
    }
    // One arg call fills all four places in a single pass, so a label that holds "%2" is shown as
    // it is.
    return QStringLiteral("(%1) (%2:) [Disk %3] [%4 GB]")
        .arg(shownLabel, QString(letter), QString::number(diskNumber), size);
}

QString GetDeviceDescription(const TDriveInfo& DriveInfo, const QLocale& locale)
{
    return DeviceDescription(
        DriveInfo.DriveLabel, DriveInfo.DriveLetter, DriveInfo.DeviceNumber, DriveInfo.TotalSpace, locale);
}
