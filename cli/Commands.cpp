/*
 * Answers the list and check commands, and does the groundwork that check and write share. A
 * request's letters are matched against one snapshot of the USB drives, which yields the drives to
 * work on or a sentence that refuses the request. RunCheck then takes those drives one after
 * another, so a refusal of one does not keep the others from being checked. Results go to the
 * device passed in, and the two Run functions return the exit status.
 */
#include "cli/Commands.h"

#include "copy/ImageKind.h"
#include "copy/JobCheck.h"
#include "job/DeviceDescription.h"
#include "job/FormatStep.h"
#include "job/JobTexts.h"
#include "job/MountRelease.h"
#include "job/VolumeMount.h"

#include <QFileInfo>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace {

void WriteLine(QIODevice& Out, const QString& Text)
{
    Out.write((Text + u'\n').toUtf8());
}

// The keys are what a script reads from list --json, so a renamed key breaks its readers.
QJsonObject DriveRecord(const TDriveInfo& Drive)
{
    return {
        {QStringLiteral("drive"), DriveName(Drive.DriveLetter)},
        {QStringLiteral("entry"), GetDeviceDescription(Drive)},
        {QStringLiteral("label"), Drive.DriveLabel},
        {QStringLiteral("fileSystem"), Drive.DriveFileSystem},
        {QStringLiteral("volumeSize"), Drive.TotalSpace},
        {QStringLiteral("freeSpace"), Drive.FreeSpace},
        {QStringLiteral("disk"), qint64(Drive.DeviceNumber)},
        {QStringLiteral("partition"), Drive.PartitionNumber},
        {QStringLiteral("node"), Drive.DiskDevice},
        {QStringLiteral("vendor"), Drive.DiskVendor},
        {QStringLiteral("model"), Drive.DiskModel},
        {QStringLiteral("serial"), Drive.SerialNumber},
        {QStringLiteral("diskSize"), Drive.DiskSize},
        {QStringLiteral("usbDisk"), Drive.DiskIsFixed},
    };
}

} // namespace

// Without a default case a compiler can warn when TJobResult gains a value that has no status
// here.
int ExitStatusOf(TJobResult Result)
{
    switch (Result) {
    case TJobResult::Succeeded:
        return CliExit::Ready;
    case TJobResult::Refused:
        return CliExit::Refused;
    case TJobResult::Declined:
    case TJobResult::Cancelled:
        return CliExit::Cancelled;
    case TJobResult::Failed:
    case TJobResult::Removed:
        return CliExit::Failed;
    }
    // Reached only by a value outside the enumeration, which must not pass for success.
    return CliExit::Failed;
}

// All or nothing: the first letter that cannot be had ends the search with its refusal, and the
// drives found before it are dropped. For F and G with only F listed, the answer is the text about
// G. A request with neither letters nor AllDrives gives an empty list, not a refusal.
std::variant<TCliDrives, QString> ResolveDrives(
    const TCliRequest& Request, const QList<TDriveInfo>& Listed, platform::Volumes& Volumes)
{
    TCliDrives drives {{}, Listed};
    if (Request.AllDrives) {
        if (Listed.isEmpty())
            return QStringLiteral("No USB devices found!");
        drives.Drives = Listed;
        return drives;
    }
    for (QChar letter : Request.Drives) {
        const auto listed = std::find_if(Listed.begin(), Listed.end(),
            [letter](const TDriveInfo& drive) { return drive.DriveLetter == letter; });
        if (listed != Listed.end()) {
            drives.Drives << *listed;
            continue;
        }
        // The letter is not in the snapshot. GetDriveInfo only decides which of the two refusals
        // fits; what it fills in is not used.
        TDriveInfo other;
        if (GetDriveInfo(Volumes, letter, other))
            return QStringLiteral("Drive %1: is not a USB drive; only drives on the USB bus are written.")
                .arg(letter);
        return QStringLiteral("No drive has the letter %1:. \"stickwright-cli list\" shows the USB drives.")
            .arg(letter);
    }
    return drives;
}

