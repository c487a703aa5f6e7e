#pragma once

#include "copy/FatNames.h"
#include "copy/ImageKind.h"
#include "copy/ImageListing.h"
#include "drive/uDrive.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace platform {
class Volumes;
}

// The check of a job before anything is written: what would make the job
// fail half-way, or lose a file in silence, refuses it while the drive is
// still untouched. A disk image (see copy/ImageKind.h) is written over the
// whole disk: only the rules of a wipe and the disk's size apply to it.

enum class TJobRule {
    DriveHoldsProgram, // formatting would destroy the running program's folder
    DriveHoldsImage, // formatting would destroy the ISO file the copy reads
    NoFileSystem, // a copy without format onto a blank volume
    DriveUnusable, // a copy without format: the volume's folder cannot be had
    ItemOverImage, // a copy without format: an item would replace the ISO file, which is on the drive
    ImageUnusable, // not a UDF image nor a disk image, damaged, or unreadable
    ImageOverDisk, // a disk image larger than the whole disk
    BadNames, // names that FAT32 cannot hold
    SameNames, // items that FAT32 takes for one name
    FileTooLarge, // files over FAT32's 4 GiB - 1 byte
    SolidWim, // WIMs over FAT32's largest file that no set of parts can be made of
    PartNameTaken, // items named as a part of a WIM's set (see copy/WimSet.h)
    NoRoom, // the files do not fit
    NoTempRoom, // a WIM's temporary copy and part do not fit in the temporary folder
};

// One item a rule refuses.
struct TRefusedItem {
    QString Path; // inside the image
    TFatNameCheck Fault; // BadNames
    QString Other; // SameNames: the earlier item it meets; PartNameTaken: the WIM
    TFatFolder::TMeets Meets = TFatFolder::TMeets::Nothing; // SameNames
    qint64 Size = 0; // FileTooLarge, SolidWim, NoTempRoom
};

struct TJobRefusal {
    TJobRule Rule = TJobRule::ImageUnusable;
    QList<TRefusedItem> Items; // in the order the copy would meet them
    // ImageUnusable, DriveUnusable: why; DriveHolds*, ItemOverImage: the path held;
    // NoTempRoom: the temporary folder
    QString Reason;
    qint64 Needed = 0; // NoRoom, NoTempRoom: bytes the copy would take; ImageOverDisk: the image's
    qint64 Available = 0; // NoRoom, NoTempRoom: bytes it may take; ImageOverDisk: the disk's
    // The image's kind as the check found it (NotAnImage when it cannot be
    // read): DriveHolds* of a DiskImage are those of a write over the whole
    // disk, ImageUnusable of an Iso9660 or NotAnImage is that of an image
    // that can neither be copied nor written as it is.
    TImageKind Kind = TImageKind::Udf;
};

// The volume a copy goes to.
struct TTargetVolume {
    bool FatRules = true; // FAT32's names, same names and largest file apply
    qint64 Available = 0; // bytes the copy may fill
    qint64 ClusterSize = 512; // the unit files and folders get space in
    // A volume just made: its root folder has its first cluster already, with
    // the label's entry in it when the volume is Labelled.
    bool NewVolume = true;
    bool Labelled = false;
    // A volume with files: the bytes of the file now at an item's path (-1
    // when there is none), which the copy frees by replacing it.
    std::function<qint64(const QString& Path)> Replaced;
    // The WIMs the copy writes as sets of parts (see copy/WimSet.h), which
    // FAT32's largest file does not limit, and the room for their temporary
    // files (see WimSetTempBytes), one set at a time, in TempFolder.
    QStringList WimSets;
    // WIMs over FAT32's largest file that hold solid resources: wimlib
    // cannot split them.
    QStringList SolidWims;
    qint64 TempAvailable = 0;
    QString TempFolder;
};

// The image's items against the target, rule by rule: names, same names,
// file sizes, room, the temporary files' room; the first rule broken refuses
// the copy. Only files count: the copy makes a folder for the files in it and
// never an empty one.
std::optional<TJobRefusal> CheckCopy(const QList<TImageItem>& Items, const TTargetVolume& Target);

// What the Process job is about to do.
struct TJobRequest {
    QString ISOFile;
    bool Format = false;
    bool Copy = false;
    bool Labelled = false; // the format gives the volume a label
    QString ProgramFolder; // the running program's folder
};

// The whole check of a job on Drive. The image's kind first (ProbeImageKind),
// which goes to Kind (when given; NotAnImage for a file that cannot be read):
// a DiskImage, whatever Format and Copy say, gets the rules of a wipe
// (DriveHoldsProgram, DriveHoldsImage) and ImageOverDisk, nothing more. Any
// other kind gets the drive rules of a format; a format alone needs no image.
// A copy refuses an image that is not UDF or cannot be read (ImageUnusable),
// then checks the image's items as the archive library lists them, through CheckCopy
// against the volume the format makes, or the drive's own volume, the image
// read through the archive library Library. Volumes tells which disks hold
// the program and the image. RootFolder gives the drive's root folder the way
// the copy will get it, mounting the volume when it is mounted nowhere; it is
// called only by a copy without format, to learn the volume's room once the
// image's own rules have passed, and the platform::Error it throws refuses
// the job (DriveUnusable). The WIMs the copy would write as sets of parts go
// to WimSets (when given), for the confirmation. Nothing is written.
std::optional<TJobRefusal> CheckJob(platform::MemoryLibrary& Library, platform::Volumes& Volumes,
    const TDriveInfo& Drive, const TJobRequest& Request, const std::function<QString()>& RootFolder,
    QStringList* WimSets = nullptr, TImageKind* Kind = nullptr);
