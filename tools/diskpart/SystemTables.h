#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <sys/types.h>

namespace diskpart {

// A block device number as the kernel writes it ("8:1").
struct DeviceNumber {
    unsigned major = 0;
    unsigned minor = 0;
    bool operator==(const DeviceNumber&) const = default;
};

// The swap areas (device or file names) listed in a /proc/swaps text.
QStringList ParseSwaps(const QByteArray& text);

// The number of a device as stat gives it.
DeviceNumber ToDeviceNumber(dev_t device);

// "8:1" as found in a sysfs dev file; nothing for anything else.
std::optional<DeviceNumber> ParseDeviceNumber(const QByteArray& text);

// The mount points whose volumes the running system cannot lose.
bool IsSystemMountPoint(const QString& mountPoint);

} // namespace diskpart
