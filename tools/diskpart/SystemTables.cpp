#include "SystemTables.h"

#include "platform/Text.h"

namespace diskpart {
namespace {

QString Unescaped(const QByteArray& field)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < field.size(); ++i) {
        const bool octal = field[i] == '\\' && i + 3 < field.size();
        if (octal) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && code < 256) {
                bytes += char(code);
                i += 3;
                continue;
            }
        }
        bytes += field[i];
    }
    return QString::fromUtf8(bytes);
}

QList<QByteArray> Fields(const QByteArray& line)
{
    QList<QByteArray> fields;
    for (const QByteArray& field : line.split(' '))
        if (!field.isEmpty())
            fields << field;
    return fields;
}

} // namespace

std::optional<DeviceNumber> ParseDeviceNumber(const QByteArray& text)
{
    const QList<QByteArray> parts = platform::Trim(text).split(':');
    if (parts.size() != 2)
        return std::nullopt;
    bool majorOk = false;
    bool minorOk = false;
    const DeviceNumber number {parts[0].toUInt(&majorOk), parts[1].toUInt(&minorOk)};
    if (!majorOk || !minorOk)
        return std::nullopt;
    return number;
}

QList<MountEntry> ParseMountInfo(const QByteArray& text)
{
    // id parent major:minor root mount-point options [optional...] - type source super-options
    QList<MountEntry> mounts;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = Fields(line);
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 6 || separator < 6 || separator + 2 >= fields.size())
            continue;
        const std::optional<DeviceNumber> device = ParseDeviceNumber(fields[2]);
        if (!device)
            continue;
        mounts << MountEntry {*device, Unescaped(fields[4]), Unescaped(fields[separator + 1]),
            Unescaped(fields[separator + 2])};
    }
    return mounts;
}

QStringList ParseSwaps(const QByteArray& text)
{
    QStringList swaps;
    const QList<QByteArray> lines = text.split('\n');
    // The first line holds the column titles.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = Fields(platform::Trim(lines[i]).replace('\t', ' '));
        if (!fields.isEmpty())
            swaps << Unescaped(fields[0]);
    }
    return swaps;
}

bool IsSystemMountPoint(const QString& mountPoint)
{
    return mountPoint == u"/" || mountPoint == u"/boot" || mountPoint == u"/boot/efi";
}

} // namespace diskpart
