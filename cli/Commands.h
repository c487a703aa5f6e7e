#pragma once

#include "cli/Arguments.h"
#include "drive/uDrive.h"
#include "job/ProcessJob.h"

#include <QList>
#include <QString>
#include <variant>

class QIODevice;

namespace platform {
class MemoryLibrary;
class Volumes;
} // namespace platform

// The exit statuses of stickwright-cli.
namespace CliExit {
constexpr int Ready = 0; // every drive holds what was asked
constexpr int Failed = 1; // a drive failed, or was removed
constexpr int Usage = 2; // the command line is wrong, or nothing can ask the confirmation
constexpr int Refused = 3; // the check refused the job: nothing was written
constexpr int Cancelled = 4; // stopped by a signal, or the confirmation was answered no
} // namespace CliExit

int ExitStatusOf(TJobResult Result);

// The drives a request names, among the USB drives Listed now.
struct TCliDrives {
    QList<TDriveInfo> Drives; // in the request's order
    QList<TDriveInfo> Listed;
};
// Or why they cannot be had: a letter that names no drive, or a drive that is
// not on the USB bus (refused, as the system says so, not the line).
std::variant<TCliDrives, QString> ResolveDrives(
    const TCliRequest& Request, const QList<TDriveInfo>& Listed, platform::Volumes& Volumes);

// Why ISOFile cannot be the job's image before the archive library looks at
// it (none, a folder); empty when it is a file.
QString ImageFileRefusal(const QString& ISOFile);

// list: the USB drives, one entry per line as the window lists them, or a
// JSON array of their records.
int RunList(const TCliRequest& Request, const QList<TDriveInfo>& Listed, QIODevice& Out);

// check: the check before the wipe of every drive, nothing written (a volume
// mounted to learn its room is released again).
int RunCheck(const TCliRequest& Request, const TCliDrives& Drives, const TProcessServices& Services,
    const QString& ProgramFolder, QIODevice& Out);
