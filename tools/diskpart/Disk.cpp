/*
 * Executes disk commands block by block. RunScript has ScriptBlocks split the script, runs Check
 * over a block before its first command, then passes the commands to Run, which calls the method
 * for each kind. SelectDisk sets the name, sequence number and lock that later steps share, and
 * RequireDisk compares them with the system again before a step acts on the disk. Steps that
 * overwrite the disk or give it away first unmount it through ReleaseDisk; new tables go through
 * libfdisk and then SyncKernelPartitions. Failures are thrown as platform::Error and end the
 * block, not the script.
 */
#include "Disk.h"

#include "Boot.h"
#include "Capacity.h"
#include "Holders.h"
#include "Programs.h"
#include "platform/ChildProcess.h"
#include "platform/DescriptorPassing.h"
#include "platform/Error.h"
#include "platform/FileSystemProbe.h"
#include "platform/MountTable.h"
#include "platform/SysfsBlock.h"
#include "platform/Text.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libfdisk/libfdisk.h>
#include <linux/blkpg.h>
#include <linux/fs.h>
#include <memory>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace diskpart {
using platform::SystemErrorText;

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr int NodeWaitMilliseconds = 10000;
constexpr int LockWaitMilliseconds = 10000;
constexpr int FormatTimeoutMilliseconds = 30 * 60 * 1000;

[[noreturn]] void Fail(const QString& message)
{
    throw platform::Error(message);
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

std::optional<DeviceNumber> DeviceNumberOf(const QString& sysPath)
{
    return ParseDeviceNumber(platform::BlockDevice(sysPath).toLatin1());
}

struct ContextDeleter {
    void operator()(fdisk_context* context) const { fdisk_unref_context(context); }
};
// fdisk_get_partition and fdisk_new_partition hand out a reference, which this gives back.
struct PartitionDeleter {
    void operator()(fdisk_partition* partition) const { fdisk_unref_partition(partition); }
};
using FdiskContext = std::unique_ptr<fdisk_context, ContextDeleter>;
using FdiskPartition = std::unique_ptr<fdisk_partition, PartitionDeleter>;

// `reason` tells why the open failed from its errno.
platform::UniqueFd OpenDevice(
    const QString& node, int flags, const std::function<QString(int)>& reason = SystemErrorText)
{
    // O_CLOEXEC keeps the descriptor out of programs started later, such as mkfs.fat, where it
    // would hold the device open.
    platform::UniqueFd fd(open(QFile::encodeName(node).constData(), flags | O_CLOEXEC));
    if (!fd.valid())
        Fail(QStringLiteral("Cannot open %1: %2").arg(node, reason(errno)));
    return fd;
}

// Everything written to the device reaches it (its cache flushed too)
// before the command reports the step done: a stick pulled or a system
// stopped right after keeps what the command said it wrote.
void Flush(int fd, const QString& node)
{
    if (fsync(fd) != 0)
        Fail(QStringLiteral("Cannot write to %1: %2").arg(node, SystemErrorText(errno)));
}

// The whole disk locked the way udev expects of a program that changes it
// (BSD lock, exclusive): udev then leaves the disk and its partitions alone,
// neither probing them (which keeps them open, so that the kernel refuses to
// re-read the table) nor announcing half-made states, until the lock goes.
platform::UniqueFd LockDisk(const QString& node)
{
    // The lock belongs to this open file and lasts until its descriptor is closed, so the caller
    // has to keep the returned value. Opening for reading is enough for flock.
    platform::UniqueFd fd = OpenDevice(node, O_RDONLY | O_NONBLOCK);
    // udev takes a shared lock for a moment while it probes.
    const QDeadlineTimer deadline(LockWaitMilliseconds);
    // LOCK_NB with a pause of 20 ms takes the place of a blocking call, so that the wait can end
    // after LockWaitMilliseconds. An interruption by a signal is tried again like a lock held
    // elsewhere; other errors fail at once.
    while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired())
            Fail(QStringLiteral("Cannot lock %1 against other programs: %2")
                     .arg(node, SystemErrorText(errno)));
        QThread::msleep(20);
    }
    return fd;
}

// libfdisk on an open device; the descriptor stays the caller's.
FdiskContext AssignFdisk(int fd, const QString& node)
{
    // The context uses the caller's descriptor without owning it, so callers declare the
    // descriptor first: it is then closed after the context is gone.
    FdiskContext context(fdisk_new_context());
    if (!context)
        Fail(QStringLiteral("Cannot read the partition table of %1: out of memory").arg(node));
    // libfdisk returns a negative errno, hence the minus in the message. The last argument is its
    // read-only switch; 0 allows the table to be written later.
    const int result = fdisk_assign_device_by_fd(context.get(), fd, QFile::encodeName(node).constData(), 0);
    if (result != 0)
        Fail(QStringLiteral("Cannot read the partition table of %1: %2").arg(node, SystemErrorText(-result)));
    return context;
}

void WriteTable(fdisk_context* context, const QString& node)
{
    const int result = fdisk_write_disklabel(context);
    if (result != 0)
        Fail(
            QStringLiteral("Cannot write the partition table of %1: %2").arg(node, SystemErrorText(-result)));
    Flush(fdisk_get_devfd(context), node);
}

// One partition as a table gives it, in bytes.
struct TableEntry {
    // Counted from 1 as the kernel does, while libfdisk's slots start at 0.
    int number = 0;
    qint64 start = 0;
    qint64 length = 0;
};

bool Blkpg(int fd, int operation, const TableEntry& entry)
{
    blkpg_partition partition {};
    // BLKPG takes bytes, as TableEntry holds them, not sectors. On failure errno is left for the
    // caller's message.
    partition.start = entry.start;
    partition.length = entry.length;
    partition.pno = entry.number;
    blkpg_ioctl_arg argument {};
    argument.op = operation;
    argument.datalen = sizeof partition;
    argument.data = &partition;
    return ioctl(fd, BLKPG, &argument) == 0;
}

