#pragma once

#include "drive/uDrive.h"

#include <QChar>
#include <QLocale>
#include <QString>

// Bytes in units of 2^30 with two decimals, the locale's decimal separator
// and no thousands separator; "?" for a negative (unknown) size.
QString GigabyteText(qint64 bytes, const QLocale& locale = QLocale::system());

// The one-line text of a drive, "(LABEL) (F:) [Disk 2] [7.45 GB]": the trimmed
// label or NO_LABEL, the letter, the disk number, and the volume's size in
// units of 2^30 bytes with two decimals and the locale's decimal separator. A
// size that could not be read (negative) shows as "[? GB]". A volume of a USB
// hard disk or SSD (fixedDisk) ends with " [USB disk]", so that it is not
// taken for a stick.
QString DeviceDescription(const QString& label, QChar letter, quint64 diskNumber, qint64 totalSpace,
    bool fixedDisk = false, const QLocale& locale = QLocale::system());

// The entry text of a probed drive.
QString GetDeviceDescription(const TDriveInfo& DriveInfo, const QLocale& locale = QLocale::system());
