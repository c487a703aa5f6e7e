#include "platform/Volumes.h"

#include "platform/DriveLetters.h"
#include "platform/Error.h"
#include "platform/MountTable.h"
#include "platform/SysfsBlock.h"
#include "platform/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>
#include <blkid/blkid.h>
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

struct ProbeDeleter {
    void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};
using Probe = std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeDeleter>;

struct Signature {
    QString type;
    QString version;
    QString label;
    QString uuid;
};

Signature ProbeSignature(int fd, const QString& path)
{
    Probe probe(blkid_new_probe());
    if (!probe)
        Fail(path, SystemErrorText(ENOMEM));
    if (blkid_probe_set_device(probe.get(), fd, 0, 0) != 0)
        Fail(path, QStringLiteral("the volume cannot be read"));
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(
        probe.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
    const int result = blkid_do_safeprobe(probe.get());
    // A volume without a file system is blank, not unreadable: it can be formatted.
    if (result == 1)
        return {};
    if (result == -2)
        Fail(path, QStringLiteral("conflicting file system signatures"));
    if (result != 0)
        Fail(path, QStringLiteral("the volume cannot be read"));
    const auto value = [&](const char* name) {
        const char* data = nullptr;
        return blkid_probe_lookup_value(probe.get(), name, &data, nullptr) == 0 ? QString::fromUtf8(data)
                                                                                : QString();
    };
    return {value("TYPE"), value("VERSION"), value("LABEL"), value("UUID")};
}

QString FileSystemName(const Signature& signature)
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

// File system type and data for mount(2) of a volume with the given signature.
std::pair<QByteArray, QByteArray> MountType(const Signature& signature)
{
    if (signature.type == u"vfat" || signature.type == u"msdos")
        return {"vfat", "utf8"};
    if (signature.type == u"ntfs")
        return {"ntfs3", {}};
    return {signature.type.toUtf8(), {}};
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

VolumeHandle::VolumeHandle(int fd, QChar letter, QString name, QString devicePath, QString diskSysPath,
    QString volumeSysPath, QString mountPoint)
    : fd_(fd)
    , letter_(letter)
    , name_(std::move(name))
    , devicePath_(std::move(devicePath))
    , diskSysPath_(std::move(diskSysPath))
    , volumeSysPath_(std::move(volumeSysPath))
    , mountPoint_(std::move(mountPoint))
{
}

VolumeHandle::VolumeHandle(VolumeHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , letter_(other.letter_)
    , name_(std::move(other.name_))
    , devicePath_(std::move(other.devicePath_))
    , diskSysPath_(std::move(other.diskSysPath_))
    , volumeSysPath_(std::move(other.volumeSysPath_))
    , mountPoint_(std::move(other.mountPoint_))
{
}

VolumeHandle& VolumeHandle::operator=(VolumeHandle&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        letter_ = other.letter_;
        name_ = std::move(other.name_);
        devicePath_ = std::move(other.devicePath_);
        diskSysPath_ = std::move(other.diskSysPath_);
        volumeSysPath_ = std::move(other.volumeSysPath_);
        mountPoint_ = std::move(other.mountPoint_);
    }
    return *this;
}

VolumeHandle::~VolumeHandle()
{
    if (fd_ >= 0)
        ::close(fd_);
}

VolumeInformation VolumeHandle::Information() const
{
    const Signature signature = ProbeSignature(fd_, devicePath_);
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
    for (const QString& disk : DisksBeneath(roots_.sys, major(status.st_dev), minor(status.st_dev))) {
        bool ok = false;
        const quint64 number
            = ReadAttribute(roots_.sys + QStringLiteral("/block/") + disk + QStringLiteral("/diskseq"))
                  .toULongLong(&ok);
        if (ok)
            numbers.append(number);
    }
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
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            Fail(path, SystemErrorText(errno));
        return VolumeHandle(fd, upper, entry.volume.name, path, entry.volume.diskSysPath,
            entry.volume.volumeSysPath, entry.mountPoint);
    }
    throw Error(QStringLiteral("No volume has the drive letter %1").arg(DriveName(upper)));
}

QString Volumes::RootFolder(QChar letter)
{
    const QChar upper = UpperCase(QString(letter)).front();
    QMutexLocker lock(&mutex_);
    for (const Present& entry : RefreshLocked()) {
        if (entry.letter != upper)
            continue;
        if (!entry.mountPoint.isEmpty())
            return entry.mountPoint;

        const QString device = roots_.dev + u'/' + entry.volume.name;
        const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            Fail(device, SystemErrorText(errno));
        const auto closeFd = qScopeGuard([fd] { ::close(fd); });
        const Signature signature = ProbeSignature(fd, device);
        if (signature.type.isEmpty())
            Fail(device, QStringLiteral("no file system recognised"));
        const auto [type, data] = MountType(signature);

        const QString target = QDir(roots_.mnt).filePath(LowerCase(QString(upper)));
        const bool made = !QFileInfo::exists(target);
        if (made && !QDir().mkpath(target))
            Fail(target, QStringLiteral("the mount folder cannot be made"));
        auto removeMade = qScopeGuard([&] {
            if (made)
                QDir().rmdir(target);
        });
        if (::mount(QFile::encodeName(device).constData(), QFile::encodeName(target).constData(),
                type.constData(), MS_NOSUID | MS_NODEV, data.isEmpty() ? nullptr : data.constData())
            != 0)
            Fail(device, QStringLiteral("cannot be mounted at %1: %2").arg(target, SystemErrorText(errno)));
        removeMade.dismiss();
        ownMounts_.insert(upper, {entry.volume.name, target, MountOwner::Process, made});
        return target;
    }
    throw Error(QStringLiteral("No volume has the drive letter %1").arg(DriveName(upper)));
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
