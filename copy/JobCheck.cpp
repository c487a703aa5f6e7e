#include "copy/JobCheck.h"

#include "copy/CopyMarker.h"
#include "copy/ItemPaths.h"
#include "copy/WimSet.h"
#include "platform/Error.h"
#include "platform/FileIdentity.h"
#include "platform/TempFile.h"
#include "platform/Volumes.h"

#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <limits>
#include <vector>

namespace {

// Where the format step's partition starts on the disk.
constexpr qint64 FormatPartitionOffset = 1 << 20;
constexpr qint64 DirectoryEntryBytes = 32;

qint64 RoundUp(qint64 value, qint64 unit)
{
    return (value + unit - 1) / unit * unit;
}

// The files the copy writes, in its order.
QList<const TImageItem*> Files(const QList<TImageItem>& items)
{
    QList<const TImageItem*> files;
    for (const TImageItem& item : items)
        if (!item.IsFolder && !ItemPathParts(item.Path).isEmpty())
            files.append(&item);
    return files;
}

// The first component of each path that FAT32 cannot hold; a folder once.
QList<TRefusedItem> BadNames(const QList<const TImageItem*>& files)
{
    QList<TRefusedItem> refused;
    QSet<QString> named;
    for (const TImageItem* file : files) {
        QString prefix;
        for (const QString& part : ItemPathParts(file->Path)) {
            prefix += (prefix.isEmpty() ? QString() : QStringLiteral("/")) + part;
            const TFatNameCheck check = FatNameFault(part);
            if (check.Fault == TFatNameFault::None)
                continue;
            if (!named.contains(prefix)) {
                named.insert(prefix);
                refused.append({prefix, check, {}, {}, 0});
            }
            break;
        }
    }
    return refused;
}

// The items (files, or the folders of files) in the folder of a WIM written
// as a set that have the name of one of its parts: the set would replace
// them, a folder would stop it half-way.
QList<TRefusedItem> PartNamesTaken(const QList<const TImageItem*>& files, const QStringList& wimSets)
{
    QList<TRefusedItem> taken;
    QSet<QString> named;
    for (const TImageItem* file : files) {
        const QStringList parts = ItemPathParts(file->Path);
        for (const QString& wim : wimSets) {
            const QStringList wimParts = ItemPathParts(wim);
            const qsizetype depth = wimParts.size() - 1;
            if (depth < 0 || parts.size() <= depth || !IsWimPartName(parts[depth], wimParts.last()))
                continue;
            bool sameFolder = true;
            for (qsizetype i = 0; i < depth && sameFolder; ++i)
                sameFolder = parts[i].compare(wimParts[i], Qt::CaseInsensitive) == 0;
            const QString path = parts.first(depth + 1).join(u'/');
            if (sameFolder && !named.contains(path)) {
                named.insert(path);
                taken.append({path, {}, wim, {}, 0});
            }
        }
    }
    return taken;
}

// Whether the driver takes the two paths for one: the same number of names,
// each pair one name to it (any case of the ASCII letters, a short name).
bool SameFatPath(const QStringList& a, const QStringList& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        TFatFolder folder;
        folder.Add(a[i]);
        if (folder.Add(b[i]).Meets == TFatFolder::TMeets::Nothing)
            return false;
    }
    return true;
}