// The kernel's own reading of the table on the device; a kernel without the
// table's format (EINVAL) keeps its partitions as they are.
void RereadTable(int fd, const QString& node)
{
    // What was written must be on the device before the kernel reads the table from it.
    Flush(fd, node);
    if (ioctl(fd, BLKRRPART) != 0 && errno != EINVAL)
        Fail(QStringLiteral("The kernel cannot re-read the partition table of %1: %2")
                 .arg(node, SystemErrorText(errno)));
}

// Makes the kernel's partitions of the disk those of `table`. The kernel is
// asked to re-read the table first; where it cannot parse it (a kernel
// without that partition format), the differences are told one by one.
void SyncKernelPartitions(int fd, const QString& node, const QString& sysRoot, const QString& diskName,
    const QList<TableEntry>& table)
{
    RereadTable(fd, node);
    for (const platform::BlockPartition& present : platform::DiskPartitions(sysRoot, diskName)) {
        // Kept means the same number, start and length. A partition that merely grew, say number 1
        // from 4 to 8 GiB, is dropped here and added again below. With an empty table nothing
        // matches, so whatever the kernel still lists is dropped.
        const TableEntry kernel {present.number, present.start, present.size};
        const bool kept = std::any_of(table.begin(), table.end(), [&](const TableEntry& entry) {
            return entry.number == kernel.number && entry.start == kernel.start
                && entry.length == kernel.length;
        });
        if (!kept && !Blkpg(fd, BLKPG_DEL_PARTITION, kernel))
            Fail(QStringLiteral("The kernel cannot drop partition %1 of %2: %3")
                     .arg(present.number)
                     .arg(node, SystemErrorText(errno)));
    }
    // Read again after the drops, else a number just dropped would still look known. The number
    // alone is enough now, because what is left matched in full.
    const QList<platform::BlockPartition> present = platform::DiskPartitions(sysRoot, diskName);
    for (const TableEntry& entry : table) {
        const bool known = std::any_of(present.begin(), present.end(),
            [&](const platform::BlockPartition& partition) { return partition.number == entry.number; });
        if (!known && !Blkpg(fd, BLKPG_ADD_PARTITION, entry))
            Fail(QStringLiteral("The kernel cannot add partition %1 of %2: %3")
                     .arg(entry.number)
                     .arg(node, SystemErrorText(errno)));
    }
}

QList<TableEntry> TableOf(fdisk_context* context)
{
    QList<TableEntry> table;
    const qint64 sector = qint64(fdisk_get_sector_size(context));
    for (size_t slot = 0; slot < fdisk_get_npartitions(context); ++slot) {
        fdisk_partition* found = nullptr;
        if (!fdisk_is_partition_used(context, slot) || fdisk_get_partition(context, slot, &found) != 0
            || !found)
            continue;
        const FdiskPartition partition(found);
        // Slots become numbers and sectors become bytes: slot 0 at sector 2048 with 512-byte
        // sectors gives number 1 and start 1048576.
        table << TableEntry {int(slot) + 1, qint64(fdisk_partition_get_start(partition.get())) * sector,
            qint64(fdisk_partition_get_size(partition.get())) * sector};
    }
    return table;
}

void ZeroRange(int fd, qint64 offset, qint64 length, const QString& node)
{
    const QByteArray zeros(MiB, '\0');
    while (length > 0) {
        // Writes up to 1 MiB at a time. A short write moves the offset on by what was taken, and a
        // length of 0 writes nothing.
        const qint64 part = std::min<qint64>(length, zeros.size());
        const ssize_t written = pwrite(fd, zeros.constData(), size_t(part), offset);
        if (written <= 0)
            Fail(QStringLiteral("Cannot write zeros to %1: %2")
                     .arg(node, SystemErrorText(written < 0 ? errno : EIO)));
        offset += written;
        length -= written;
    }
}

// The first and the last MiB, where partition tables and file systems keep
// their signatures.
void ZeroEnds(int fd, qint64 size, const QString& node)
{
    const qint64 head = std::min<qint64>(size, MiB);
    ZeroRange(fd, 0, head, node);
    // The tail does not reach into the head: 1.5 MiB gives a head of 1 MiB and a tail of 0.5 MiB
    // at offset 1 MiB. At 1 MiB or less the tail is empty.
    const qint64 tail = std::min<qint64>(size - head, MiB);
    ZeroRange(fd, size - tail, tail, node);
}

// The caller of HAND OVER waits on the other end of its standard input, a
// Unix stream socket, for the disk's descriptor; refused before anything is
// released when it is anything else.
void RequireCallerSocket()
{
    struct stat input;
    int domain = 0;
    int type = 0;
    socklen_t size = sizeof domain;
    socklen_t typeSize = sizeof type;
    // fstat goes first, since the two options can be asked of a socket only. `domain` and `type`
    // are compared only after their own call has filled them.
    if (fstat(STDIN_FILENO, &input) != 0 || !S_ISSOCK(input.st_mode)
        || getsockopt(STDIN_FILENO, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX
        || getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_STREAM)
        Fail(QStringLiteral("HAND OVER sends the disk over its standard input, which must be a Unix stream "
                            "socket; the disk is left alone."));
}

// Until the caller shuts its end of the socket (or ends); what it sends
// meanwhile means nothing.
void WaitForCallerEnd(int socket)
{
    char buffer[256];
    for (;;) {
        // 0 is the end of the stream. Errors other than an interruption end the wait too, so a
        // broken socket cannot keep the disk locked forever.
        const ssize_t count = read(socket, buffer, sizeof buffer);
        if (count == 0 || (count < 0 && errno != EINTR))
            return;
    }
}

} // namespace

// With the folder /mnt, /mnt/e is accepted, but not /mnt/a, /mnt/E or /mnt/e/x. Below the two
// desktop folders a path of any depth counts, though not the folder itself.
bool IsUserMountPoint(const QString& mountPoint, const QString& letterFolder)
{
    const QString below = mountPoint.mid(letterFolder.size());
    if (mountPoint.startsWith(letterFolder) && below.size() == 2 && below[0] == u'/' && below[1] >= u'c'
        && below[1] <= u'z')
        return true;
    // Desktops mount at /media/<user>/<label> or /run/media/<user>/<label>;
    // the mount table names its folders without "." or "..".
    for (const QString& desktop : {QStringLiteral("/media/"), QStringLiteral("/run/media/")})
        if (mountPoint.startsWith(desktop) && mountPoint.size() > desktop.size())
            return true;
    return false;
}