QString ImageFileRefusal(const QString& ISOFile)
{
    const QFileInfo file(ISOFile);
    // Asked first because isFile is false for a folder too, which would then be reported as not
    // found.
    if (file.isDir())
        return QStringLiteral("\"%1\" is a folder, not an ISO file.").arg(ISOFile);
    if (!file.isFile())
        return ISOFileNotFoundText(ISOFile);
    return {};
}

int RunList(const TCliRequest& Request, const QList<TDriveInfo>& Listed, QIODevice& Out)
{
    // Without drives this still writes a valid document, an empty array, and the status stays 0.
    if (Request.Json) {
        QJsonArray records;
        for (const TDriveInfo& drive : Listed)
            records << DriveRecord(drive);
        Out.write(QJsonDocument(records).toJson(QJsonDocument::Indented));
        return CliExit::Ready;
    }
    for (const TDriveInfo& drive : Listed)
        WriteLine(Out, GetDeviceDescription(drive));
    // A reader of the terminal is told; a script reads an empty list.
    if (Listed.isEmpty())
        std::fputs("No USB devices found!\n", stderr);
    return CliExit::Ready;
}

// Text goes out as each drive is done, the JSON only after the last one, since it must be a single
// document. One refusal decides the status: with F refused and G passing, two results are written
// and the status is 3.
int RunCheck(const TCliRequest& Request, const TCliDrives& Drives, const TProcessServices& Services,
    const QString& ProgramFolder, QIODevice& Out)
{
    const QString label = Request.Label.value_or(QString());
    // What counts is the label after SafeVolumeLabel: one reduced to nothing is treated as if none
    // were given.
    const TJobRequest job {
        Request.ISOFile, Request.Format, true, !SafeVolumeLabel(label).isEmpty(), ProgramFolder};
    QJsonArray results;
    int status = CliExit::Ready;
    for (const TDriveInfo& drive : Drives.Drives) {
        const platform::VolumeId volume = VolumeOf(drive);
        // Fresh for each drive, so that what CheckJob fills in for one cannot show up in the next
        // one's result.
        QStringList wimSets;
        TImageKind kind = TImageKind::Udf;
        const std::optional<TJobRefusal> refusal = CheckJob(
            Services.ArchiveLibrary, Services.Volumes, drive, job,
            [&] {
                return MountForJob(Services.Volumes, Services.Mounts, volume, Services.PartitionCommand,
                    Services.Privileges);
            },
            &wimSets, &kind);
        // Comes after a refusal as well as a pass, so that a mount made for the check does not
        // outlast it.
        ReleaseJobMount(
            Services.Volumes, Services.Mounts, volume, Services.PartitionCommand, Services.Privileges);

        QJsonObject result {
            {QStringLiteral("drive"), DriveName(drive.DriveLetter)}, {QStringLiteral("passed"), !refusal}};
        if (refusal) {
            status = CliExit::Refused;
            const TRefusalBox box = RefusalBox(*refusal, drive.DriveLetter, Request.Format);
            result.insert(QStringLiteral("caption"), box.Caption);
            result.insert(QStringLiteral("text"), box.Text);
            if (!Request.Json)
                WriteLine(Out, box.Text);
        } else {
            const bool diskImage = kind == TImageKind::DiskImage;
            result.insert(QStringLiteral("wimSets"), QJsonArray::fromStringList(wimSets));
            result.insert(QStringLiteral("diskImage"), diskImage);
            if (!Request.Json)
                WriteLine(Out,
                    QStringLiteral("Drive %1: passes the check; nothing was written.").arg(drive.DriveLetter)
                        + (diskImage ? u' ' + DiskImageNoticeText({drive.DriveLetter})
                                     : WimSetConfirmationText(wimSets)));
        }
        results << result;
    }
    if (Request.Json)
        Out.write(QJsonDocument(results).toJson(QJsonDocument::Indented));
    return status;
}
