#pragma once

#include <QString>

namespace platform {

// Where the system is read from. Tests point these at a fixture tree; the
// program uses the defaults.
struct SystemRoots {
    QString sys = QStringLiteral("/sys");
    QString dev = QStringLiteral("/dev");
    QString mountInfo = QStringLiteral("/proc/self/mountinfo");
    QString mnt = QStringLiteral("/mnt");
    QString udevData = QStringLiteral("/run/udev/data"); // see UdevDatabase.h
    QString swaps = QStringLiteral("/proc/swaps");
    QString proc = QStringLiteral("/proc"); // the processes' folders
};

} // namespace platform
