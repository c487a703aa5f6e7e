#pragma once

#include "platform/Privileged.h"
#include "platform/UniqueFd.h"

#include <QString>
#include <memory>

namespace platform {

// A whole disk opened for writing an image onto it and reading it back.
class DiskRestore {
public:
    // Without finish(): the descriptor closed, the disk let go (the kernel
    // re-reads its table all the same).
    virtual ~DiskRestore() = default;
    DiskRestore(const DiskRestore&) = delete;
    DiskRestore& operator=(const DiskRestore&) = delete;

    // Read-write, for this process alone (O_EXCL); the caller may set
    // O_DIRECT with fcntl(F_SETFL). -1 once finish() has run.
    int fd() const { return m_fd.get(); }
    // The writes are on the device (fsync), the descriptor closed, the
    // kernel has re-read the table and shows its partitions. Runs once.
    // Throws platform::Error with the reason.
    virtual void finish() = 0;

protected:
    explicit DiskRestore(UniqueFd fd)
        : m_fd(std::move(fd))
    {
    }
    UniqueFd m_fd;
};

// Opens the disk with the sequence number diskseq (node diskNode,
// "/dev/sdb"): as root, through the partitioning command run directly; as a
// user where udisksd runs, through UDisks2 (the desktop's own authorisation),
// else through the partitioning command started by pkexec. The disk's mounts
// are released first. Throws platform::Error with the reason (pkexec's
// refusal as PkexecRefusal words it; the reason of the command's failure
// line; UDisks' error).
std::unique_ptr<DiskRestore> OpenDiskForRestore(
    const QString& diskNode, quint64 diskseq, const QString& partitionCommand, const Privileges& privileges);

} // namespace platform
