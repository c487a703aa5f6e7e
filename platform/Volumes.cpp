#include "platform/Volumes.h"

#include "platform/DriveLetters.h"
#include "platform/Error.h"
#include "platform/FileSystemProbe.h"
#include "platform/MountOptions.h"
#include "platform/MountTable.h"
#include "platform/SysfsBlock.h"
#include "platform/Text.h"
#include "platform/UdevDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {
namespace {

// Every error of this layer names the path (or drive) and the reason.
[[noreturn]] void Fail(const QString& path, const QString& reason)
{
    throw Error(QStringLiteral("%1: %2").arg(path, reason));
}

QString DriveName(QChar letter)
{
    return QString(letter) + u':';
}

QString FileSystemName(const FileSystemSignature& signature)
{
    if (signature.type == u"vfat" || signature.type == u"msdos")
        return signature.version == u"FAT32" ? QStringLiteral("FAT32") : QStringLiteral("FAT");
    if (signature.type == u"exfat")
        return QStringLiteral("exFAT");
    if (signature.type == u"ntfs")
        return QStringLiteral("NTFS");
    return UpperCase(signature.type);
}

// FAT and exFAT ids read "ABCD-1234"; other UUIDs give their first 8 hex digits.
quint32 SerialFromUuid(const QString& uuid)
{
    QString digits;
    for (const QChar c : uuid) {
        if (c == u'-')
            continue;
        if (!QStringLiteral("0123456789abcdefABCDEF").contains(c) || digits.size() == 8)
            break;
        digits.append(c);
    }
    return digits.size() == 8 ? digits.toUInt(nullptr, 16) : 0;
}

// The device node opened read-only and non-blocking. Where only root may
// open it and `rootOnlyIsNone` is set, no descriptor: the queries then read
// what every user may.
UniqueFd OpenNode(const QString& path, bool rootOnlyIsNone)
{
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() && !(rootOnlyIsNone && (errno == EACCES || errno == EPERM)))
        Fail(path, SystemErrorText(errno));
    return fd;
}

} // namespace

FileSystemSpace QueryFileSystemSpace(const QString& folder)
{
    struct statvfs info { };
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        Fail(folder, SystemErrorText(errno));
    return {qint64(info.f_blocks) * qint64(info.f_frsize), qint64(info.f_bavail) * qint64(info.f_frsize),
        qint64(info.f_bsize)};
}

struct Volumes::Present {
    BlockVolume volume;
    QChar letter;
    QString mountPoint; // where the whole file system is mounted; empty when nowhere
};

VolumeHandle::VolumeHandle(UniqueFd fd, QChar letter, QString name, QString devicePath, QString diskSysPath,
    QString volumeSysPath, QString mountPoint, QString device, QString udevData)
    : fd_(std::move(fd))
    , letter_(letter)
    , name_(std::move(name))
    , devicePath_(std::move(devicePath))
    , diskSysPath_(std::move(diskSysPath))
    , volumeSysPath_(std::move(volumeSysPath))
    , mountPoint_(std::move(mountPoint))
    , device_(std::move(device))
    , udevData_(std::move(udevData))
{
}

VolumeInformation VolumeHandle::Information() const
{
    const FileSystemSignature signature = fd_.valid() ? ProbeFileSystem(fd_.get(), devicePath_)
                                                      : UdevSignature(udevData_, device_, devicePath_);
    return {signature.label, FileSystemName(signature), SerialFromUuid(signature.uuid)};
}

