#pragma once

// A Windows image (WIM) larger than FAT32's largest file, written as a
// spanned set of parts that Windows Setup reads in its place
// (sources/install.wim as sources/install.swm, sources/install2.swm, ...).
// See WimSet.md for why it goes through a temporary copy.

#include "copy/CopyTargets.h"
#include "copy/ImageListing.h"
#include "copy/Progress.h"
#include "copy/SevenZip.h"
#include "copy/Verify.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

// The largest part wimlib is asked for: well under FAT32's 4 GiB - 1 byte,
// leaving room for the part's own tables, as other tools do.
constexpr qint64 WimPartSize = qint64(3800) << 20;

// Whether a file of Size at Path (inside the image) may be written as a set
// once its header says it is a WIM: over FAT32's largest file, named *.wim
// (any case), in the folder `sources` at the image's root (any case).
bool IsWimSetCandidate(const QString& Path, qint64 Size);

// What item Index of the open image is by the start of its header: no WIM
// (it does not start with "MSWIM\0\0\0"), a WIM, or a WIM of solid resources
// (header version 0xE00, as DISM's /Compress:recovery and wimlib's --solid
// write), which wimlib cannot split. Reads those 16 bytes only.
enum class TWimKind { NotWim, Wim, SolidWim };
TWimKind WimKindOf(I7zInArchive& Archive, std::uint32_t Index);

// The paths of Items (the listing of the open image, in its order) that the
// copy writes as sets: the candidates whose header is a WIM's. Candidates that
// are WIMs of solid resources go to Solid (when given): no set can be made.
QStringList WimSetItems(I7zInArchive& Archive, const QList<TImageItem>& Items, QStringList* Solid = nullptr);

// The path of part Part (1, 2, ...) of the set for WimPath:
// "sources/install.wim" gives "sources/install.swm", "sources/install2.swm".
QString WimPartPath(const QString& WimPath, int Part);

// Whether Name is one a part of the set of the WIM named WimName gets:
// "install.swm", "install2.swm", ... for "install.wim", in any case. Every
// number counts, as the count of parts is known only once they are written.
bool IsWimPartName(const QString& Name, const QString& WimName);

// The room the set of a WIM of Size bytes takes at most on a volume of
// ClusterSize: the data, and for each part its headers, tables and the slack
// of its last cluster.
qint64 WimSetBytes(qint64 Size, qint64 ClusterSize);

// The room a set of a WIM of Size bytes takes at most in the temporary
// folder: the WIM's copy and its largest part (when no file inside the WIM is
// over the part size).
qint64 WimSetTempBytes(qint64 Size);

// The amount a set of a WIM of Size bytes counts in the progress: its
// temporary copy, wimlib's writing of the parts, and their copy onto the
// drive, each the WIM's size.
constexpr qint64 WimSetProgressBytes(qint64 Size)
{
    return 3 * Size;
}

// Writes item Index of the open image, a WIM, into the folder of every
// target still alive (the copy's targets) as a set of parts of at most
// PartSize bytes, beside where the item would go: the item is copied once to
// a temporary file in the system's temporary folder, which wimlib splits
// once into parts in a temporary folder of its own; each part, once wimlib
// has finished it, is read once and copied onto every target (TTargetFanOut;
// the temporary files are removed on every way out). A file of the WIM's
// name or of a part's name already in a target's folder (an earlier copy's)
// is removed first: Setup would read it in place of the new set. Every part
// is added to a target's Files (when given) with the digest of the data
// written there, for the read-back. A target that fails (its folder leads
// outside it, a part it cannot write) is dropped with its Failure, the
// others go on. Progress's total is set here to WimSetProgressBytes of the
// item's size, then it is told the amount done so far, never less than
// before. Raises platform::Error naming the item on failure, and when
// Progress was cancelled; when every target failed, the first one's failure.
void WriteWimSet(I7zInArchive& Archive, std::uint32_t Index, std::vector<TCopyTarget>& Targets,
    qint64 PartSize, TProgress& Progress);
