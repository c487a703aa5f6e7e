#include "job/MountRelease.h"

#include "job/FormatStep.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "platform/UDisks.h"
#include "platform/Volumes.h"

void ReleaseJobMount(platform::Volumes& Volumes, QChar DriveLetter, const QString& PartitionCommand,
    const platform::Privileges& Privileges, const std::function<void()>& ProcessMessages)
{
    using Owner = platform::Volumes::MountOwner;
    switch (Volumes.OwnerOfMount(DriveLetter)) {
    case Owner::None:
        return;
    case Owner::PartitionCommand:
        if (const ConsoleRun run = RunPartitionScript(
                {QStringLiteral("REMOVE LETTER=%1").arg(DriveLetter), QStringLiteral("EXIT")},
                "successfully removed", ProcessMessages, PartitionCommand, Privileges);
            !run.Succeeded)
            throw platform::Error(platform::WithReason(
                QStringLiteral("The partitioning command could not release drive %1:.").arg(DriveLetter),
                run.Message));
        break;
    case Owner::UDisks:
        platform::UDisksUnmount(Volumes.DevicePath(DriveLetter));
        break;
    case Owner::Process:
        break;
    }
    Volumes.ReleaseMount(DriveLetter);
}