// Lists what the kernel knows now, not what a table on the disk says, so a changed table shows
// here only once the kernel has been told of it. Entries without a readable device number are left
// out.
QList<Partition> PartitionsOf(const QString& sysRoot, const QString& diskName)
{
    QList<Partition> partitions;
    for (const platform::BlockPartition& partition : platform::DiskPartitions(sysRoot, diskName))
        if (const std::optional<DeviceNumber> device = ParseDeviceNumber(partition.device.toLatin1()))
            partitions << Partition {partition.number, partition.name, *device, partition.sysPath};
    return partitions;
}

QSet<QString> DisksBeneath(const QString& sysRoot, DeviceNumber device)
{
    return platform::DisksBeneath(sysRoot, device.major, device.minor);
}

// Returns false for EXIT alone, which makes RunScript stop; a command that fails throws instead.
bool Session::Run(const Command& command)
{
    switch (command.kind) {
    case Command::Kind::SelectDisk:
        SelectDisk(command.number);
        break;
    case Command::Kind::Clean:
        Clean();
        break;
    case Command::Kind::CheckCapacity:
        CheckCapacity();
        break;
    case Command::Kind::ConvertMbr:
        ConvertMbr();
        break;
    case Command::Kind::CreatePrimary:
        CreatePrimary();
        break;
    case Command::Kind::SelectPartition:
        // Capped before the cast: 4294967297 would become 1 as an int and select a real partition,
        // while 1048576 ends in the error for a missing one.
        SelectPartition(int(std::min<quint64>(command.number, 1u << 20)));
        break;
    case Command::Kind::Active:
        Active();
        break;
    case Command::Kind::Format:
        Format(command.label);
        break;
    case Command::Kind::Assign:
        Assign(command.letter);
        break;
    case Command::Kind::Remove:
        Remove(command.letter);
        break;
    case Command::Kind::HandOver:
        HandOver();
        break;
    case Command::Kind::Exit:
        m_say(QStringLiteral("Leaving DiskPart..."));
        return false;
    }
    return true;
}

QString Session::DevNode(const QString& name) const
{
    return m_roots.dev + u'/' + name;
}

QString Session::LetterMountPoint(QChar letter) const
{
    // Lower case, so that E and e lead to the same folder, in the form IsUserMountPoint accepts.
    return m_roots.mnt + u'/' + letter.toLower();
}

QList<platform::MountEntry> Session::Mounts() const
{
    // Read anew at each call, since ReleaseDisk, Assign and Remove change the mounts between
    // calls.
    return platform::ParseMountInfo(ReadFile(m_roots.mountInfo));
}

// Numbers of the devices that hold /, /boot, /boot/efi and the swap areas.
QList<DeviceNumber> Session::SystemDevices() const
{
    // A device can get into the list twice, by its number and by its source; duplicates do not
    // change the outcome of the callers' tests.
    QList<DeviceNumber> devices;
    for (const platform::MountEntry& mount : Mounts()) {
        if (!IsSystemMountPoint(mount.mountPoint))
            continue;
        if (const std::optional<DeviceNumber> device = ParseDeviceNumber(mount.device.toLatin1()))
            devices << *device;
        // File systems such as btrfs report an anonymous number; the
        // source names the real device.
        struct stat source;
        if (mount.source.startsWith(u"/dev/")
            && stat(QFile::encodeName(mount.source).constData(), &source) == 0 && S_ISBLK(source.st_mode))
            devices << ToDeviceNumber(source.st_rdev);
    }
    for (const QString& swap : ParseSwaps(ReadFile(m_roots.swaps))) {
        struct stat area;
        // A swap partition is the device itself (st_rdev); for a swap file, the device of the file
        // system that holds it counts (st_dev).
        if (stat(QFile::encodeName(swap).constData(), &area) == 0)
            devices << ToDeviceNumber(S_ISBLK(area.st_mode) ? area.st_rdev : area.st_dev);
    }
    return devices;
}

// Takes the errno as a value, because the lookups here could overwrite it. Only for EBUSY are the
// programs and mounts in the way looked up. `mountPoint` is empty when an open failed rather than
// an unmount.
QString Session::ReleaseError(int error, const QList<DeviceNumber>& devices, const QString& mountPoint) const
{
    QString reason = SystemErrorText(error);
    if (error != EBUSY)
        return reason;
    const QString holders = BusyText(ProgramsUsing(m_roots.proc, devices),
        mountPoint.isEmpty() ? QStringList() : MountsOnTop(Mounts(), mountPoint));
    return holders.isEmpty() ? reason : reason + QStringLiteral(" (%1)").arg(holders);
}

QString Session::DiskNode() const
{
    return DevNode(m_disk);
}

QString Session::PartitionNode() const
{
    // Looked up by number at each use, so a partition that has gone since it was selected ends in
    // an error and not in an outdated node name.
    for (const Partition& partition : PartitionsOf(m_roots.sys, m_disk))
        if (partition.number == m_partition)
            return DevNode(partition.name);
    Fail(QStringLiteral("Partition %1 no longer exists on %2.").arg(m_partition).arg(DiskNode()));
}

// Stands at the start of the steps on the selected disk, so that a block stops as soon as the disk
// is unplugged, replaced or no longer allowed.
void Session::RequireDisk() const
{
    if (m_disk.isEmpty())
        Fail(QStringLiteral("There is no disk selected. Select a disk and try again."));
    // Sequence numbers are never reused: a disk pulled since it was
    // selected, or another one under its name, is told apart.
    if (platform::DiskSequence(m_roots.sys, m_disk) != m_sequence)
        Fail(QStringLiteral("Disk %1 (%2) is no longer there; nothing more is done.")
                 .arg(m_sequence)
                 .arg(DiskNode()));
    // A desktop may have mounted it elsewhere since.
    RequireAllowedDisk(m_sequence, m_disk);
}