// The items a copy into Root would write over the image file itself, when
// the image lies on that volume: an item whose path there reaches the very
// file, or (on FAT) names the image's path as the driver compares names;
// for a WIM written as a set, the image in the WIM's folder under the name
// of the WIM or of a part, which the set removes first.
QList<TRefusedItem> ItemsOverImage(const QList<const TImageItem*>& files, const TTargetVolume& target,
    const QString& root, const QString& image)
{
    const std::optional<platform::FileIdentity> imageFile = platform::IdentityOf(image);
    const std::optional<platform::FileIdentity> volume = platform::IdentityOf(root + QStringLiteral("/."));
    if (!imageFile || !volume || imageFile->Device != volume->Device)
        return {};
    const QFileInfo imageInfo(image);
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString canonicalImage = imageInfo.canonicalFilePath();
    const QStringList imageParts = IsInsideFolder(canonicalRoot, canonicalImage)
        ? ItemPathParts(canonicalImage.mid(canonicalRoot.size()))
        : QStringList();
    const std::optional<platform::FileIdentity> imageFolder = platform::IdentityOf(imageInfo.absolutePath());

    QList<TRefusedItem> over;
    for (const TImageItem* file : files) {
        const std::optional<QString> path = ItemTargetPath(root + u'/', file->Path);
        if (!path)
            continue;
        bool hits;
        if (target.WimSets.contains(file->Path)) {
            const QString wimName = path->mid(path->lastIndexOf(u'/') + 1);
            hits = platform::IdentityOf(path->left(path->lastIndexOf(u'/'))) == imageFolder
                && (imageInfo.fileName().compare(wimName, Qt::CaseInsensitive) == 0
                    || IsWimPartName(imageInfo.fileName(), wimName));
        } else {
            hits = platform::IdentityOf(*path) == imageFile
                || (target.FatRules && !imageParts.isEmpty()
                    && SameFatPath(imageParts, ItemPathParts(file->Path)));
        }
        if (hits)
            over.append({file->Path, {}, {}, {}, 0});
    }
    return over;
}

// The root folder entries of the marker the copy keeps while incomplete.
qint64 MarkerEntries()
{
    TFatFolder folder;
    folder.Add(IncompleteCopyMarkerName);
    return folder.Entries();
}

// The folders the copy makes, each with the names it creates in them, as
// the driver keeps them. Two folders of one name become one: their files
// meet there.
struct TFolderTree {
    struct TFolder {
        TFatFolder Names;
        QStringList Paths; // image path of each name added
        QList<qsizetype> Folders; // of each name: its folder, or -1 for a file
    };
    std::vector<TFolder> Folders {1};
    QList<TRefusedItem> Met;
    QSet<QString> MetPaths;

    // Adds the file's path; false when a name of it meets an earlier one.
    bool Add(const QString& path)
    {
        const QStringList parts = ItemPathParts(path);
        qsizetype folder = 0;
        QString prefix;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            prefix += (i == 0 ? QString() : QStringLiteral("/")) + parts[i];
            const bool isFile = i == parts.size() - 1;
            const TFatFolder::TAdded added = Folders[folder].Names.Add(parts[i]);
            if (added.Meets == TFatFolder::TMeets::Nothing) {
                const qsizetype made = isFile ? -1 : qsizetype(Folders.size());
                Folders[folder].Paths.append(prefix);
                Folders[folder].Folders.append(made);
                if (!isFile)
                    Folders.emplace_back();
                folder = made;
                continue;
            }
            const qsizetype met = Folders[folder].Folders[added.Other];
            if (!isFile && added.Meets == TFatFolder::TMeets::SameName && met >= 0) {
                folder = met;
                continue;
            }
            if (!MetPaths.contains(prefix)) {
                MetPaths.insert(prefix);
                Met.append({prefix, {}, Folders[folder].Paths[added.Other], added.Meets, 0});
            }
            return false;
        }
        return true;
    }

    // The bytes the folders' entries take beyond what the volume has.
    qint64 Bytes(qint64 clusterSize, bool newVolume, bool labelled) const
    {
        qint64 bytes = 0;
        for (std::size_t i = 0; i < Folders.size(); ++i) {
            const bool root = i == 0;
            // "." and ".." in every folder but the root; the label and the
            // copy's marker (copy/CopyMarker.h) in the root.
            const qint64 entries
                = Folders[i].Names.Entries() + (root ? (labelled ? 1 : 0) + MarkerEntries() : 2);
            const qint64 folderBytes
                = std::max(RoundUp(entries * DirectoryEntryBytes, clusterSize), clusterSize);
            if (!root)
                bytes += folderBytes;
            else if (newVolume)
                bytes += folderBytes - clusterSize;
        }
        return bytes;
    }
};

} // namespace

