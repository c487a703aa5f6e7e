#pragma once

// A Windows image (WIM) larger than FAT32's largest file, written as a
// spanned set of parts that Windows Setup reads in its place
// (sources/install.wim as sources/install.swm, sources/install2.swm, ...).
// See WimSet.md for why it goes through a temporary copy.

#include "copy/ImageListing.h"
#include "copy/SevenZip.h"
#include "copy/Verify.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

// The largest part wimlib is asked for: well under FAT32's 4 GiB - 1 byte,
// leaving room for the part's own tables, as other tools do.
constexpr qint64 WimPartSize = qint64(3800) << 20;

// Whether a file of Size at Path (inside the image) may be written as a set
// once its header says it is a WIM: over FAT32's largest file, named *.wim
// (any case), in the folder `sources` at the image's root (any case).
bool IsWimSetCandidate(const QString& Path, qint64 Size);

// Whether item Index of the open image starts with a WIM's header
// ("MSWIM\0\0\0"). Reads those bytes only.
bool IsWimItem(I7zInArchive& Archive, std::uint32_t Index);

// The paths of Items (the listing of the open image, in its order) that the
// copy writes as sets: the candidates whose header is a WIM's.
QStringList WimSetItems(I7zInArchive& Archive, const QList<TImageItem>& Items);

// The path of part Part (1, 2, ...) of the set for WimPath:
// "sources/install.wim" gives "sources/install.swm", "sources/install2.swm".
QString WimPartPath(const QString& WimPath, int Part);

// The room the set of a WIM of Size bytes takes at most on a volume of
// ClusterSize: the data, and for each part its headers, tables and the slack
// of its last cluster.
qint64 WimSetBytes(qint64 Size, qint64 ClusterSize);

// Told the bytes of a set's writing done so far: the temporary copy's, then
// the parts'; twice the WIM's size in all. False stops the writing.
using TWimSetProgress = std::function<bool(qint64 Done)>;

// Writes item Index of the open image, a WIM, into Folder (the copy's target)
// as a set of parts of at most PartSize bytes, beside where the item would
// go: the item is copied to a temporary file in the system's temporary folder
// (removed on every way out), which wimlib splits. Every part is added to
// Files (when given) with the digest of its data, for the read-back.
// Raises platform::Error naming the item on failure, and when Progress
// stopped it.
void WriteWimSet(I7zInArchive& Archive, std::uint32_t Index, const QString& Folder, qint64 PartSize,
    const TWimSetProgress& Progress, TWrittenFiles* Files = nullptr);
