#include "platform/DiskRestore.h"

#include "platform/ChildProcess.h"
#include "platform/DescriptorPassing.h"
#include "platform/Error.h"
#include "platform/MountTable.h"
#include "platform/SysfsBlock.h"
#include "platform/SystemRoots.h"
#include "platform/TempFile.h"
#include "platform/Text.h"
#include "platform/UDisks.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QThread>
#include <blkid/blkid.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

// The command ends soon after the disk is given back: a flush of what the
// caller left unflushed, the table re-read, at most 10 s for the nodes.
constexpr int CommandEndMilliseconds = 120000;
constexpr int TableWaitMilliseconds = 10000;
constexpr int RescanEveryMilliseconds = 2000;
// More mounts than this on one disk are not released one by one.
constexpr int MostMounts = 64;

int Remaining(const QDeadlineTimer& deadline)
{
    return deadline.isForever() ? -1 : int(deadline.remainingTime());
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Flush(int fd, const QString& node)
{
    if (fsync(fd) != 0)
        throw Error(QStringLiteral("Cannot write to %1: %2").arg(node, SystemErrorText(errno)));
}

Error DiskGone(const QString& node, quint64 diskseq)
{
    return Error(
        QStringLiteral("Disk %1 (%2) is no longer there; nothing was written.").arg(diskseq).arg(node));
}

// `fd` is open on the whole disk diskseq, not on another disk that took its node.
void RequireDisk(int fd, const QString& node, quint64 diskseq)
{
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISBLK(status.st_mode))
        throw DiskGone(node, diskseq);
    const QString sysPath = QStringLiteral("%1/dev/block/%2:%3")
                                .arg(SystemRoots().sys)
                                .arg(major(status.st_rdev))
                                .arg(minor(status.st_rdev));
    if (ReadAttribute(sysPath + QStringLiteral("/diskseq")).toULongLong() != diskseq)
        throw DiskGone(node, diskseq);
}

// ---- Through the partitioning command ----

const QString CommandFailure = QStringLiteral("DiskPart has encountered an error: ");

// The reason in the command's failure line, else its last line.
QString CommandMessage(const QByteArray& output)
{
    QString last;
    for (const QByteArray& line : output.split('\n')) {
        const QString text = Trim(QString::fromLocal8Bit(line));
        if (text.startsWith(CommandFailure))
            return text.mid(CommandFailure.size());
        if (!text.isEmpty())
            last = text;
    }
    return last.isEmpty() ? QStringLiteral("the partitioning command ended without a message.") : last;
}

// What the command says until it ends its output, or until `deadline`.
QByteArray ReadOutput(ChildProcess& command, const QDeadlineTimer& deadline)
{
    QByteArray output;
    while (command.WaitReadable(Remaining(deadline))) {
        const std::optional<QByteArray> chunk = command.Read(4096);
        if (!chunk || chunk->isEmpty())
            break;
        output += *chunk;
    }
    return output;
}

// The command holds the disk, exclusively and locked against udev, until
// this end of the socket is shut; it then takes the table written.
class CommandRestore final : public DiskRestore {
public:
    CommandRestore(UniqueFd fd, QString node, std::unique_ptr<ChildProcess> command, UniqueFd socket)
        : DiskRestore(std::move(fd))
        , m_node(std::move(node))
        , m_command(std::move(command))
        , m_socket(std::move(socket))
    {
    }
    ~CommandRestore() override
    {
        if (!m_command)
            return;
        // Let go: the command still has the kernel re-read the table.
        m_fd.reset();
        shutdown(m_socket.get(), SHUT_RDWR);
        const QDeadlineTimer deadline(CommandEndMilliseconds);
        ReadOutput(*m_command, deadline);
        m_command->WaitForEnd(Remaining(deadline));
    }

    void finish() override
    {
        if (!m_command)
            throw Error(QStringLiteral("%1 has been let go already.").arg(m_node));
        // A failed flush leaves the command to the destructor, which lets it
        // re-read the table all the same.
        Flush(m_fd.get(), m_node);
        const std::unique_ptr<ChildProcess> command = std::move(m_command);
        m_fd.reset();
        shutdown(m_socket.get(), SHUT_RDWR);
        const QDeadlineTimer deadline(CommandEndMilliseconds);
        const QByteArray output = ReadOutput(*command, deadline);
        if (!command->WaitForEnd(Remaining(deadline)))
            throw Error(QStringLiteral("The partitioning command did not end within %1 seconds after %2 was "
                                       "written.")
                            .arg(CommandEndMilliseconds / 1000)
                            .arg(m_node));
        if (!command->Succeeded())
            throw Error(CommandMessage(output));
    }

private:
    QString m_node;
    std::unique_ptr<ChildProcess> m_command;
    UniqueFd m_socket;
};

