/*
 * Turns a file system name into the arguments of mount(2) and carries out mounts and unmounts.
 * MountVolume opens the device, probes its type, runs that type through VolumeMountOptions and
 * hands the result to MountAt, which makes the folder if needed and calls the kernel. The two
 * unmount functions share one helper and differ only in the flag they pass.
 */
#include "platform/MountOptions.h"

#include "platform/Error.h"
#include "platform/FileSystemProbe.h"
#include "platform/UniqueFd.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// `data` holds the fixed options and must not be null, since VolumeMountOptions looks at its first
// character; "" stands for none.
struct FileSystemRow {
    const char* blkidType;
    const char* kernelType;
    const char* data;
    bool takesOwner; // no owners on disk: uid= and gid= give the files one
};

constexpr FileSystemRow FileSystems[] = {
    {"vfat", "vfat", "utf8", true},
    {"msdos", "vfat", "utf8", true},
    {"exfat", "exfat", "", true},
    {"ntfs", "ntfs3", "", true},
};

constexpr unsigned long AlwaysFlags = MS_NOSUID | MS_NODEV;

} // namespace

MountOptions VolumeMountOptions(const QString& fsType, const std::optional<UserIds>& owner)
{
    // A type without a row in the table, ext4 for instance, keeps these defaults: its own name for
    // the kernel, the two flags and no data.
    MountOptions options {fsType.toUtf8(), AlwaysFlags, {}};
    for (const FileSystemRow& row : FileSystems) {
        if (fsType != QLatin1String(row.blkidType))
            continue;
        options.type = row.kernelType;
        QList<QByteArray> data;
        if (*row.data)
            data << row.data;
        // For "vfat" with user 1000 and group 1000 the joined text is "utf8,uid=1000,gid=1000";
        // for "exfat" without an owner it stays empty.
        if (row.takesOwner && owner)
            data << "uid=" + QByteArray::number(owner->uid) << "gid=" + QByteArray::number(owner->gid);
        options.data = data.join(',');
    }
    return options;
}

bool MountAt(const QString& device, const QString& target, const MountOptions& options)
{
    const QByteArray folder = QFile::encodeName(target);
    bool made = false;
    // Making the folder straight away, instead of looking for it first, tells reliably whether
    // this call made it. EEXIST also covers a target that is no folder, which is left for mount to
    // refuse.
    if (mkdir(folder.constData(), 0755) == 0)
        made = true;
    else if (errno != EEXIST)
        throw Error(QStringLiteral("Cannot make the folder %1: %2").arg(target, SystemErrorText(errno)));
    if (mount(QFile::encodeName(device).constData(), folder.constData(), options.type.constData(),
            options.flags, options.data.isEmpty() ? nullptr : options.data.constData())
        != 0) {
        // Saved at once, because the rmdir below may overwrite errno and the message would then
        // give the wrong reason.
        const int error = errno;
        // A folder that was there before the call is kept.
        if (made)
            rmdir(folder.constData());
        throw Error(QStringLiteral("Cannot mount %1 at %2: %3").arg(device, target, SystemErrorText(error)));
    }
    return made;
}

bool MountVolume(const QString& devicePath, const QString& target)
{
    const UniqueFd fd(::open(QFile::encodeName(devicePath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        throw Error(QStringLiteral("%1: %2").arg(devicePath, SystemErrorText(errno)));
    const QString type = ProbeFileSystem(fd.get(), devicePath).type;
    if (type.isEmpty())
        throw Error(devicePath + QStringLiteral(": no file system recognised"));
    // Without an owner no uid= or gid= is added, even for the file systems that take them.
    return MountAt(devicePath, target, VolumeMountOptions(type, std::nullopt));
}

namespace {

void Unmount(const QString& mountPoint, int flags, bool removeFolder)
{
    const QByteArray target = QFile::encodeName(mountPoint);
    // UMOUNT_NOFOLLOW refuses a mount point whose last component is a symbolic link, so the link's
    // target is not unmounted in its place.
    if (::umount2(target.constData(), flags | UMOUNT_NOFOLLOW) != 0)
        throw Error(QStringLiteral("%1: cannot be unmounted: %2").arg(mountPoint, SystemErrorText(errno)));
    // The result is ignored, since the unmount has succeeded by now. rmdir removes only an empty
    // folder, so one with files of its own underneath stays.
    if (removeFolder)
        ::rmdir(target.constData());
}

} // namespace

void UnmountVolume(const QString& mountPoint, bool removeFolder)
{
    Unmount(mountPoint, 0, removeFolder);
}

void DetachVolume(const QString& mountPoint, bool removeFolder)
{
    Unmount(mountPoint, MNT_DETACH, removeFolder);
}

} // namespace platform