void Session::RequirePartition() const
{
    RequireDisk();
    // 0 stands for no selection, which is free to mean that because partition numbers start at 1.
    if (m_partition == 0)
        Fail(QStringLiteral("There is no partition selected. Select a partition and try again."));
}

QString Session::FindDisk(quint64 sequence) const
{
    // A script names a disk by its sequence number, not by its node; the name that belongs to the
    // number at this moment is looked up here.
    const QString name = platform::DiskWithSequence(m_roots.sys, sequence);
    if (name.isEmpty())
        Fail(QStringLiteral("There is no disk %1.").arg(sequence));
    return name;
}

void Session::RequireAllowedDisk(quint64 sequence, const QString& name) const
{
    if (!m_guarded)
        return;
    if (!platform::DiskOnUsb(m_roots.sys, name))
        Fail(QStringLiteral("Disk %1 (%2) is not a USB drive; for a user, only USB drives are changed.")
                 .arg(sequence)
                 .arg(DevNode(name)));
    // One mount outside the user's folders is enough to refuse the whole disk, whichever of its
    // partitions it belongs to.
    for (const platform::MountEntry& mount : Mounts()) {
        const std::optional<DeviceNumber> device = ParseDeviceNumber(mount.device.toLatin1());
        if (device && DisksBeneath(m_roots.sys, *device).contains(name)
            && !IsUserMountPoint(mount.mountPoint, m_roots.mnt))
            Fail(QStringLiteral("Disk %1 (%2) holds %3 mounted at %4, which is neither a drive letter's "
                                "folder nor a desktop's; the disk is left alone.")
                     .arg(sequence)
                     .arg(DevNode(name), mount.source, mount.mountPoint));
    }
}

int Session::RunScript(const std::vector<Command>& commands)
{
    const auto failed = [&](const platform::Error& error) {
        m_say(QStringLiteral("DiskPart has encountered an error: %1").arg(error.message()));
    };
    // The blocks are views into `commands`, which must stay unchanged until the run ends. When the
    // splitting fails, no command has run yet.
    std::vector<std::span<const Command>> blocks;
    try {
        blocks = ScriptBlocks(commands);
    } catch (const platform::Error& error) {
        failed(error);
        return 1;
    }
    // A heading tells apart the output of several disks, so a script with a single SELECT DISK
    // block gets none.
    const bool headed = std::count_if(blocks.begin(), blocks.end(), [](std::span<const Command> block) {
        return block.front().kind == Command::Kind::SelectDisk;
    }) > 1;
    int status = 0;
    for (const std::span<const Command> block : blocks) {
        if (headed && block.front().kind == Command::Kind::SelectDisk)
            m_say(BlockHeading(block));
        try {
            // A disk or letter that is refused late in the block is found here, before the block's
            // first command changes anything.
            Check(block);
            for (const Command& command : block)
                if (!Run(command))
                    return status;
        } catch (const CapacityError& error) {
            // CapacityError is a platform::Error too, so its handler has to stand before the
            // general one, which would otherwise take it and give status 1.
            failed(error);
            // The first failure decides the exit status: after a capacity failure in block one, an
            // ordinary error in block two leaves it as it is.
            status = status != 0 ? status : CapacityError::ExitStatus;
        } catch (const platform::Error& error) {
            failed(error);
            status = status != 0 ? status : 1;
        }
        // Reached after a failure as well, so that the next block cannot act on this one's disk.
        Deselect();
    }
    return status;
}

void Session::Check(std::span<const Command> block) const
{
    // Changes nothing. SelectDisk and Remove repeat these tests when they run, as the disks and
    // mounts may differ by then.
    for (const Command& command : block) {
        if (command.kind == Command::Kind::SelectDisk) {
            RequireAllowedDisk(command.number, FindDisk(command.number));
        } else if (command.kind == Command::Kind::Remove) {
            // A letter without a mount is no error yet, because an ASSIGN earlier in the block may
            // still make it. Remove reports it if it is missing then.
            if (const std::optional<platform::MountEntry> mount = LetterMount(command.letter))
                RequireAllowedRelease(*mount);
        }
    }
}

void Session::Deselect()
{
    // Closing the descriptor drops the lock, after which udev may look at the disk again.
    m_lock.reset();
    m_disk.clear();
    m_sequence = 0;
    m_partition = 0;
}

void Session::SelectDisk(quint64 sequence)
{
    const QString name = FindDisk(sequence);
    RequireAllowedDisk(sequence, name);
    // The old lock goes before the new one is taken. flock treats two opens of one node as rivals,
    // so selecting the same disk again would otherwise wait for itself until the deadline.
    m_lock.reset();
    m_lock = LockDisk(DevNode(name));
    m_disk = name;
    m_sequence = sequence;
    m_partition = 0;
    m_say(QStringLiteral("Disk %1 is now the selected disk (%2).").arg(sequence).arg(DiskNode()));
}