StorageDescriptor VolumeHandle::Storage() const
{
    const QString resolved = QFileInfo(diskSysPath_).canonicalFilePath();
    if (resolved.isEmpty())
        Fail(diskSysPath_, QStringLiteral("the disk has no system entry"));
    StorageDescriptor descriptor;
    descriptor.diskDevice = QFileInfo(devicePath_).path() + u'/' + QFileInfo(diskSysPath_).fileName();
    bool sized = false;
    descriptor.diskSize = ReadAttribute(diskSysPath_ + QStringLiteral("/size")).toLongLong(&sized) * 512;
    if (!sized)
        descriptor.diskSize = -1;
    descriptor.vendor = ReadAttribute(diskSysPath_ + QStringLiteral("/device/vendor"));
    descriptor.model = ReadAttribute(diskSysPath_ + QStringLiteral("/device/model"));
    descriptor.removable = ReadAttribute(diskSysPath_ + QStringLiteral("/removable")) == u"1";
    const QString usb = UsbDevicePath(resolved);
    if (usb.isEmpty())
        return descriptor;
    descriptor.usb = true;
    const auto attribute = [&](const char* name) { return ReadAttribute(usb + u'/' + QLatin1String(name)); };
    QStringList raw;
    if (!attribute("idVendor").isEmpty() || !attribute("idProduct").isEmpty())
        raw.append(attribute("idVendor") + u':' + attribute("idProduct"));
    for (const char* text : {"manufacturer", "product"})
        if (!attribute(text).isEmpty())
            raw.append(attribute(text));
    descriptor.rawProperties = raw.join(u' ');
    descriptor.serialNumber = attribute("serial");
    // Disks without a SCSI identity (card readers of other kinds) go by their USB names.
    if (descriptor.vendor.isEmpty() && descriptor.model.isEmpty()) {
        descriptor.vendor = attribute("manufacturer");
        descriptor.model = attribute("product");
    }
    return descriptor;
}

quint64 VolumeHandle::DiskNumber() const
{
    const QString path = diskSysPath_ + QStringLiteral("/diskseq");
    bool ok = false;
    const quint64 number = ReadAttribute(path).toULongLong(&ok);
    if (!ok)
        Fail(path, QStringLiteral("the disk has no sequence number"));
    return number;
}

qint64 VolumeHandle::TotalSpace() const
{
    if (!mountPoint_.isEmpty())
        return QueryFileSystemSpace(mountPoint_).total;
    const QString path = volumeSysPath_ + QStringLiteral("/size");
    bool ok = false;
    const qint64 sectors = ReadAttribute(path).toLongLong(&ok);
    if (!ok || sectors < 0)
        Fail(path, QStringLiteral("the volume size cannot be read"));
    return sectors * 512;
}

qint64 VolumeHandle::FreeSpace() const
{
    if (mountPoint_.isEmpty())
        Fail(devicePath_, QStringLiteral("the volume is not mounted"));
    return QueryFileSystemSpace(mountPoint_).free;
}

Volumes::Volumes(SystemRoots roots)
    : roots_(std::move(roots))
{
}

Volumes& Volumes::System()
{
    static Volumes system;
    return system;
}

Volumes::Snapshot::Snapshot(Volumes& volumes)
    : volumes_(volumes)
{
    QMutexLocker lock(&volumes_.mutex_);
    if (volumes_.snapshotUsers_++ > 0)
        return;
    try {
        volumes_.snapshot_ = std::make_shared<const QList<Present>>(volumes_.RefreshLocked());
    } catch (const Error&) {
        // Unreadable now: the queries made meanwhile read and fail on their own.
    }
}

Volumes::Snapshot::~Snapshot()
{
    QMutexLocker lock(&volumes_.mutex_);
    if (--volumes_.snapshotUsers_ == 0)
        volumes_.snapshot_.reset();
}