std::unique_ptr<DiskRestore> OpenThroughCommand(
    const QString& node, quint64 diskseq, const QString& partitionCommand, const Privileges& privileges)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw Error(
            QStringLiteral("Cannot connect to the partitioning command: %1").arg(SystemErrorText(errno)));
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);

    // Created for this process alone (0600), as the command wants a
    // caller's script; it is read before the disk is handed over.
    const QString script = CreateTempFile(QStringLiteral("~"), QStringLiteral(".TMP"));
    const auto removeScript = qScopeGuard([&script] { RemoveFile(script); });
    const QByteArray text = QStringLiteral("SELECT DISK %1\r\nHAND OVER\r\n").arg(diskseq).toLatin1();
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()
        || !file.flush())
        throw Error(QStringLiteral("Cannot write file \"%1\". %2").arg(script, file.errorString()));
    file.close();

    std::unique_ptr<ChildProcess> command = ChildProcess::Start(
        PrivilegedArguments({partitionCommand, QStringLiteral("/s"), script}, privileges), std::nullopt,
        theirs.get());
    theirs.reset();
    // No time limit: the user may take a while with the authorisation. The
    // socket ends when the command does.
    UniqueFd fd;
    try {
        fd = ReceiveDescriptor(ours.get());
    } catch (const Error& error) {
        throw Error(
            QStringLiteral("Cannot receive %1 from the partitioning command: %2").arg(node, error.message()));
    }
    if (!fd.valid()) {
        const QDeadlineTimer deadline(CommandEndMilliseconds);
        const QByteArray output = ReadOutput(*command, deadline);
        command->WaitForEnd(Remaining(deadline));
        const int exitCode
            = command->Ended() && WIFEXITED(command->Status()) ? WEXITSTATUS(command->Status()) : -1;
        if (const QString refusal = privileges.root ? QString() : PkexecRefusal(exitCode, output);
            !refusal.isEmpty())
            throw Error(refusal);
        // A command that ends well without the disk is not the one that
        // hands disks over.
        if (exitCode == 0)
            throw Error(QStringLiteral("the partitioning command ended without handing the disk over."));
        throw Error(CommandMessage(output));
    }
    auto restore = std::make_unique<CommandRestore>(std::move(fd), node, std::move(command), std::move(ours));
    RequireDisk(restore->fd(), node, diskseq);
    return restore;
}

// ---- Through UDisks2 ----

// A partition of a table, in bytes, as the kernel's sysfs gives it too.
struct TableEntry {
    int number = 0;
    qint64 start = 0;
    qint64 size = 0;
};

struct ProbeDeleter {
    void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};

// The partitions of the table on the disk open as `fd`, as libblkid reads it
// (nested tables too, as the kernel numbers them); none without a table.
QList<TableEntry> TableOf(int fd, const QString& node)
{
    const std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeDeleter> probe(blkid_new_probe());
    if (!probe || blkid_probe_set_device(probe.get(), fd, 0, 0) != 0)
        throw Error(QStringLiteral("Cannot read the partition table of %1.").arg(node));
    blkid_probe_enable_superblocks(probe.get(), 0);
    blkid_probe_enable_partitions(probe.get(), 1);
    QList<TableEntry> table;
    blkid_partlist list = blkid_probe_get_partitions(probe.get());
    const int count = list ? blkid_partlist_numof_partitions(list) : 0;
    for (int i = 0; i < count; ++i) {
        blkid_partition partition = blkid_partlist_get_partition(list, i);
        // libblkid counts 512-byte sectors, whatever the disk's own.
        table << TableEntry {blkid_partition_get_partno(partition),
            qint64(blkid_partition_get_start(partition)) * 512,
            qint64(blkid_partition_get_size(partition)) * 512};
    }
    return table;
}

// Whether the kernel lists exactly the partitions of `table` on the disk
// `disk`, each with its device node.
bool KernelShows(const QString& disk, const QList<TableEntry>& table)
{
    const SystemRoots roots;
    const QList<BlockPartition> partitions = DiskPartitions(roots.sys, disk);
    if (partitions.size() != table.size())
        return false;
    return std::all_of(table.begin(), table.end(), [&](const TableEntry& entry) {
        return std::any_of(partitions.begin(), partitions.end(), [&](const BlockPartition& partition) {
            struct stat node;
            return partition.number == entry.number && partition.start == entry.start
                && partition.size == entry.size
                && stat(QFile::encodeName(roots.dev + u'/' + partition.name).constData(), &node) == 0
                && S_ISBLK(node.st_mode)
                && QStringLiteral("%1:%2").arg(major(node.st_rdev)).arg(minor(node.st_rdev))
                == partition.device;
        });
    });
}