// Frees the disk for exclusive use and returns the numbers of the disk and its partitions, which
// callers pass to ReleaseError. The refusals (system disk, holders) come before the first unmount,
// so a disk refused there keeps its mounts. `step` is the participle that ends the messages, such
// as "cleaned".
QList<DeviceNumber> Session::ReleaseDisk(const QString& step)
{
    RequireDisk();
    const QString node = DiskNode();
    for (const DeviceNumber& device : SystemDevices())
        if (DisksBeneath(m_roots.sys, device).contains(m_disk))
            Fail(QStringLiteral("%1 holds the running system (its root, boot or swap); it is not %2.")
                     .arg(node, step));

    const QString diskPath = platform::DiskSysPath(m_roots.sys, m_disk);
    QList<DeviceNumber> devices;
    if (const std::optional<DeviceNumber> disk = DeviceNumberOf(diskPath))
        devices << *disk;
    // The disk and its partitions by name, with their folders.
    QList<std::pair<QString, QString>> sysPaths {{m_disk, diskPath}};
    for (const Partition& partition : PartitionsOf(m_roots.sys, m_disk)) {
        devices << partition.device;
        sysPaths.append({partition.name, partition.sysPath});
    }
    for (const auto& [name, sysPath] : sysPaths) {
        // Holders are block devices built on top of this one, such as device mapper or RAID
        // volumes. They are not taken apart here, only named in the refusal.
        const QStringList holders = platform::BlockHolders(sysPath);
        if (!holders.isEmpty())
            Fail(QStringLiteral("%1 is in use by %2; it is not %3.")
                     .arg(DevNode(name), holders.join(u", "), step));
    }

    // Innermost mounts first: a mount listed later may sit on an earlier one.
    for (;;) {
        QList<platform::MountEntry> mounts;
        // The mount table is read again in each round, because the unmount before has changed it.
        // A round takes one mount away, finds none left or throws, so the loop comes to an end.
        for (const platform::MountEntry& mount : Mounts()) {
            const std::optional<DeviceNumber> device = ParseDeviceNumber(mount.device.toLatin1());
            if (device && devices.contains(*device))
                mounts << mount;
        }
        if (mounts.isEmpty())
            break;
        const platform::MountEntry& last = mounts.last();
        // Without MNT_DETACH, a mount that is still in use fails with EBUSY, so no program goes on
        // using a file system whose disk is about to be overwritten.
        if (umount2(QFile::encodeName(last.mountPoint).constData(), UMOUNT_NOFOLLOW) != 0)
            Fail(QStringLiteral("Cannot release the mount of %1 at %2: %3; the disk is not %4.")
                     .arg(last.source, last.mountPoint, ReleaseError(errno, devices, last.mountPoint), step));
        m_say(QStringLiteral("Released the mount at %1.").arg(last.mountPoint));
    }
    return devices;
}

void Session::Clean()
{
    const QList<DeviceNumber> devices = ReleaseDisk(QStringLiteral("cleaned"));
    const QString node = DiskNode();
    // A file system in the middle of the disk keeps its signatures out of reach of ZeroEnds, so
    // the partitions are wiped one by one while the kernel still knows them.
    const QList<Partition> partitions = PartitionsOf(m_roots.sys, m_disk);

    const auto busy = [&](int error) { return ReleaseError(error, devices, {}); };
    for (const Partition& partition : partitions) {
        // On a block device O_EXCL fails with EBUSY while the device is mounted or claimed, which
        // catches a mount made since ReleaseDisk. The descriptor closes with each round; left
        // open, it would keep the kernel from re-reading the table.
        const platform::UniqueFd fd = OpenDevice(DevNode(partition.name), O_RDWR | O_EXCL, busy);
        platform::WipeSignatures(fd.get(), DevNode(partition.name));
    }
    const platform::UniqueFd fd = OpenDevice(node, O_RDWR | O_EXCL, busy);
    platform::WipeSignatures(fd.get(), node);
    quint64 size = 0;
    if (ioctl(fd.get(), BLKGETSIZE64, &size) != 0)
        Fail(QStringLiteral("Cannot read the size of %1: %2").arg(node, SystemErrorText(errno)));
    ZeroEnds(fd.get(), qint64(size), node);
    // The table has just been zeroed, so the kernel must end up without partitions too, and a
    // partition selected before has no meaning any more.
    SyncKernelPartitions(fd.get(), node, m_roots.sys, m_disk, {});
    m_partition = 0;
    m_say(QStringLiteral("DiskPart successfully cleaned the disk."));
}

void Session::CheckCapacity()
{
    // The probe overwrites blocks all over the disk, so its file systems have to be unmounted
    // first.
    ReleaseDisk(QStringLiteral("checked"));
    const QString node = DiskNode();
    quint64 size = 0;
    int sector = 0;
    CapacityFinding finding;
    {
        // O_DIRECT keeps the page cache from answering in place of the disk. The inner scope
        // closes this descriptor before the next exclusive open, which would be refused while this
        // one still holds the disk.
        const platform::UniqueFd fd = OpenDevice(node, O_RDWR | O_EXCL | O_DIRECT);
        if (ioctl(fd.get(), BLKGETSIZE64, &size) != 0 || ioctl(fd.get(), BLKSSZGET, &sector) != 0)
            Fail(QStringLiteral("Cannot read the size of %1: %2").arg(node, SystemErrorText(errno)));
        // A disk with 512-byte sectors is probed in blocks of 4096 bytes, one with larger sectors
        // than that in blocks of its sector size. The key is random, so blocks left by an earlier
        // check do not pass as this run's.
        finding = ProbeDiskCapacity(
            fd.get(), qint64(size), std::max(4096, sector), QRandomGenerator::system()->generate64());
    }
    // The probe's blocks at the start and the end of the disk go, as CLEAN
    // leaves them.
    const platform::UniqueFd fd = OpenDevice(node, O_RDWR | O_EXCL);
    // Done before the verdict, so that a disk that turns out too small has its ends cleared as
    // well.
    ZeroEnds(fd.get(), qint64(size), node);
    Flush(fd.get(), node);
    switch (finding.kind) {
    case CapacityFinding::Kind::Whole:
        break;
    case CapacityFinding::Kind::Smaller:
        // The type of its own lets RunScript return CapacityError::ExitStatus, by which a caller
        // can tell a bad disk from other failures.
        throw CapacityError(
            QStringLiteral("%1 reports %2 bytes but holds only %3 bytes: it is counterfeit or failing.")
                .arg(node)
                .arg(size)
                .arg(finding.holds));
    case CapacityFinding::Kind::WriteFails:
        throw CapacityError(QStringLiteral("%1 reports %2 bytes but cannot be written at byte %3 (%4): it is "
                                           "counterfeit or failing.")
                                .arg(node)
                                .arg(size)
                                .arg(finding.failingAt)
                                .arg(SystemErrorText(finding.error)));
    }
    m_say(QStringLiteral("DiskPart checked the capacity of the disk: it holds data over all of its %1 bytes.")
              .arg(size));
}

