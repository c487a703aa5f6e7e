#include "job/VolumeMount.h"

#include "job/FormatStep.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "platform/UDisks.h"

QStringList AssignScriptLines(quint64 DiskNumber, int PartitionNumber, QChar DriveLetter)
{
    const QString assign = AssignLetterLine(DriveLetter);
    QStringList lines {QStringLiteral("SELECT DISK %1").arg(DiskNumber)};
    if (PartitionNumber > 0)
        lines << QStringLiteral("SELECT PARTITION %1").arg(PartitionNumber);
    return lines << assign << QStringLiteral("EXIT");
}

platform::Volumes::Mounter UserVolumeMounter(
    const QString& PartitionCommand, const platform::Privileges& Privileges)
{
    using Owner = platform::Volumes::MountOwner;
    return [PartitionCommand, Privileges](
               const platform::UnmountedVolume& volume) -> platform::Volumes::Mounted {
        if (platform::UDisksRunning())
            return {platform::UDisksMount(volume.devicePath), Owner::UDisks};
        const ConsoleRun run
            = RunPartitionScript(AssignScriptLines(volume.diskNumber, volume.partitionNumber, volume.letter),
                "successfully assigned", {}, PartitionCommand, Privileges);
        if (!run.Succeeded)
            throw platform::Error(platform::WithReason(
                QStringLiteral("%1 cannot be mounted at %2:").arg(volume.devicePath, volume.letterFolder),
                run.Message));
        return {volume.letterFolder, Owner::PartitionCommand};
    };
}
