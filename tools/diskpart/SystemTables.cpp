/*
 * Turns kernel tables and device numbers into values the rest of the program can compare.
 * ParseDeviceNumber and ToDeviceNumber yield the same pair, so a sysfs number can be matched with
 * one from stat.
 */
#include "SystemTables.h"

#include "platform/MountTable.h"
#include "platform/Text.h"

#include <sys/sysmacros.h>

namespace diskpart {
namespace {

QList<QByteArray> Fields(const QByteArray& line)
{
    QList<QByteArray> fields;
    // Columns are padded with runs of blanks, which split into empty fields.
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
    // Decimal, unlike the hexadecimal numbers in a maps file. "8:" fails on its empty second part.
    const DeviceNumber number {parts[0].toUInt(&majorOk), parts[1].toUInt(&minorOk)};
    if (!majorOk || !minorOk)
        return std::nullopt;
    return number;
}

DeviceNumber ToDeviceNumber(dev_t device)
{
    return {major(device), minor(device)};
}

QStringList ParseSwaps(const QByteArray& text)
{
    QStringList swaps;
    const QList<QByteArray> lines = text.split('\n');
    // The first line holds the column titles.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = Fields(platform::Trim(lines[i]).replace('\t', ' '));
        // Unescaping comes after the split, as a restored blank would cut the name in two.
        if (!fields.isEmpty())
            swaps << platform::UnescapeMountField(fields[0]);
    }
    return swaps;
}

bool IsSystemMountPoint(const QString& mountPoint)
{
    return mountPoint == u"/" || mountPoint == u"/boot" || mountPoint == u"/boot/efi";
}

} // namespace diskpart