std::optional<TJobRefusal> CheckCopy(const QList<TImageItem>& Items, const TTargetVolume& Target)
{
    const QList<const TImageItem*> files = Files(Items);
    qint64 needed = 0;
    if (Target.FatRules) {
        if (QList<TRefusedItem> bad = BadNames(files); !bad.isEmpty())
            return TJobRefusal {TJobRule::BadNames, bad, {}, 0, 0};

        TFolderTree tree;
        for (const TImageItem* file : files)
            tree.Add(file->Path);
        if (!tree.Met.isEmpty())
            return TJobRefusal {TJobRule::SameNames, tree.Met, {}, 0, 0};

        QList<TRefusedItem> large, solid;
        for (const TImageItem* file : files)
            if (file->Size > FatMaxFileSize && !Target.WimSets.contains(file->Path))
                (Target.SolidWims.contains(file->Path) ? solid : large)
                    .append({file->Path, {}, {}, {}, file->Size});
        if (!large.isEmpty())
            return TJobRefusal {TJobRule::FileTooLarge, large, {}, 0, 0};
        if (!solid.isEmpty())
            return TJobRefusal {TJobRule::SolidWim, solid, {}, 0, 0};
        needed += tree.Bytes(Target.ClusterSize, Target.NewVolume, Target.Labelled);
    }

    if (QList<TRefusedItem> taken = PartNamesTaken(files, Target.WimSets); !taken.isEmpty())
        return TJobRefusal {TJobRule::PartNameTaken, taken, {}, 0, 0};

    qint64 largestSet = 0;
    const TImageItem* largest = nullptr;
    for (const TImageItem* file : files) {
        if (!Target.WimSets.contains(file->Path)) {
            needed += RoundUp(file->Size, Target.ClusterSize);
            continue;
        }
        needed += WimSetBytes(file->Size, Target.ClusterSize);
        if (file->Size > largestSet) {
            largestSet = file->Size;
            largest = file;
        }
    }
    qint64 available = Target.Available;
    // Only when it matters: looking at what the volume holds costs a lookup
    // per file.
    if (needed > available && Target.Replaced) {
        for (const TImageItem* file : files)
            if (const qint64 replaced = Target.Replaced(file->Path); replaced >= 0)
                available += RoundUp(replaced, Target.ClusterSize);
    }
    if (needed > available)
        return TJobRefusal {TJobRule::NoRoom, {}, {}, needed, available};
    // The sets are written one at a time.
    if (largest && WimSetTempBytes(largestSet) > Target.TempAvailable)
        return TJobRefusal {TJobRule::NoTempRoom, {{largest->Path, {}, {}, {}, largestSet}},
            Target.TempFolder, WimSetTempBytes(largestSet), Target.TempAvailable};
    return std::nullopt;
}

namespace {

// The reason an image of Kind can be neither copied nor written as it is;
// empty for the kinds a job can use.
QString UnusableImageText(TImageKind kind, const QString& image)
{
    switch (kind) {
    case TImageKind::Iso9660:
        return QStringLiteral("%1 is an ISO 9660 image without UDF and without a partition table").arg(image);
    case TImageKind::NotAnImage:
        return QStringLiteral("%1 is not an image: it holds no ISO 9660 or UDF file system").arg(image);
    case TImageKind::Udf:
    case TImageKind::DiskImage:
        break;
    }
    return {};
}

} // namespace

