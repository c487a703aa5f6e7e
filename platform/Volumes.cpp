/*
 * Lists the block volumes present, gives them drive letters and answers queries about one of them.
 * RefreshLocked joins the sysfs scan with the mount table and has AssignDriveLetters settle the
 * letters; Letters, Open and both Find overloads search that list under mutex_. While a Snapshot
 * lives, they use the list it took instead of reading the system again. Open returns a
 * VolumeHandle that carries its own descriptor and paths, so its queries need neither the mutex
 * nor the list, but its mount point stays the one found at opening.
 */
#include "platform/Volumes.h"

#include "platform/DriveLetters.h"
#include "platform/Error.h"
#include "platform/FileSystemProbe.h"
#include "platform/MountTable.h"
#include "platform/SysfsBlock.h"
#include "platform/Text.h"
#include "platform/UdevDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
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

// FAT32 alone keeps its number; other vfat or msdos versions, such as FAT16, become "FAT". Names
// not listed are upper-cased, "ext4" to "EXT4", and an empty type stays empty.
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
    // Eight hex digits fill the 32 bits exactly: "ABCD-1234" gives 0xABCD1234. A foreign character
    // ends the loop early, and fewer than eight digits give 0.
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
// open it, no descriptor: the queries then read what every user may.
UniqueFd OpenNode(const QString& path)
{
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // Just these two errors lead to an invalid descriptor, so callers may take one to mean missing
    // permission.
    if (!fd.valid() && errno != EACCES && errno != EPERM)
        Fail(path, SystemErrorText(errno));
    return fd;
}

} // namespace

QString NoVolumeText(QChar letter)
{
    return QStringLiteral("No volume has the drive letter %1:").arg(UpperCase(QString(letter)));
}

FileSystemSpace QueryFileSystemSpace(const QString& folder)
{
    struct statvfs info { };
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        Fail(folder, SystemErrorText(errno));
    // Both block counts are in units of f_frsize, not f_bsize. f_bavail leaves out the blocks
    // reserved for root. The factors are widened before multiplying.
    return {qint64(info.f_blocks) * qint64(info.f_frsize), qint64(info.f_bavail) * qint64(info.f_frsize),
        qint64(info.f_bsize)};
}

// One row of the list that RefreshLocked builds; a null letter means that the volume has none.
struct Volumes::Present {
    BlockVolume volume;
    QChar letter;
    QString mountPoint; // where the whole file system is mounted; empty when nowhere
};

VolumeHandle::VolumeHandle(UniqueFd fd, VolumeId id, QChar letter, QString name, QString devicePath,
    QString diskSysPath, QString volumeSysPath, QString mountPoint, QString device, QString udevData)
    : fd_(std::move(fd))
    , id_(id)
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

// Probes the open node, or takes udev's stored result when OpenNode got no permission.
VolumeInformation VolumeHandle::Information() const
{
    const FileSystemSignature signature = fd_.valid() ? ProbeFileSystem(fd_.get(), devicePath_)
                                                      : UdevSignature(udevData_, device_, devicePath_);
    return {signature.label, FileSystemName(signature), SerialFromUuid(signature.uuid)};
}

StorageDescriptor VolumeHandle::Storage() const
{
    // canonicalFilePath follows symbolic links and gives an empty text when the target does not
    // exist, for instance once the disk is unplugged.
    const QString resolved = QFileInfo(diskSysPath_).canonicalFilePath();
    if (resolved.isEmpty())
        Fail(diskSysPath_, QStringLiteral("the disk has no system entry"));
    StorageDescriptor descriptor;
    // Joins the node's folder and the disk's name: /dev/sdb1 on a disk whose entry ends in sdb
    // gives /dev/sdb.
    descriptor.diskDevice = QFileInfo(devicePath_).path() + u'/' + QFileInfo(diskSysPath_).fileName();
    bool sized = false;
    // sysfs counts in 512-byte units whatever the disk's own sector size: "2048" gives 1048576
    // bytes. Text that is no number ends as -1.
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
    // One of the two ids is enough; a missing one leaves its side of the colon empty, as in
    // "1234:".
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
    // The kernel counts this number upwards, so a disk plugged in later gets another one even
    // under the same name.
    const QString path = diskSysPath_ + QStringLiteral("/diskseq");
    bool ok = false;
    const quint64 number = ReadAttribute(path).toULongLong(&ok);
    if (!ok)
        Fail(path, QStringLiteral("the disk has no sequence number"));
    return number;
}

qint64 VolumeHandle::TotalSpace() const
{
    // A mounted volume reports its file system's size, an unmounted one the size of its device, so
    // the answers for one volume can differ.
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
    // Unlike TotalSpace, this has no sysfs value to fall back on.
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
    // Built on the first call, which C++ makes thread-safe; its callers share the bindings and the
    // snapshot.
    static Volumes system;
    return system;
}

