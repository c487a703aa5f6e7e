#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// Names on FAT32 as this system's vfat driver stores them, mounted the way
// the program and the desktop mount sticks (utf8, short names "mixed", code
// page 437, I/O charset ascii). Measured in the test guest:
// - a name holds no character below U+0020 and none of " * : < > ? \ |;
// - a trailing space is refused; trailing dots are dropped ("dup." is stored
//   as "dup", "..." is refused);
// - at most 255 UTF-16 units;
// - two names are the same when they are equal with the 26 ASCII letters
//   folded, or when one equals the other's short (8.3) name; other letters
//   keep their case (é and É, д and Д are two names) unless both names are
//   valid 8.3 names whose code page 437 upper case is the same (é.txt and
//   É.txt: the second is refused or found as the first).

// What keeps FAT32 from holding a name.
enum class TFatNameFault {
    None,
    ControlCharacter, // below U+0020
    ForbiddenCharacter, // " * : < > ? \ |
    EndsInDot, // the driver would drop the dots
    EndsInSpace,
    TooLong, // over 255 UTF-16 units
};

struct TFatNameCheck {
    TFatNameFault Fault = TFatNameFault::None;
    QChar Character; // the first offending character, for the two character faults
};

TFatNameCheck FatNameFault(const QString& Name);

// The names of one folder as the driver keeps them, added in the order they
// are created: each with the short name the driver gives it (the 8.3 name
// itself, else a basis with a numeric tail ~1 to ~9; beyond that the driver
// takes a time-based tail, which nothing can meet by prediction).
class TFatFolder {
public:
    enum class TMeets {
        Nothing, // a new name
        SameName, // the driver finds the earlier name: the file would replace it
        SameShortName, // the driver refuses it: the earlier name holds its 8.3 name
    };
    struct TAdded {
        TMeets Meets = TMeets::Nothing;
        qsizetype Other = -1; // the earlier name met, by the order added
    };

    // A name met is not added; the name must be one FAT can hold.
    TAdded Add(const QString& Name);
    // The 32-byte directory entries the names take (long name entries and
    // the short entry of each).
    qsizetype Entries() const { return FEntries; }

private:
    // What the driver finds a name by: its long name and its short name as
    // shown, both with ASCII letters folded; the first name added wins.
    QHash<QString, qsizetype> FFound;
    QHash<QByteArray, qsizetype> FShortNames; // 11 bytes each
    qsizetype FCount = 0;
    qsizetype FEntries = 0;
};

// The 11-byte short name the driver stores for Name when Name is a valid 8.3
// name, else empty. Exposed for tests.
QByteArray FatShortName(const QString& Name);

// The geometry of the FAT32 volume that mkfs.fat (dosfstools 4.2, the format
// step's formatter) makes on a partition of PartitionBytes: the cluster size
// and the bytes its free clusters hold once the root folder has its first
// cluster. mkfs.fat cuts the volume to whole tracks; the format step gives it
// the geometry (-g 255/63, tools/diskpart), so the kernel's view of the
// disk's geometry, which a user cannot read, does not change the room.
struct TFatVolume {
    qint64 ClusterSize = 0;
    qint64 FreeBytes = 0;
};
TFatVolume FatFormatVolume(qint64 PartitionBytes);

// FAT32's largest file: 4 GiB - 1 byte.
constexpr qint64 FatMaxFileSize = 0xFFFFFFFFLL;