void Session::ConvertMbr()
{
    RequireDisk();
    const QString node = DiskNode();
    if (!PartitionsOf(m_roots.sys, m_disk).isEmpty())
        Fail(QStringLiteral("%1 still has partitions; CLEAN it before converting it.").arg(node));
    const platform::UniqueFd fd = OpenDevice(node, O_RDWR | O_EXCL);
    const FdiskContext context = AssignFdisk(fd.get(), node);
    // BIOS boot code is for disks of 512-byte sectors; it is made before
    // the disk is touched, so that a missing boot loader changes nothing.
    const bool bootable = fdisk_get_sector_size(context.get()) == SectorSize;
    // For other sector sizes the loader stays empty and is not written.
    const BiosLoader loader = bootable ? MakeBiosLoader() : BiosLoader {};
    const int result = fdisk_create_disklabel(context.get(), "dos");
    if (result != 0)
        Fail(QStringLiteral("Cannot make an MBR partition table on %1: %2")
                 .arg(node, SystemErrorText(-result)));
    // The order matters: WriteBiosLoader reads sector 0 back from the disk and keeps its bytes
    // from 440 on, so the new table has to be there already. Written the other way round, the code
    // would be joined to the old sector.
    WriteTable(context.get(), node);
    if (bootable)
        WriteBiosLoader(fd.get(), node, loader, fdisk_get_first_lba(context.get()));
    // A fresh label has no partitions, hence the empty table.
    SyncKernelPartitions(fd.get(), node, m_roots.sys, m_disk, {});
    m_say(QStringLiteral("DiskPart successfully converted the selected disk to MBR format."));
    if (bootable)
        m_say(QStringLiteral("BIOS boot code written: MBR bytes 0-%1 and sectors 1-%2 (GRUB); it starts "
                             "/bootmgr of partition 1.")
                  .arg(MbrCodeSize - 1)
                  .arg(loader.Core.size() / SectorSize));
    else
        m_say(QStringLiteral("No BIOS boot code written: the sectors of %1 are not %2 bytes.")
                  .arg(node)
                  .arg(SectorSize));
}

void Session::CreatePrimary()
{
    RequireDisk();
    const QString node = DiskNode();
    const platform::UniqueFd fd = OpenDevice(node, O_RDWR | O_EXCL);
    const FdiskContext context = AssignFdisk(fd.get(), node);
    if (!fdisk_is_labeltype(context.get(), FDISK_DISKLABEL_DOS))
        Fail(QStringLiteral("%1 has no MBR partition table; use CONVERT MBR first.").arg(node));
    size_t slot = 0;
    // An MBR has four primary slots, 0 to 3. The first unused one is taken, so a free slot between
    // used ones is filled before a later one.
    while (slot < 4 && fdisk_is_partition_used(context.get(), slot))
        ++slot;
    if (slot == 4)
        Fail(QStringLiteral("%1 has no free primary partition slot.").arg(node));

    const FdiskPartition partition(fdisk_new_partition());
    fdisk_label* label = fdisk_get_label(context.get(), nullptr);
    // The type is looked up in the label's own list and stays there, so it needs no deleter,
    // unlike `partition`.
    fdisk_parttype* type = fdisk_label_get_parttype_from_code(label, 0x0c);
    if (!partition || !type)
        Fail(QStringLiteral("Cannot describe a FAT32 partition for %1").arg(node));
    fdisk_partition_set_partno(partition.get(), slot);
    // With both ends set to follow the defaults, libfdisk asks no questions: the partition begins
    // at the default start it works out and runs as far as the free space allows.
    fdisk_partition_start_follow_default(partition.get(), 1);
    fdisk_partition_end_follow_default(partition.get(), 1);
    fdisk_partition_set_type(partition.get(), type);
    size_t added = 0;
    const int result = fdisk_add_partition(context.get(), partition.get(), &added);
    if (result != 0)
        Fail(QStringLiteral("Cannot create a partition on %1: %2").arg(node, SystemErrorText(-result)));
    WriteTable(context.get(), node);
    // The whole new table is passed and not just the new entry, since SyncKernelPartitions drops
    // what it does not find in it.
    SyncKernelPartitions(fd.get(), node, m_roots.sys, m_disk, TableOf(context.get()));

    // `added` is the slot counted from 0, so slot 0 becomes partition 1.
    const int number = int(added) + 1;
    // Success is reported only once the node exists, because a FORMAT or ASSIGN that follows opens
    // it at once.
    const QString partitionNode = WaitForPartitionNodes({number}).front();
    m_partition = number;
    m_say(QStringLiteral("DiskPart succeeded in creating the specified partition (%1).").arg(partitionNode));
}

QStringList Session::WaitForPartitionNodes(const QList<int>& numbers) const
{
    const auto ready = [&](const Partition& partition) {
        struct stat nodeStatus;
        // The device number behind the node is compared too, so that a node left over from an
        // earlier partition of the same name does not count as ready.
        return stat(QFile::encodeName(DevNode(partition.name)).constData(), &nodeStatus) == 0
            && S_ISBLK(nodeStatus.st_mode) && ToDeviceNumber(nodeStatus.st_rdev) == partition.device;
    };
    const QDeadlineTimer deadline(NodeWaitMilliseconds);
    // The kernel adds a partition at once; its node may follow later when
    // udev makes it.
    for (;;) {
        // Each round starts over with a fresh list, so the result is returned only when complete,
        // in the order of `numbers`. Empty `numbers` return at once with an empty list.
        const QList<Partition> partitions = PartitionsOf(m_roots.sys, m_disk);
        QStringList nodes;
        for (const int number : numbers) {
            const auto found = std::find_if(partitions.begin(), partitions.end(),
                [&](const Partition& partition) { return partition.number == number && ready(partition); });
            if (found == partitions.end()) {
                // Tested only when a node is missing, so nodes that are there are accepted even if
                // the time has just run out.
                if (deadline.hasExpired())
                    Fail(QStringLiteral("The device node of partition %1 of %2 did not appear within %3 "
                                        "seconds.")
                             .arg(number)
                             .arg(DiskNode())
                             .arg(NodeWaitMilliseconds / 1000));
                break;
            }
            nodes << DevNode(found->name);
        }
        if (nodes.size() == numbers.size())
            return nodes;
        QThread::msleep(50);
    }
}