Volumes::Snapshot::Snapshot(Volumes& volumes)
    : volumes_(volumes)
{
    QMutexLocker lock(&volumes_.mutex_);
    // Only the user that raises the count from 0 reads the system; nested or concurrent ones share
    // its list. If that reading failed, they do not retry it, and RefreshLocked reads afresh for
    // each query.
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

// The caller must hold mutex_, which guards snapshot_ and bindings_.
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
        // A mount of a subfolder stores an empty device. It still replaces the entry of an earlier
        // mount on that folder, so the volume hidden beneath does not get the letter.
        if (!letter.isNull())
            letterDevice.insert(letter, mount.root == u"/" ? mount.device : QString());
    }

    QList<Present> present;
    QStringList names;
    QList<QChar> mounted;
    for (const BlockVolume& volume : volumes) {
        Present entry {volume, {}, {}};
        if (!volume.device.isEmpty()) {
            // The map is ordered by letter, so a volume mounted on both the D and F folders gets
            // D.
            for (auto it = letterDevice.cbegin(); it != letterDevice.cend() && entry.letter.isNull(); ++it)
                if (it.value() == volume.device)
                    entry.letter = it.key();
            // Here the first mount of the file system's root counts; a bind mount of a subfolder
            // would not show the whole volume.
            for (const MountEntry& mount : mounts)
                if (entry.mountPoint.isEmpty() && mount.device == volume.device && mount.root == u"/")
                    entry.mountPoint = mount.mountPoint;
            // The letter's folder takes precedence over an earlier mount elsewhere: with the
            // default roots, E gives /mnt/e.
            if (!entry.letter.isNull())
                entry.mountPoint = QDir(roots_.mnt).filePath(QString(LowerCase(QString(entry.letter))));
        }
        names.append(volume.name);
        mounted.append(entry.letter);
        present.append(entry);
    }
    // names, mounted and the returned letters run parallel to present, so a volume without a
    // letter must add its null entry too. Letters assigned here leave mountPoint alone: such a
    // volume may be mounted elsewhere or nowhere.
    const QList<QChar> letters = AssignDriveLetters(names, mounted, bindings_);
    for (qsizetype i = 0; i < present.size(); ++i)
        present[i].letter = letters[i];
    return present;
}

QList<quint64> Volumes::DisksHolding(const QString& path)
{
    // st_dev is the number of the device that holds the path, and several disks may lie beneath
    // it. Disks without a sequence number are left out, so an empty list can also mean that none
    // could be identified.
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
    // The list follows the order of the scan, not of the letters.
    std::sort(letters.begin(), letters.end());
    return letters;
}

VolumeHandle Volumes::Open(QChar letter)
{
    // Upper-cased before comparing, so 'e' and 'E' ask for the same volume.
    const QChar upper = UpperCase(QString(letter)).front();
    QMutexLocker lock(&mutex_);
    for (const Present& entry : RefreshLocked()) {
        if (entry.letter != upper)
            continue;
        const QString path = roots_.dev + u'/' + entry.volume.name;
        UniqueFd fd = OpenNode(path);
        // Root's open says "no medium" for an empty card reader slot; where
        // only root may open it, its size of nothing says so.
        if (!fd.valid() && ReadAttribute(entry.volume.volumeSysPath + QStringLiteral("/size")) == u"0")
            Fail(path, SystemErrorText(ENOMEDIUM));
        return VolumeHandle(std::move(fd), {entry.volume.diskSequence, entry.volume.partition}, upper,
            entry.volume.name, path, entry.volume.diskSysPath, entry.volume.volumeSysPath, entry.mountPoint,
            entry.volume.device, roots_.udevData);
    }
    throw Error(NoVolumeText(upper));
}

// Returns a copy of the first entry that `match` accepts. `match` runs with mutex_ held and must
// not call a method that locks it again, as QMutex is not recursive.
template <typename Match> std::optional<PresentVolume> Volumes::FindWhere(Match match)
{
    QMutexLocker lock(&mutex_);
    for (const Present& entry : RefreshLocked()) {
        const VolumeId id {entry.volume.diskSequence, entry.volume.partition};
        if (!match(entry, id))
            continue;
        // This is the folder that belongs to the letter, whether or not the volume is mounted
        // there; mountPoint tells where it is.
        const QString letterFolder
            = entry.letter.isNull() ? QString() : QDir(roots_.mnt).filePath(LowerCase(QString(entry.letter)));
        return PresentVolume {id, entry.letter, entry.volume.name, roots_.dev + u'/' + entry.volume.name,
            entry.mountPoint, letterFolder};
    }
    return std::nullopt;
}

std::optional<PresentVolume> Volumes::Find(QChar letter)
{
    const QChar upper = UpperCase(QString(letter)).front();
    return FindWhere([upper](const Present& entry, const VolumeId&) { return entry.letter == upper; });
}

std::optional<PresentVolume> Volumes::Find(const VolumeId& id)
{
    // An id with disk 0 names no volume and is answered without a scan; PresentNow keeps the same
    // rule.
    if (id.disk == 0)
        return std::nullopt;
    return FindWhere([&id](const Present&, const VolumeId& present) { return present == id; });
}

// Asks sysfs directly, without the mutex or the snapshot, so a disk that has gone is noticed even
// while a Snapshot lives.
bool Volumes::PresentNow(const VolumeId& id) const
{
    if (id.disk == 0)
        return false;
    const QString disk = DiskWithSequence(roots_.sys, id.disk);
    if (disk.isEmpty())
        return false;
    // Partition 0 stands for the whole disk, whose presence was just established.
    if (id.partition == 0)
        return true;
    const QList<BlockPartition> partitions = DiskPartitions(roots_.sys, disk);
    return std::any_of(partitions.begin(), partitions.end(),
        [&id](const BlockPartition& partition) { return partition.number == id.partition; });
}

void Volumes::KeepLetter(const PresentVolume& volume)
{
    if (volume.letter.isNull())
        return;
    QMutexLocker lock(&mutex_);
    // The binding goes by the volume's name, not its id, and reaches AssignDriveLetters at the
    // next refresh; a snapshot already taken keeps its letters.
    bindings_.insert(volume.name, UpperCase(QString(volume.letter)).front());
}

} // namespace platform
