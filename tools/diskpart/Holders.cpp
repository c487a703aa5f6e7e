/*
 * Works out what keeps a disk busy and words it for the user. ProgramsUsing tests each process
 * folder against a list of device numbers: working and root folder first, then open files, then
 * memory maps, each step only when the earlier ones found nothing. MountsOnTop picks mounts below
 * one mount point, and BusyText joins both lists into one text. No state is kept, so a result is
 * only a snapshot.
 */
#include "Holders.h"

#include "platform/Text.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

namespace diskpart {
namespace {

constexpr qsizetype ProgramsNamed = 5;

// True when the file a /proc link names lies on one of the devices or is
// one of them.
bool OnDevice(const QString& link, const QList<DeviceNumber>& devices)
{
    struct stat file;
    if (stat(QFile::encodeName(link).constData(), &file) != 0)
        return false;
    // A file on the volume matches by st_dev. An opened node such as /dev/sdb1 lies on another
    // file system, so only its st_rdev, 8:17, gives it away.
    return devices.contains(ToDeviceNumber(file.st_dev))
        || (S_ISBLK(file.st_mode) && devices.contains(ToDeviceNumber(file.st_rdev)));
}

// True when a line of /proc/<pid>/maps maps a file of one of the devices:
// its fourth field is the device, "08:11" in hexadecimal.
bool MapsFrom(const QByteArray& maps, const QList<DeviceNumber>& devices)
{
    for (const QByteArray& line : maps.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Anonymous mappings have no path and so only five fields. Blanks in a path add fields at
        // the end and leave fields[3] in place.
        if (fields.size() < 6)
            continue;
        const QList<QByteArray> numbers = fields[3].split(':');
        bool majorOk = false, minorOk = false;
        // "08:11" becomes 8 and 17. Without a colon, value(1) is empty, its conversion fails and
        // the line is ignored.
        const DeviceNumber device {
            numbers.value(0).toUInt(&majorOk, 16), numbers.value(1).toUInt(&minorOk, 16)};
        if (majorOk && minorOk && devices.contains(device))
            return true;
    }
    return false;
}

} // namespace

QStringList ProgramsUsing(const QString& procRoot, const QList<DeviceNumber>& devices)
{
    QList<std::pair<qint64, QString>> found;
    const QDir proc(procRoot);
    for (const QString& name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isProcess = false;
        const qint64 pid = name.toLongLong(&isProcess);
        // This process holds the disk itself, locked against udev.
        if (!isProcess || pid == getpid())
            continue;
        const QString folder = proc.filePath(name);
        bool uses = OnDevice(folder + QStringLiteral("/cwd"), devices)
            || OnDevice(folder + QStringLiteral("/root"), devices);
        if (!uses) {
            const QDir fds(folder + QStringLiteral("/fd"));
            // QDir::System is needed for links to device nodes, which QDir::Files alone leaves
            // out.
            for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
                if ((uses = OnDevice(fds.filePath(fd), devices)))
                    break;
        }
        if (!uses) {
            QFile maps(folder + QStringLiteral("/maps"));
            uses = maps.open(QIODevice::ReadOnly) && MapsFrom(maps.readAll(), devices);
        }
        if (!uses)
            continue;
        QFile comm(folder + QStringLiteral("/comm"));
        const QString program = comm.open(QIODevice::ReadOnly)
            ? platform::Trim(QString::fromLocal8Bit(comm.readAll()))
            : QStringLiteral("?");
        found.append({pid, QStringLiteral("%1 (process %2)").arg(program).arg(pid)});
    }
    // Sorts by the numeric id, so process 999 comes before 1234.
    std::sort(found.begin(), found.end());
    QStringList programs;
    for (const auto& [pid, text] : found)
        programs << text;
    return programs;
}

QStringList MountsOnTop(const QList<platform::MountEntry>& mounts, const QString& mountPoint)
{
    // The closing slash keeps "/run/busy2" from counting as below "/run/busy".
    const QString below = mountPoint.endsWith(u'/') ? mountPoint : mountPoint + u'/';
    QStringList onTop;
    for (const platform::MountEntry& mount : mounts)
        if (mount.mountPoint.startsWith(below) && !onTop.contains(mount.mountPoint))
            onTop << mount.mountPoint;
    return onTop;
}

QString BusyText(const QStringList& programs, const QStringList& mountsOnTop)
{
    QStringList parts;
    if (!programs.isEmpty()) {
        // Seven programs give five names and " and 2 more"; first() must not be asked for more
        // than the list holds.
        QString used = QStringLiteral("in use by ")
            + programs.first(std::min(programs.size(), ProgramsNamed)).join(QStringLiteral(", "));
        if (programs.size() > ProgramsNamed)
            used += QStringLiteral(" and %1 more").arg(programs.size() - ProgramsNamed);
        parts << used;
    }
    if (!mountsOnTop.isEmpty())
        parts << mountsOnTop.join(QStringLiteral(", "))
                + (mountsOnTop.size() == 1 ? QStringLiteral(" is mounted on it")
                                           : QStringLiteral(" are mounted on it"));
    return parts.join(QStringLiteral("; "));
}

} // namespace diskpart