void Session::SelectPartition(int number)
{
    RequireDisk();
    for (const Partition& partition : PartitionsOf(m_roots.sys, m_disk)) {
        if (partition.number == number) {
            m_partition = number;
            m_say(QStringLiteral("Partition %1 is now the selected partition.").arg(number));
            return;
        }
    }
    // Reached without a match; the partition selected before stays selected.
    Fail(QStringLiteral("There is no partition %1 on %2.").arg(number).arg(DiskNode()));
}

void Session::Active()
{
    RequirePartition();
    const QString node = DiskNode();
    // Opened without O_EXCL, which would be refused while a partition of the disk is mounted;
    // marking one active does not need the disk to itself.
    const platform::UniqueFd fd = OpenDevice(node, O_RDWR);
    const FdiskContext context = AssignFdisk(fd.get(), node);
    if (!fdisk_is_labeltype(context.get(), FDISK_DISKLABEL_DOS))
        Fail(QStringLiteral("%1 has no MBR partition table; only MBR partitions can be marked active.")
                 .arg(node));
    fdisk_partition* found = nullptr;
    if (fdisk_get_partition(context.get(), size_t(m_partition - 1), &found) != 0 || !found)
        Fail(QStringLiteral("There is no partition %1 in the table of %2.").arg(m_partition).arg(node));
    const FdiskPartition partition(found);
    // libfdisk offers only a toggle for the flag, so a partition that is already active is left
    // alone: toggling it would clear the mark.
    if (!fdisk_partition_is_bootable(partition.get())) {
        const int result
            = fdisk_toggle_partition_flag(context.get(), size_t(m_partition - 1), DOS_FLAG_ACTIVE);
        if (result != 0)
            Fail(QStringLiteral("Cannot mark partition %1 of %2 active: %3")
                     .arg(m_partition)
                     .arg(node, SystemErrorText(-result)));
        // Start and length stay the same, so the kernel's partitions need no update after this
        // write.
        WriteTable(context.get(), node);
    }
    m_say(QStringLiteral("DiskPart marked the current partition as active."));
}

void Session::Format(const std::optional<QString>& label)
{
    RequirePartition();
    const QString node = PartitionNode();
    // A fixed geometry (255 heads, 63 sectors a track, as firmware translates
    // large disks): mkfs.fat cuts the volume to whole tracks, and the check
    // before the wipe predicts the room for this geometry, which it cannot
    // read from the disk (copy/FatNames.h).
    QStringList arguments {QString::fromLatin1(MkfsFatProgram), QStringLiteral("-F"), QStringLiteral("32"),
        QStringLiteral("-g"), QStringLiteral("255/63")};
    // Without a label the option is left out altogether, and mkfs.fat applies its own default.
    if (label)
        arguments << QStringLiteral("-n") << *label;
    arguments << node;
    const platform::ProgramRun run = RunSystemProgram(arguments, FormatTimeoutMilliseconds);
    if (!run.succeeded)
        Fail(QStringLiteral("Formatting %1 as FAT32 failed: %2")
                 .arg(node, platform::Trim(QString::fromLocal8Bit(run.output))));
    // mkfs.fat wrote through a descriptor of its own, but fsync works on the device, so a new
    // descriptor covers those writes too. The temporary one lives until the end of this statement.
    Flush(OpenDevice(node, O_RDONLY).get(), node);
    m_say(QStringLiteral("DiskPart successfully formatted the volume."));
}

void Session::Assign(QChar letter)
{
    // A disk without partitions is one volume, the disk itself.
    RequireDisk();
    // m_partition is 0 here, so RequirePartition is certain to throw; it is called for its
    // message. With partitions present, the disk itself is not taken as the volume.
    if (m_partition == 0 && !PartitionsOf(m_roots.sys, m_disk).isEmpty())
        RequirePartition();
    const QString node = m_partition == 0 ? DiskNode() : PartitionNode();
    const QString mountPoint = LetterMountPoint(letter);
    // A mount there of a device that is gone (a stick pulled while mounted,
    // whose program ended before it released it) holds nothing to protect:
    // it is detached, so that the letter can be used again.
    int vanished = 0;
    // The mounts are counted here and detached afterwards, so a single live one among them stops
    // the command before anything is released.
    for (const platform::MountEntry& mount : Mounts()) {
        if (mount.mountPoint != mountPoint)
            continue;
        if (!DeviceGone(mount))
            Fail(QStringLiteral("The drive letter %1 is in use: %2 is mounted at %3.")
                     .arg(letter)
                     .arg(mount.source, mountPoint));
        ++vanished;
    }
    // umount2 takes off the topmost mount of the folder, so it runs once for each mount counted.
    for (; vanished > 0; --vanished)
        if (umount2(QFile::encodeName(mountPoint).constData(), UMOUNT_NOFOLLOW | MNT_DETACH) != 0)
            Fail(QStringLiteral("Cannot release the mount of a removed drive at %1: %2")
                     .arg(mountPoint, platform::SystemErrorText(errno)));

    QString type;
    try {
        type = platform::ProbeFileSystem(OpenDevice(node, O_RDONLY).get(), node).type;
    } catch (const platform::Error& error) {
        Fail(QStringLiteral("Cannot mount %1 at %2: %3").arg(node, mountPoint, error.message()));
    }
    if (type.isEmpty())
        Fail(QStringLiteral("Cannot mount %1 at %2: no file system recognised").arg(node, mountPoint));
    // The calling user owns the files of the new volume and copies onto it.
    platform::MountAt(node, mountPoint, platform::VolumeMountOptions(type, m_caller));
    m_say(QStringLiteral("DiskPart successfully assigned the drive letter or mount point (%1: at %2).")
              .arg(letter)
              .arg(mountPoint));
}

// Mounts can be stacked on one folder. The last one listed lies on top, which makes it the one
// that an unmount of the folder takes away.
std::optional<platform::MountEntry> Session::LetterMount(QChar letter) const
{
    std::optional<platform::MountEntry> shown;
    for (const platform::MountEntry& mount : Mounts())
        if (mount.mountPoint == LetterMountPoint(letter))
            shown = mount;
    return shown;
}