// Every mount of the disk and its partitions released through UDisks, the
// innermost first (a mount listed later may sit on an earlier one).
void ReleaseMounts(const QString& disk)
{
    const SystemRoots roots;
    QHash<QString, QString> nodes; // "major:minor" -> device node
    nodes.insert(BlockDevice(DiskSysPath(roots.sys, disk)), roots.dev + u'/' + disk);
    for (const BlockPartition& partition : DiskPartitions(roots.sys, disk))
        nodes.insert(partition.device, roots.dev + u'/' + partition.name);
    nodes.remove(QString());
    for (int released = 0;; ++released) {
        std::optional<MountEntry> last;
        for (const MountEntry& mount : ParseMountInfo(ReadFile(roots.mountInfo)))
            if (nodes.contains(mount.device))
                last = mount;
        if (!last)
            return;
        if (released == MostMounts)
            throw Error(QStringLiteral("%1 is still mounted at %2.").arg(last->source, last->mountPoint));
        UDisksUnmount(nodes.value(last->device));
    }
}

class UDisksRestore final : public DiskRestore {
public:
    UDisksRestore(UniqueFd fd, QString node, QString disk)
        : DiskRestore(std::move(fd))
        , m_node(std::move(node))
        , m_disk(std::move(disk))
    {
    }
    ~UDisksRestore() override
    {
        if (!m_fd.valid())
            return;
        // udevd re-reads a whole disk's table when it is closed after a
        // write; the rescan asks for it as well.
        m_fd.reset();
        try {
            UDisksRescan(m_node);
        } catch (const Error&) {
        }
    }

    void finish() override
    {
        if (!m_fd.valid())
            throw Error(QStringLiteral("%1 has been let go already.").arg(m_node));
        Flush(m_fd.get(), m_node);
        // libblkid's reads are not aligned for the caller's direct I/O.
        fcntl(m_fd.get(), F_SETFL, fcntl(m_fd.get(), F_GETFL) & ~O_DIRECT);
        const QList<TableEntry> table = TableOf(m_fd.get(), m_node);
        m_fd.reset();
        // The rescan re-reads the table at once, but the kernel refuses while
        // udev probes a partition; it is asked again until the kernel shows
        // the table or the time is up.
        const QDeadlineTimer deadline(TableWaitMilliseconds);
        QDeadlineTimer nextRescan(0);
        QString rescanError;
        for (;;) {
            if (nextRescan.hasExpired()) {
                try {
                    UDisksRescan(m_node);
                    rescanError.clear();
                } catch (const Error& error) {
                    rescanError = error.message();
                }
                nextRescan.setRemainingTime(RescanEveryMilliseconds);
            }
            if (KernelShows(m_disk, table))
                return;
            if (deadline.hasExpired())
                throw Error(
                    QStringLiteral("The kernel did not take the partition table written to %1 within %2 "
                                   "seconds%3")
                        .arg(m_node)
                        .arg(TableWaitMilliseconds / 1000)
                        .arg(rescanError.isEmpty() ? QStringLiteral(".")
                                                   : QStringLiteral(" (%1)").arg(rescanError)));
            QThread::msleep(50);
        }
    }

private:
    QString m_node;
    QString m_disk;
};

std::unique_ptr<DiskRestore> OpenThroughUDisks(const QString& node, quint64 diskseq)
{
    const QString disk = QFileInfo(node).fileName();
    if (DiskSequence(SystemRoots().sys, disk) != diskseq)
        throw DiskGone(node, diskseq);
    ReleaseMounts(disk);
    auto restore = std::make_unique<UDisksRestore>(UDisksOpenDevice(node), node, disk);
    RequireDisk(restore->fd(), node, diskseq);
    return restore;
}

} // namespace

std::unique_ptr<DiskRestore> OpenDiskForRestore(
    const QString& diskNode, quint64 diskseq, const QString& partitionCommand, const Privileges& privileges)
{
    if (!privileges.root && UDisksRunning())
        return OpenThroughUDisks(diskNode, diskseq);
    return OpenThroughCommand(diskNode, diskseq, partitionCommand, privileges);
}

} // namespace platform
