#pragma once

#include "Script.h"
#include "SystemTables.h"
#include "platform/Error.h"
#include "platform/MountOptions.h"
#include "platform/MountTable.h"
#include "platform/SystemRoots.h"
#include "platform/UniqueFd.h"

#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace diskpart {

// Partition `number` of a disk as the kernel lists it.
struct Partition {
    int number = 0;
    QString name;
    DeviceNumber device;
    QString sysPath; // its folder under the sysfs root
};

// The partitions of the disk `diskName` under a sysfs root that have a
// device number, by number (platform::DiskPartitions).
QList<Partition> PartitionsOf(const QString& sysRoot, const QString& diskName);

// The disks beneath the block device `device`: the disk itself for a
// partition's number, and, through device-mapper and md slaves and loop
// backing files, every disk it is built on. Names as in /sys/block.
QSet<QString> DisksBeneath(const QString& sysRoot, DeviceNumber device);

// Carries out the commands of a script on the running system, one by one,
// telling each outcome through `say`. A command that fails throws
// platform::Error; RunScript then goes on at the next block. ASSIGN mounts for `caller`
// (the user pkexec ran the command for) when one is given. The system is
// read under `roots` (sysfs, device nodes, the mount and swap tables, the
// letters' folder), as the volume layer reads it.
//
// Run for a caller that is not root, the session is the guard of what the
// authorisation covers: it touches only disks on the USB bus that hold no
// mount but a drive letter's (<mnt>/<x>) or a desktop automounter's (below
// /media or /run/media), and releases only letters of USB volumes. Root
// keeps the wider rules (any disk that does not hold the running system).
class Session {
public:
    explicit Session(std::function<void(const QString&)> say, std::optional<platform::UserIds> caller = {},
        platform::SystemRoots roots = {})
        : m_say(std::move(say))
        , m_caller(caller)
        , m_guarded(caller && caller->uid != 0)
        , m_roots(std::move(roots))
    {
    }
    // Runs a script block by block (ScriptBlocks), each checked before any
    // of it runs, telling every outcome and every failure ("DiskPart has
    // encountered an error: <why>"). A failure, or the block's refusal,
    // ends only its block; the selected disk is let go at each block's end.
    // In a script that selects several disks, each block starts with its
    // heading (BlockHeading). The exit status: 0, else the first failure's,
    // CapacityError::ExitStatus for a capacity finding and 1 for any other;
    // a script that selects a disk twice runs not at all.
    int RunScript(const std::vector<Command>& commands);
    // Refuses a block before any of it runs: a disk it selects that does
    // not exist or that the caller may not change, and a letter it releases
    // that the caller may not release.
    void Check(std::span<const Command> block) const;
    // False after EXIT: the rest of the script is not run.
    bool Run(const Command& command);

private:
    void SelectDisk(quint64 sequence);
    // No disk selected any more; its lock goes, so that udev sees what the
    // block made of it while later blocks run.
    void Deselect();
    // Refuses a disk of the running system or one held by another device,
    // and releases every mount of the disk; the disk's devices. `step`
    // ("cleaned") ends the refusals' texts.
    QList<DeviceNumber> ReleaseDisk(const QString& step);
    void Clean();
    void CheckCapacity();
    void ConvertMbr();
    void CreatePrimary();
    void SelectPartition(int number);
    void Active();
    void Format(const std::optional<QString>& label);
    void Assign(QChar letter);
    void Remove(QChar letter);
    void HandOver();

    QString DevNode(const QString& name) const;
    QString DiskNode() const;
    QString PartitionNode() const;
    QString LetterMountPoint(QChar letter) const;
    QList<platform::MountEntry> Mounts() const;
    QList<DeviceNumber> SystemDevices() const;
    // The text of `error` from releasing `devices` (unmounting them at
    // `mountPoint`, or opening them for themselves alone); when they are
    // busy, with what holds them.
    QString ReleaseError(int error, const QList<DeviceNumber>& devices, const QString& mountPoint) const;
    // The kernel name of disk `sequence`; throws when there is none.
    QString FindDisk(quint64 sequence) const;
    // Throws when the caller may not change the disk `name`.
    void RequireAllowedDisk(quint64 sequence, const QString& name) const;
    // The mount a letter shows (the one on top), if any.
    std::optional<platform::MountEntry> LetterMount(QChar letter) const;
    // Whether `mount` is of a block device that no longer exists (a pulled stick).
    bool DeviceGone(const platform::MountEntry& mount) const;
    // The device of `mount`; throws when the caller may not release it.
    // Nothing when the block device is gone (a pulled stick): there is
    // nothing left to protect, whoever asks.
    std::optional<DeviceNumber> RequireAllowedRelease(const platform::MountEntry& mount) const;
    // The device nodes of the selected disk's partitions `numbers`, in that
    // order, once the kernel lists them and udev has made their nodes; throws
    // when one is missing after NodeWaitMilliseconds.
    QStringList WaitForPartitionNodes(const QList<int>& numbers) const;
    // The selected disk, still there and still one the caller may change.
    void RequireDisk() const;
    void RequirePartition() const;

    std::function<void(const QString&)> m_say;
    std::optional<platform::UserIds> m_caller;
    bool m_guarded;
    platform::SystemRoots m_roots;
    QString m_disk;
    quint64 m_sequence = 0;
    // The selected disk's lock against udev and other tools while its
    // block changes it.
    platform::UniqueFd m_lock;
    int m_partition = 0;
};

// True when a user's disk may hold a mount at `mountPoint`: a drive letter's
// folder (<mnt>/<x>, x from c to z) or a folder below /media or /run/media,
// where desktops mount removable drives.
bool IsUserMountPoint(const QString& mountPoint, const QString& letterFolder);

// A disk that does not hold what it reports: the command ends with its own
// exit status, so that the program tells the finding apart.
class CapacityError : public platform::Error {
public:
    using platform::Error::Error;
    static constexpr int ExitStatus = 3;
};

} // namespace diskpart