std::optional<TJobRefusal> CheckJob(platform::MemoryLibrary& Library, platform::Volumes& Volumes,
    const TDriveInfo& Drive, const TJobRequest& Request, const std::function<QString()>& RootFolder,
    QStringList* WimSets, TImageKind* Kind)
{
    TImageKind kind = TImageKind::NotAnImage;
    QString unusable;
    try {
        kind = ProbeImageKind(Library, Request.ISOFile);
        unusable = UnusableImageText(kind, Request.ISOFile);
    } catch (const platform::Error& error) {
        unusable = error.message();
    }
    if (Kind)
        *Kind = kind;
    const auto refuse
        = [kind](TJobRule rule, const QString& reason, qint64 needed = 0, qint64 available = 0) {
              return TJobRefusal {rule, {}, reason, needed, available, kind};
          };

    // A disk image is written over the whole disk, whatever the boxes say.
    const bool diskImage = kind == TImageKind::DiskImage;
    const auto holds
        = [&](const QString& path) { return Volumes.DisksHolding(path).contains(Drive.DeviceNumber); };
    if (Request.Format || diskImage) {
        if (holds(Request.ProgramFolder))
            return refuse(TJobRule::DriveHoldsProgram, Request.ProgramFolder);
        if ((Request.Copy || diskImage) && holds(Request.ISOFile))
            return refuse(TJobRule::DriveHoldsImage, Request.ISOFile);
    }
    if (diskImage) {
        // A disk of unknown size leaves the room to the write.
        const qint64 size = QFileInfo(Request.ISOFile).size();
        if (Drive.DiskSize >= 0 && size > Drive.DiskSize)
            return refuse(TJobRule::ImageOverDisk, {}, size, Drive.DiskSize);
        return std::nullopt;
    }
    if (!Request.Copy)
        return std::nullopt;
    if (!Request.Format && Drive.DriveFileSystem.isEmpty())
        return refuse(TJobRule::NoFileSystem, {});
    if (!unusable.isEmpty())
        return refuse(TJobRule::ImageUnusable, unusable);

    QList<TImageItem> items;
    TTargetVolume target;
    try {
        const ComPtr<I7zInArchive> archive = OpenUdfImage(Library, Request.ISOFile);
        items = ListArchiveItems(*archive.get());
        target.WimSets = WimSetItems(*archive.get(), items, &target.SolidWims);
    } catch (const platform::Error& error) {
        return TJobRefusal {TJobRule::ImageUnusable, {}, error.message(), 0, 0};
    }
    if (WimSets)
        *WimSets = target.WimSets;
    if (!target.WimSets.isEmpty()) {
        target.TempFolder = platform::TempFolder();
        try {
            target.TempAvailable = platform::QueryFileSystemSpace(target.TempFolder).free;
        } catch (const platform::Error&) {
            // A temporary folder that cannot be had holds nothing.
            target.TempAvailable = 0;
        }
    }

    if (Request.Format) {
        const TFatVolume volume = FatFormatVolume(Drive.DiskSize - FormatPartitionOffset);
        target.ClusterSize = volume.ClusterSize;
        // A disk of unknown size leaves the room to the copy.
        target.Available = Drive.DiskSize < 0 ? std::numeric_limits<qint64>::max() : volume.FreeBytes;
        target.Labelled = Request.Labelled;
        return CheckCopy(items, target);
    }

    // The image's own rules first: they need no mount of the volume.
    target.FatRules = Drive.DriveFileSystem == u"FAT32" || Drive.DriveFileSystem == u"FAT";
    target.NewVolume = false;
    target.Available = std::numeric_limits<qint64>::max();
    if (std::optional<TJobRefusal> refusal = CheckCopy(items, target))
        return refusal;
    try {
        const QString root = RootFolder();
        if (QList<TRefusedItem> over = ItemsOverImage(Files(items), target, root, Request.ISOFile);
            !over.isEmpty())
            return TJobRefusal {TJobRule::ItemOverImage, over, Request.ISOFile, 0, 0};
        const platform::FileSystemSpace space = platform::QueryFileSystemSpace(root);
        target.Available = space.free;
        target.ClusterSize = std::max<qint64>(space.blockSize, 1);
        // What is at the path the copy would write the item to.
        target.Replaced = [root](const QString& path) {
            if (const std::optional<QString> written = ItemTargetPath(root + u'/', path)) {
                const QFileInfo file(*written);
                if (file.isFile())
                    return file.size();
            }
            return qint64(-1);
        };
    } catch (const platform::Error& error) {
        return TJobRefusal {TJobRule::DriveUnusable, {}, error.message(), 0, 0};
    }
    return CheckCopy(items, target);
}
