#pragma once

#include "platform/MountOptions.h"
#include "platform/SystemRoots.h"
#include "platform/Volumes.h"

#include <QChar>
#include <QList>
#include <QMutex>
#include <QString>
#include <optional>

// The mounts this program made for its jobs, and who made each. A stick can
// be pulled only once they are gone, so each is released when its job ends
// and once more at close (app/MountRelease), the way it was made; a mount the
// program did not make (the desktop's) is never recorded and stays. The
// process's own mounts are made by MountVolume and released by UnmountVolume
// (MountOptions.h).
namespace platform {

// Who made a mount, and so who releases it.
enum class MountOwner {
    None, // not mounted by this program (the desktop's, or no mount at all)
    Process, // mounted by this process (MountVolume); released by UnmountVolume
    PartitionCommand, // mounted by the partitioning command ("ASSIGN LETTER"); released by it
    UDisks, // mounted through UDisks2; released through it
};

// One mount the program made.
struct OwnMount {
    VolumeId volume;
    QChar letter; // the volume's letter when it was mounted, which it keeps once released
    QString name; // the volume's kernel name
    QString mountPoint;
    MountOwner owner = MountOwner::None;
    bool madeFolder = false; // the mount point's folder was made for the mount
};

// The record of those mounts. A record lives until it is forgotten or its
// mount is gone from the mount table (released by someone else: a desktop's
// eject, a pulled stick). Thread-safe: the job's thread and the window's both
// use it.
class JobMounts {
public:
    explicit JobMounts(SystemRoots roots = {});

    // The process's own record over the real system.
    static JobMounts& System();

    // Records a mount; replaces any record of the same volume.
    void Record(const OwnMount& mount);
    // Who made the mount of `volume` that is still in place; a record whose
    // mount is gone (released by someone else) is dropped.
    MountOwner OwnerOf(const VolumeId& volume);
    // The record of `volume`, if its mount is still in place.
    std::optional<OwnMount> Find(const VolumeId& volume);
    // The records whose mount is still in place, in letter order.
    QList<OwnMount> StillMounted();
    void Forget(const VolumeId& volume);

private:
    // Drops the records whose mount is gone. A mount table that cannot be
    // read drops none: releasing a mount is then tried, and says why it fails.
    void DropGoneLocked();

    SystemRoots roots_;
    QMutex mutex_;
    QList<OwnMount> mounts_;
};

} // namespace platform
