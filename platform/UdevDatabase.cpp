/*
 * Turns udev's record of one device into a file system signature. UdevSignature opens the entry,
 * ParseUdevSignature collects its properties, and DecodeUdevValue undoes the escapes in label and
 * UUID.
 */
#include "platform/UdevDatabase.h"

#include "platform/Error.h"

#include <QFile>
#include <QHash>

namespace platform {
namespace {

// Gives -1 for other characters, by which DecodeUdevValue recognises a malformed escape and copies
// it unchanged.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QString DecodeUdevValue(const QByteArray& encoded)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '\\' && i + 3 < encoded.size() && encoded[i + 1] == 'x'
            && HexDigit(encoded[i + 2]) >= 0 && HexDigit(encoded[i + 3]) >= 0) {
            // "\x20" gives 2 * 16 + 0 = 32, a blank. UTF-8 is decoded after the loop, since one
            // letter may span several escapes.
            bytes.append(char(HexDigit(encoded[i + 2]) * 16 + HexDigit(encoded[i + 3])));
            i += 3;
        } else {
            bytes.append(encoded[i]);
        }
    }
    return QString::fromUtf8(bytes);
}

FileSystemSignature ParseUdevSignature(const QByteArray& entry)
{
    QHash<QByteArray, QByteArray> properties;
    for (const QByteArray& line : entry.split('\n')) {
        if (!line.startsWith("E:"))
            continue;
        const qsizetype equals = line.indexOf('=');
        // The key starts at index 2, after "E:", so this drops lines with an empty key or no "="
        // (-1). Later "=" signs stay in the value.
        if (equals > 2)
            properties.insert(line.mid(2, equals - 2), line.mid(equals + 1));
    }
    const auto value = [&](const char* encoded, const char* plain) {
        return properties.contains(encoded) ? DecodeUdevValue(properties.value(encoded))
                                            : QString::fromUtf8(properties.value(plain));
    };
    // Without a type the result is empty, even if a label or UUID is recorded.
    if (properties.value("ID_FS_TYPE").isEmpty())
        return {};
    return {QString::fromUtf8(properties.value("ID_FS_TYPE")),
        QString::fromUtf8(properties.value("ID_FS_VERSION")), value("ID_FS_LABEL_ENC", "ID_FS_LABEL"),
        value("ID_FS_UUID_ENC", "ID_FS_UUID")};
}

FileSystemSignature UdevSignature(const QString& udevData, const QString& device, const QString& path)
{
    QFile entry(udevData + QStringLiteral("/b") + device);
    if (device.isEmpty() || !entry.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1: the volume is not known to udev").arg(path));
    return ParseUdevSignature(entry.readAll());
}

} // namespace platform
