/*
 * Builds and changes a made-up system out of plain files, folders and links, and wraps the outside
 * programs that work on its nodes. AddDisk comes first: it records the folder and device number
 * that AddPartition, the udev entry and the mount table look up later. A node has to exist before
 * Format or WriteUdevData can read it. The mount table is rewritten in full from the list of
 * mounts at each change. LoopDevice is separate from the tree and attaches a real device through
 * losetup.
 */
#include "tests/drive/FixtureTree.h"

#include "platform/MountTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace fixture {
namespace {

// Writes blank, tab, newline and backslash as a backslash and three octal digits, the form
// mountinfo uses: a blank is 32, so it becomes \040. The backslash needs it too, or a folder
// really named with "\040" would be read back with a blank.
QByteArray EscapeMountField(const QString& text)
{
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\')
            out.append('\\').append(
                QByteArray::number(int(static_cast<unsigned char>(c)), 8).rightJustified(3, '0'));
        else
            out.append(c);
    }
    return out;
}

} // namespace

// Waits up to 60 seconds. Error text is merged into the output, which is filled in on failure too;
// LoopDevice takes its error from there.
bool Run(const QString& program, const QStringList& arguments, QString* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(60000);
    if (output)
        *output = QString::fromUtf8(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Reads the real table, not the made-up one. The folder must match the listed mount point exactly,
// so a trailing slash finds nothing; an unreadable table counts as not mounted.
bool MountedAt(const QString& folder)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    for (const platform::MountEntry& mount : platform::ParseMountInfo(table.readAll()))
        if (mount.mountPoint == folder)
            return true;
    return false;
}

FixtureTree::FixtureTree()
{
    // sys/block and sys/dev/block must exist before the first disk, because QFile::link does not
    // create the folder a link goes into.
    for (const char* folder : {"sys/block", "sys/dev/block", "sys/devices", "dev", "mnt", "udev"})
        QDir(path()).mkpath(QLatin1String(folder));
    WriteMountInfo();
    WriteFile(roots().swaps, "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
}

// The values are positional, so their order has to match the fields of SystemRoots.
platform::SystemRoots FixtureTree::roots() const
{
    return {path() + QStringLiteral("/sys"), path() + QStringLiteral("/dev"),
        path() + QStringLiteral("/mountinfo"), path() + QStringLiteral("/mnt"),
        path() + QStringLiteral("/udev"), path() + QStringLiteral("/swaps")};
}

QString FixtureTree::MountFolder(QChar letter) const
{
    return roots().mnt + u'/' + letter.toLower();
}

QString FixtureTree::NodePath(const QString& name) const
{
    return roots().dev + u'/' + name;
}

// Numbers run 240:0, 240:1 and so on and are not reused, so a disk removed and added again under
// its old name gets a new one.
QString FixtureTree::NewDevNumber()
{
    return QStringLiteral("240:%1").arg(nextMinor_++);
}

// The link is relative, for example ../../devices/virtual/block/loop0. The target need not exist
// yet: AddDisk calls this before it writes the disk's first file.
void FixtureTree::LinkDevNumber(const QString& dev, const QString& folder)
{
    const QString link = path() + QStringLiteral("/sys/dev/block/") + dev;
    QFile::link(QDir(QFileInfo(link).path()).relativeFilePath(folder), link);
}

// Creates missing parent folders, which is how the device folders come into being, and replaces
// earlier content.
void FixtureTree::WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

void FixtureTree::AddDisk(const QString& name, Bus bus, quint64 sequence, quint64 sectors,
    const UsbDevice& usb, const QString& backingFile)
{
    const QString devices = path() + QStringLiteral("/sys/devices");
    const int port = nextPort_++;
    QString parent; // the disk's "device", when it has one
    QString folder;
    switch (bus) {
    // The ids lie in the USB device's folder, several levels above the disk, so a reader has to
    // walk up to find them. arg() replaces each %1: for port 1 the parent ends in
    // 1-1/1-1:1.0/host1/target1:0:0/1:0:0:0.
    case Bus::Usb: {
        const QString usbDevice = devices + QStringLiteral("/pci0000:00/0000:00:14.0/usb1/1-%1").arg(port);
        WriteFile(usbDevice + QStringLiteral("/idVendor"), usb.vendorId.toUtf8() + '\n');
        WriteFile(usbDevice + QStringLiteral("/idProduct"), usb.productId.toUtf8() + '\n');
        WriteFile(usbDevice + QStringLiteral("/manufacturer"), usb.manufacturer.toUtf8() + '\n');
        WriteFile(usbDevice + QStringLiteral("/product"), usb.product.toUtf8() + '\n');
        if (!usb.serial.isEmpty())
            WriteFile(usbDevice + QStringLiteral("/serial"), usb.serial.toUtf8() + '\n');
        parent = usbDevice + QStringLiteral("/1-%1:1.0/host%1/target%1:0:0/%1:0:0:0").arg(port);
        folder = parent + QStringLiteral("/block/") + name;
        break;
    }
    case Bus::Sata:
        parent = devices
            + QStringLiteral("/pci0000:00/0000:00:17.0/ata%1/host%1/target%1:0:0/%1:0:0:0").arg(port);
        folder = parent + QStringLiteral("/block/") + name;
        break;
    // Here the disk lies directly in its controller's folder, with no "block" folder between.
    case Bus::Nvme:
        parent = devices + QStringLiteral("/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme%1").arg(port);
        folder = parent + u'/' + name;
        break;
    case Bus::Virtio:
        parent = devices + QStringLiteral("/pci0000:00/0000:00:04.0/virtio%1").arg(port);
        folder = parent + QStringLiteral("/block/") + name;
        break;
    // Leaves parent empty, so the disk gets no "device" link below.
    case Bus::Virtual:
        folder = devices + QStringLiteral("/virtual/block/") + name;
        break;
    }
    const QString dev = NewDevNumber();
    devNumbers_.insert(name, dev);
    diskPaths_.insert(name, folder);
    LinkDevNumber(dev, folder);
    WriteFile(folder + QStringLiteral("/size"), QByteArray::number(sectors) + '\n');
    WriteFile(folder + QStringLiteral("/diskseq"), QByteArray::number(sequence) + '\n');
    WriteFile(folder + QStringLiteral("/removable"), bus == Bus::Usb && usb.removable ? "1\n" : "0\n");
    WriteFile(folder + QStringLiteral("/dev"), dev.toUtf8() + '\n');
    if (!backingFile.isEmpty())
        WriteFile(folder + QStringLiteral("/loop/backing_file"), backingFile.toUtf8() + '\n');
    // The files above have created the folder by now, so the link can be placed in it; it leads
    // back up to the parent.
    if (!parent.isEmpty())
        QFile::link(QDir(folder).relativeFilePath(parent), folder + QStringLiteral("/device"));
    const QString blockLink = path() + QStringLiteral("/sys/block/") + name;
    QFile::link(QDir(QFileInfo(blockLink).path()).relativeFilePath(folder), blockLink);
}

// The disk must have been added before, since its folder is looked up by name. A name that ends in
// a digit gets a "p" before the number: sdb gives sdb1, loop0 gives loop0p1. The partition lies
// inside the disk's folder and has no link in sys/block.
QString FixtureTree::AddPartition(const QString& disk, int number, quint64 sectors)
{
    const QString name
        = disk + (disk.back().isDigit() ? QStringLiteral("p") : QString()) + QString::number(number);
    const QString folder = diskPaths_.value(disk) + u'/' + name;
    const QString dev = NewDevNumber();
    devNumbers_.insert(name, dev);
    partitions_[disk].append(name);
    LinkDevNumber(dev, folder);
    WriteFile(folder + QStringLiteral("/partition"), QByteArray::number(number) + '\n');
    WriteFile(folder + QStringLiteral("/size"), QByteArray::number(sectors) + '\n');
    WriteFile(folder + QStringLiteral("/dev"), dev.toUtf8() + '\n');
    return name;
}

// Partition folders go with the disk's folder, but their number links, nodes and mounts lie
// elsewhere and are removed name by name. The device number is dropped last, because the name of
// the link is built from it.
void FixtureTree::RemoveDisk(const QString& disk)
{
    QFile::remove(path() + QStringLiteral("/sys/block/") + disk);
    QDir(diskPaths_.take(disk)).removeRecursively();
    const QStringList names = QStringList {disk} + partitions_.take(disk);
    for (const QString& name : names) {
        QFile::remove(path() + QStringLiteral("/sys/dev/block/") + devNumbers_.value(name));
        RemoveNode(name);
        Unmount(name);
        devNumbers_.remove(name);
    }
}

bool FixtureTree::MakeNode(const QString& name, qint64 bytes)
{
    QFile file(NodePath(name));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(bytes);
}

bool FixtureTree::LinkNode(const QString& name, const QString& target)
{
    return QFile::link(target, NodePath(name));
}

bool FixtureTree::RemoveNode(const QString& name)
{
    return QFile::remove(NodePath(name));
}

// The list is taken by value, so removing the program name leaves the caller's list alone. It must
// not be empty.
bool FixtureTree::Format(const QString& name, QStringList command)
{
    const QString program = command.takeFirst();
    return Run(program, command << NodePath(name));
}

bool FixtureTree::WriteUdevData(const QString& name)
{
    QString properties;
    // blkid exits with 2 when it finds nothing: an entry without a file system.
    Run(QStringLiteral("blkid"),
        {QStringLiteral("-p"), QStringLiteral("-o"), QStringLiteral("udev"), NodePath(name)}, &properties);
    QByteArray entry = "S:disk/by-id/usb-fixture-" + name.toUtf8() + "\nI:1000000\n";
    // Each property line gets the prefix of the udev database: TYPE=vfat style lines become
    // E:TYPE=vfat.
    for (const QString& line : properties.split(u'\n', Qt::SkipEmptyParts))
        entry += "E:" + line.toUtf8() + '\n';
    entry += "G:systemd\nV:1\n";
    // The entry is filed under the device number, such as b240:1, so the volume must already be a
    // disk or partition of the tree; otherwise the result is false.
    WriteFile(path() + QStringLiteral("/udev/b") + devNumbers_.value(name), entry);
    return devNumbers_.contains(name);
}

void FixtureTree::Mount(const QString& name, const QString& mountPoint, const QString& fsType)
{
    mounts_.append({name, mountPoint, fsType});
    WriteMountInfo();
}

// Drops every mount of the volume, not just the last; a name that is not mounted changes nothing.
void FixtureTree::Unmount(const QString& name)
{
    mounts_.removeIf([&](const QStringList& mount) { return mount[0] == name; });
    WriteMountInfo();
}

void FixtureTree::WriteMountInfo()
{
    QByteArray text = "21 1 0:20 / /proc rw,relatime - proc proc rw\n"
                      "22 1 0:21 / /sys rw,relatime shared:2 - sysfs sysfs rw\n";
    // Starts well above the two fixed entries, so no mount id appears twice.
    int id = 100;
    for (const QStringList& mount : std::as_const(mounts_)) {
        text += QByteArray::number(id++) + " 1 " + devNumbers_.value(mount[0]).toUtf8() + " / "
            + EscapeMountField(mount[1]) + " rw,relatime shared:7 - " + mount[2].toUtf8() + ' '
            + EscapeMountField(NodePath(mount[0])) + " rw\n";
    }
    WriteFile(path() + QStringLiteral("/mountinfo"), text);
}

QString FixtureTree::AddUsbStick(
    const QString& disk, quint64 sequence, const QString& label, const QString& mountPoint)
{
    // 40 MiB is 41943040 bytes, or 81920 sectors of 512. The disk gets 2048 sectors more than its
    // partition, 83968 in all.
    constexpr qint64 bytes = 40 << 20;
    AddDisk(disk, Bus::Usb, sequence, bytes / 512 + 2048);
    const QString partition = AddPartition(disk, 1, bytes / 512);
    QStringList command {QStringLiteral("mkfs.fat"), QStringLiteral("-F"), QStringLiteral("32")};
    if (!label.isEmpty())
        command << QStringLiteral("-n") << label;
    // The image must exist before mkfs.fat runs on it. On failure the disk and partition stay in
    // the tree, but nothing is mounted.
    if (!MakeNode(partition, bytes) || !Format(partition, command))
        return {};
    if (!mountPoint.isEmpty())
        Mount(partition, mountPoint);
    return partition;
}

LoopDevice::LoopDevice(const QString& image, const QStringList& options)
{
    QString output;
    // With --show, losetup prints the path of the device it picked; trimming removes the line end.
    // On failure path_ stays empty, which makes isValid() false and keeps the destructor from
    // detaching anything.
    if (Run(QStringLiteral("losetup"),
            options + QStringList {QStringLiteral("--find"), QStringLiteral("--show"), image}, &output))
        path_ = output.trimmed();
    else
        error_ = output.trimmed();
}

LoopDevice::~LoopDevice()
{
    if (isValid())
        Run(QStringLiteral("losetup"), {QStringLiteral("--detach"), path_});
}

QString LoopDevice::name() const
{
    return QFileInfo(path_).fileName();
}

} // namespace fixture
