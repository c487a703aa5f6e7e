#pragma once

#include "copy/JobCheck.h"
#include "drive/uDrive.h"
#include "job/JobPhase.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

// The texts the Process job shows around its check: the box that refuses a
// job, and the confirmation before a format.

// "F:" for F.
QString DriveName(QChar letter);

// The text of the "ISO File Not Found" box for the image's path as given.
QString ISOFileNotFoundText(const QString& ISOFile);

// Lines indented under a heading: the first Shown of them, then "and N more".
QString ItemLines(const QStringList& Lines, qsizetype Shown = 5);

// The message box of a refused job. Format tells a room refusal whether the
// volume is the one the format would make.
struct TRefusalBox {
    QString Caption;
    QString Text;
};
TRefusalBox RefusalBox(
    const TJobRefusal& Refusal, QChar DriveLetter, bool Format, const QLocale& locale = QLocale::system());

// The confirmation before a format: the question with the entry's text, and
// beneath it the disk as the system knows it (vendor and model, device node,
// size) and the listed volumes on it that will be lost (label and letter),
// so that two sticks of one label cannot be taken for each other. For a USB
// hard disk or SSD it opens with a line naming it as such. Several drives
// get one question and such lines under each drive's entry.
QString FormatConfirmationText(const QList<TDriveInfo>& Drives, const QList<TDriveInfo>& Listed,
    const QLocale& locale = QLocale::system());

// The status of a job of several drives in Phase, whose steps each drive's
// own texts tell: "Copying ISO content to 3 drives...", empty for the check.
QString DrivesPhaseText(TJobPhase Phase, qsizetype Drives);

// The outcome of a job of several drives: "2 of 3 drives are ready."
QString DrivesReadyText(qsizetype Ready, qsizetype Drives);

// The box that refuses to format two volumes of one disk in one job.
TRefusalBox SameDiskBox(QChar First, QChar Second);

// The notice shown before the confirmation of a job that writes a disk
// image (see copy/ImageKind.h) to the drives of DriveLetters (one or more):
// the image goes to the whole of each drive, and neither the label nor the
// format and copy boxes apply.
QString DiskImageNoticeText(const QList<QChar>& DriveLetters);

// The paragraph the confirmation ends with, telling that each of WimSets
// (WIMs inside the image) will be written as a set of parts; empty when none.
QString WimSetConfirmationText(const QStringList& WimSets);