QList<Volumes::Present> Volumes::RefreshLocked()
{
    if (snapshot_)
        return *snapshot_;
    const QList<BlockVolume> volumes = ScanBlockVolumes(roots_.sys);
    QFile table(roots_.mountInfo);
    if (!table.open(QIODevice::ReadOnly))
        Fail(roots_.mountInfo, table.errorString());
    const QList<MountEntry> mounts = ParseMountInfo(table.readAll());

    // A later mount on the same folder hides the earlier one: the last wins the letter.
    QMap<QChar, QString> letterDevice;
    for (const MountEntry& mount : mounts) {
        const QChar letter = MountedLetter(mount.mountPoint, roots_.mnt);
        if (!letter.isNull())
            letterDevice.insert(letter, mount.root == u"/" ? mount.device : QString());
    }

    QList<Present> present;
    QStringList names;
    QList<QChar> mounted;
    for (const BlockVolume& volume : volumes) {
        Present entry {volume, {}, {}};
        if (!volume.device.isEmpty()) {
            for (auto it = letterDevice.cbegin(); it != letterDevice.cend() && entry.letter.isNull(); ++it)
                if (it.value() == volume.device)
                    entry.letter = it.key();
            for (const MountEntry& mount : mounts)
                if (entry.mountPoint.isEmpty() && mount.device == volume.device && mount.root == u"/")
                    entry.mountPoint = mount.mountPoint;
            if (!entry.letter.isNull())
                entry.mountPoint = QDir(roots_.mnt).filePath(QString(LowerCase(QString(entry.letter))));
        }
        names.append(volume.name);
        mounted.append(entry.letter);
        present.append(entry);
    }
    const QList<QChar> letters = AssignDriveLetters(names, mounted, bindings_);
    for (qsizetype i = 0; i < present.size(); ++i)
        present[i].letter = letters[i];
    return present;
}

QList<quint64> Volumes::DisksHolding(const QString& path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    QList<quint64> numbers;
    for (const QString& disk : DisksBeneath(roots_.sys, major(status.st_dev), minor(status.st_dev)))
        if (const std::optional<quint64> number = DiskSequence(roots_.sys, disk))
            numbers.append(*number);
    return numbers;
}

QList<QChar> Volumes::Letters()
{
    QMutexLocker lock(&mutex_);
    QList<QChar> letters;
    for (const Present& entry : RefreshLocked())
        if (!entry.letter.isNull())
            letters.append(entry.letter);
    std::sort(letters.begin(), letters.end());
    return letters;
}

VolumeHandle Volumes::Open(QChar letter)
{
    const QChar upper = UpperCase(QString(letter)).front();
    QMutexLocker lock(&mutex_);
    for (const Present& entry : RefreshLocked()) {
        if (entry.letter != upper)
            continue;
        const QString path = roots_.dev + u'/' + entry.volume.name;
        UniqueFd fd = OpenNode(path, true);
        // Root's open says "no medium" for an empty card reader slot; where
        // only root may open it, its size of nothing says so.
        if (!fd.valid() && ReadAttribute(entry.volume.volumeSysPath + QStringLiteral("/size")) == u"0")
            Fail(path, SystemErrorText(ENOMEDIUM));
        return VolumeHandle(std::move(fd), upper, entry.volume.name, path, entry.volume.diskSysPath,
            entry.volume.volumeSysPath, entry.mountPoint, entry.volume.device, roots_.udevData);
    }
    throw Error(QStringLiteral("No volume has the drive letter %1").arg(DriveName(upper)));
}

QString Volumes::RootFolder(QChar letter)
{
    const QChar upper = UpperCase(QString(letter)).front();
    const auto find = [&]() -> Present {
        for (const Present& entry : RefreshLocked())
            if (entry.letter == upper)
                return entry;
        throw Error(QStringLiteral("No volume has the drive letter %1").arg(DriveName(upper)));
    };

    UnmountedVolume unmounted;
    QString name;
    Mounter mounter;
    {
        QMutexLocker lock(&mutex_);
        const Present entry = find();
        if (!entry.mountPoint.isEmpty())
            return entry.mountPoint;
        name = entry.volume.name;
        const QString device = roots_.dev + u'/' + name;
        const QString target = QDir(roots_.mnt).filePath(LowerCase(QString(upper)));
        if (!mounter_) {
            const QString type = ProbeFileSystem(OpenNode(device, false).get(), device).type;
            if (type.isEmpty())
                Fail(device, QStringLiteral("no file system recognised"));
            const bool made = MountAt(device, target, VolumeMountOptions(type, std::nullopt));
            ownMounts_.insert(upper, {name, target, MountOwner::Process, made});
            return target;
        }
        unmounted = {upper, device,
            ReadAttribute(entry.volume.diskSysPath + QStringLiteral("/diskseq")).toULongLong(),
            ReadAttribute(entry.volume.volumeSysPath + QStringLiteral("/partition")).toInt(), target};
        mounter = mounter_;
    }

    // The mounter may wait for the user's authorisation; the lock is not held
    // meanwhile.
    try {
        const Mounted mounted = mounter(unmounted);
        QMutexLocker lock(&mutex_);
        ownMounts_.insert(upper, {name, mounted.mountPoint, mounted.owner, false});
        return mounted.mountPoint;
    } catch (const Error&) {
        // A desktop automounter may have mounted the volume in the meantime.
        QMutexLocker lock(&mutex_);
        for (const Present& entry : RefreshLocked())
            if (entry.letter == upper && !entry.mountPoint.isEmpty())
                return entry.mountPoint;
        throw;
    }
}

