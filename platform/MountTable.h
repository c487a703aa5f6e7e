#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace platform {

// One line of a mountinfo table (proc(5)).
struct MountEntry {
    QString device; // "major:minor" of the mounted device
    QString root; // folder of the file system that is mounted ("/" for the whole file system)
    QString mountPoint; // where it is mounted, unescaped
    QString fsType;
    QString source;
};

// Parses mountinfo text; malformed lines are skipped.
QList<MountEntry> ParseMountInfo(const QByteArray& text);

// A path field of mountinfo or /proc/swaps with the kernel's \ooo escapes
// (blanks, tabs, newlines, backslashes) undone.
QString UnescapeMountField(const QByteArray& field);

} // namespace platform
