/*
 * Keeps a mutex-guarded list of mounts, at most one record per volume. Lookups first compare the
 * list with the current mount table, so a record whose mount point has vanished is dropped at the
 * next lookup, not at the unmount.
 */
#include "platform/JobMounts.h"

#include "platform/MountTable.h"

#include <QFile>
#include <QSet>
#include <algorithm>

namespace platform {

JobMounts::JobMounts(SystemRoots roots)
    : roots_(std::move(roots))
{
}

JobMounts& JobMounts::System()
{
    static JobMounts system;
    return system;
}

// The caller holds mutex_, since this changes mounts_.
void JobMounts::DropGoneLocked()
{
    QFile table(roots_.mountInfo);
    if (!table.open(QIODevice::ReadOnly))
        return;
    QSet<QString> mountPoints;
    for (const MountEntry& entry : ParseMountInfo(table.readAll()))
        mountPoints.insert(entry.mountPoint);
    mounts_.removeIf([&](const OwnMount& mount) { return !mountPoints.contains(mount.mountPoint); });
}

void JobMounts::Record(const OwnMount& mount)
{
    QMutexLocker lock(&mutex_);
    mounts_.removeIf([&](const OwnMount& recorded) { return recorded.volume == mount.volume; });
    mounts_.append(mount);
}

MountOwner JobMounts::OwnerOf(const VolumeId& volume)
{
    // Find locks mutex_ itself; the mutex is not recursive, so it must not be held here.
    const std::optional<OwnMount> mount = Find(volume);
    return mount ? mount->owner : MountOwner::None;
}

std::optional<OwnMount> JobMounts::Find(const VolumeId& volume)
{
    QMutexLocker lock(&mutex_);
    DropGoneLocked();
    for (const OwnMount& mount : std::as_const(mounts_))
        if (mount.volume == volume)
            return mount;
    return std::nullopt;
}

QList<OwnMount> JobMounts::StillMounted()
{
    QMutexLocker lock(&mutex_);
    DropGoneLocked();
    QList<OwnMount> mounts = mounts_;
    // Sorts the copy, so mounts_ keeps its recording order, which also decides between equal
    // letters.
    std::stable_sort(mounts.begin(), mounts.end(),
        [](const OwnMount& a, const OwnMount& b) { return a.letter < b.letter; });
    return mounts;
}

void JobMounts::Forget(const VolumeId& volume)
{
    QMutexLocker lock(&mutex_);
    mounts_.removeIf([&](const OwnMount& mount) { return mount.volume == volume; });
}

} // namespace platform
