#pragma once

#include "drive/uDrive.h"

#include <QChar>
#include <QLocale>
#include <QString>

// Bytes in units of 2^30 with two decimals, the locale's decimal separator
// and no thousands separator; "?" for a negative (unknown) size.
QString GigabyteText(qint64 bytes, const QLocale& locale = QLocale::system());

// The units the program writes sizes in: bytes, then KB, MB, GB and TB, each
// 1024 of the one before, so that its GB is the device list's.
enum class TSizeUnit { Bytes, KB, MB, GB, TB };

// The unit SizeText picks for bytes: the largest, up to TB, in which the size
// reads 1 or more at the given decimals (1023.999 KB at two decimals reads
// 1.00 MB, not 1024.00 KB).
TSizeUnit SizeUnit(qint64 bytes, int decimals = 2);

// Bytes in unit, "2.44 GB": the given decimals, the locale's decimal
// separator and no thousands separator, as GigabyteText; in bytes a whole
// number, "512 bytes", "1 byte"; "?" for a negative (unknown) size.
QString SizeText(qint64 bytes, TSizeUnit unit, const QLocale& locale, int decimals = 2);

// Bytes in the unit SizeUnit picks.
QString SizeText(qint64 bytes, const QLocale& locale, int decimals = 2);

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