bool Session::DeviceGone(const platform::MountEntry& mount) const
{
    // File systems without a device of their own (tmpfs, FUSE, ...) have major 0.
    const std::optional<DeviceNumber> device = ParseDeviceNumber(mount.device.toLatin1());
    // A device number that cannot be read counts as not gone, so Assign treats such a mount as in
    // use.
    return device && device->major != 0
        && !platform::BlockDeviceExists(m_roots.sys, device->major, device->minor);
}

// Has three outcomes: the device number when the mount may be released, nullopt when its device is
// gone, and an exception when it must stay. Remove picks a plain or a detaching unmount by the
// result.
std::optional<DeviceNumber> Session::RequireAllowedRelease(const platform::MountEntry& mount) const
{
    // File systems without a device of their own (tmpfs, FUSE, ...) have major 0.
    const std::optional<DeviceNumber> device = ParseDeviceNumber(mount.device.toLatin1());
    if (!device || device->major == 0)
        Fail(QStringLiteral("%1 at %2 is not a volume; it is not released.")
                 .arg(mount.source, mount.mountPoint));
    // Tested before the USB rule, because a vanished device has no disk left whose connection
    // could be looked up.
    if (!platform::BlockDeviceExists(m_roots.sys, device->major, device->minor))
        return std::nullopt;
    if (SystemDevices().contains(*device))
        Fail(QStringLiteral("%1 holds the running system (its root, boot or swap); it is not released.")
                 .arg(mount.source));
    if (!m_guarded)
        return *device;
    const QSet<QString> disks = DisksBeneath(m_roots.sys, *device);
    // all_of is true for an empty set, hence the separate test for it. A volume that spans several
    // disks needs each of them on USB.
    if (disks.isEmpty() || !std::all_of(disks.begin(), disks.end(), [&](const QString& disk) {
            return platform::DiskOnUsb(m_roots.sys, disk);
        }))
        Fail(QStringLiteral("%1 at %2 is not on a USB drive; it is not released.")
                 .arg(mount.source, mount.mountPoint));
    return *device;
}

void Session::Remove(QChar letter)
{
    // Needs no selected disk, as the letter alone leads to the mount; the permission therefore
    // comes from RequireAllowedRelease and not from RequireDisk.
    const QString mountPoint = LetterMountPoint(letter);
    const std::optional<platform::MountEntry> shown = LetterMount(letter);
    if (!shown)
        Fail(QStringLiteral("There is no volume with the drive letter %1 (nothing is mounted at %2).")
                 .arg(letter)
                 .arg(mountPoint));
    const std::optional<DeviceNumber> device = RequireAllowedRelease(*shown);

    const QByteArray target = QFile::encodeName(mountPoint);
    // The unmount writes back what is left and marks a FAT volume clean. A
    // device that is gone has nothing left to write back; its mount is
    // detached at once, so that a file still open on it does not keep the
    // letter's folder from a later mount.
    if (umount2(target.constData(), UMOUNT_NOFOLLOW | (device ? 0 : MNT_DETACH)) != 0)
        Fail(QStringLiteral("Cannot release the mount of %1 at %2: %3")
                 .arg(shown->source, mountPoint,
                     ReleaseError(errno, device ? QList {*device} : QList<DeviceNumber>(), mountPoint)));
    // The folder goes when it is empty and nothing else is mounted on it.
    rmdir(target.constData());
    m_say(QStringLiteral("DiskPart successfully removed the drive letter or mount point (%1: at %2).")
              .arg(letter)
              .arg(mountPoint));
}

void Session::HandOver()
{
    RequireCallerSocket();
    const QList<DeviceNumber> devices = ReleaseDisk(QStringLiteral("handed over"));
    const QString node = DiskNode();
    const platform::UniqueFd fd
        = OpenDevice(node, O_RDWR | O_EXCL, [&](int error) { return ReleaseError(error, devices, {}); });
    // The caller shares the open device and may change its status flags
    // (O_DIRECT, which libfdisk's reads cannot take); they are put back.
    const int flags = fcntl(fd.get(), F_GETFL);
    try {
        // The caller receives another descriptor for the same open file. This one stays valid, and
        // its exclusive claim keeps the disk from being mounted meanwhile.
        platform::SendDescriptor(STDIN_FILENO, fd.get());
    } catch (const platform::Error& error) {
        Fail(QStringLiteral("Cannot hand %1 over to the caller: %2").arg(node, error.message()));
    }
    m_say(QStringLiteral("DiskPart handed disk %1 over for writing.").arg(m_sequence));
    // The caller writes and reads the disk through the same open device; the
    // lock keeps udev away meanwhile.
    WaitForCallerEnd(STDIN_FILENO);
    // The wait can be long, so the sequence number is compared again: the disk may have been
    // pulled while the caller held it.
    RequireDisk();
    if (fcntl(fd.get(), F_SETFL, flags) != 0)
        Fail(QStringLiteral("Cannot take %1 back from the caller: %2").arg(node, SystemErrorText(errno)));

    // The kernel takes the table the caller wrote; where it cannot parse a
    // table libfdisk reads, it is told the partitions one by one. A disk that
    // holds no table libfdisk knows keeps the kernel's own reading.
    const FdiskContext context = AssignFdisk(fd.get(), node);
    if (fdisk_has_label(context.get()))
        SyncKernelPartitions(fd.get(), node, m_roots.sys, m_disk, TableOf(context.get()));
    else
        RereadTable(fd.get(), node);
    QList<int> numbers;
    // The numbers come from the kernel after it has taken the new table, so the wait is for
    // partitions that exist; with none, it ends at once.
    for (const Partition& partition : PartitionsOf(m_roots.sys, m_disk))
        numbers << partition.number;
    const QStringList nodes = WaitForPartitionNodes(numbers);
    m_say(
        QStringLiteral("DiskPart re-read the partition table of %1: %2.")
            .arg(node, nodes.isEmpty() ? QStringLiteral("no partitions") : nodes.join(QStringLiteral(", "))));
}

} // namespace diskpart
