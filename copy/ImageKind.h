#pragma once

#include <QString>

namespace platform {
class MemoryLibrary;
}

// What an image file is, which decides what a job does with it.
enum class TImageKind {
    Udf, // a UDF image: its files are copied onto a FAT32 volume
    // ISO 9660 with a valid MBR or GPT partition table in its first sectors
    // (a "hybrid" image), unless it is a Windows-style image that has UDF as
    // well: written to the whole disk as it is
    DiskImage,
    Iso9660, // ISO 9660 without a partition table and without UDF: refused
    NotAnImage, // none of these: refused
};

// The kind of the image ISOFile, from its first sectors: the ISO 9660
// primary volume descriptor and the UDF descriptors of the volume
// recognition sequence (2048-byte sectors from sector 16), the MBR and the
// GPT headers. For an image with both UDF and a partition table it looks at
// the image's tree as well: a Windows-style image (/bootmgr, or
// /sources/install.wim, .esd or .swm) is copied, as Windows is set up from
// the copy, through its ISO 9660 folders first, then its UDF items through
// the archive library Library. Reads little, so that it can run when an image
// is chosen. Throws platform::Error with the reason when the file cannot be
// opened or read (as the archive binding words it), or when the archive
// library cannot list the UDF image it has to look into.
TImageKind ProbeImageKind(platform::MemoryLibrary& Library, const QString& ISOFile);