void Volumes::SetMounter(Mounter mounter)
{
    QMutexLocker lock(&mutex_);
    mounter_ = std::move(mounter);
}

QString Volumes::DevicePath(QChar letter)
{
    const QChar upper = UpperCase(QString(letter)).front();
    QMutexLocker lock(&mutex_);
    for (const Present& entry : RefreshLocked())
        if (entry.letter == upper)
            return roots_.dev + u'/' + entry.volume.name;
    return {};
}

void Volumes::RecordCommandMount(QChar letter)
{
    const QChar upper = UpperCase(QString(letter)).front();
    QMutexLocker lock(&mutex_);
    for (const Present& entry : RefreshLocked())
        if (entry.letter == upper && !entry.mountPoint.isEmpty()) {
            ownMounts_.insert(
                upper, {entry.volume.name, entry.mountPoint, MountOwner::PartitionCommand, false});
            return;
        }
}

bool Volumes::StillMounted(const OwnMount& mount) const
{
    QFile table(roots_.mountInfo);
    if (!table.open(QIODevice::ReadOnly))
        return true; // unknown: releasing it is tried, and says why it fails
    const QList<MountEntry> mounts = ParseMountInfo(table.readAll());
    return std::any_of(mounts.begin(), mounts.end(),
        [&](const MountEntry& entry) { return entry.mountPoint == mount.mountPoint; });
}

Volumes::MountOwner Volumes::OwnerOfMount(QChar letter)
{
    const QChar upper = UpperCase(QString(letter)).front();
    QMutexLocker lock(&mutex_);
    const auto found = ownMounts_.constFind(upper);
    if (found == ownMounts_.cend())
        return MountOwner::None;
    if (!StillMounted(*found)) {
        ownMounts_.erase(found);
        return MountOwner::None;
    }
    return found->owner;
}

QList<QChar> Volumes::OwnMounts()
{
    QList<QChar> letters;
    {
        QMutexLocker lock(&mutex_);
        letters = ownMounts_.keys();
    }
    letters.removeIf([this](QChar letter) { return OwnerOfMount(letter) == MountOwner::None; });
    std::sort(letters.begin(), letters.end());
    return letters;
}

void Volumes::ReleaseMount(QChar letter)
{
    const QChar upper = UpperCase(QString(letter)).front();
    QMutexLocker lock(&mutex_);
    const auto found = ownMounts_.constFind(upper);
    if (found == ownMounts_.cend())
        return;
    const OwnMount mount = *found;
    if (mount.owner == MountOwner::Process && StillMounted(mount)) {
        const QByteArray target = QFile::encodeName(mount.mountPoint);
        // The unmount writes back what is left and marks a FAT volume clean.
        if (::umount2(target.constData(), UMOUNT_NOFOLLOW) != 0)
            Fail(mount.mountPoint, QStringLiteral("cannot be unmounted: %1").arg(SystemErrorText(errno)));
        if (mount.madeFolder)
            ::rmdir(target.constData());
    }
    ownMounts_.erase(found);
    // Unmounted, the volume would fall back to the first free letter: it
    // keeps the one the user saw.
    bindings_.insert(mount.name, upper);
}

} // namespace platform
