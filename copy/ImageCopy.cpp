#include "copy/ImageCopy.h"

#include "copy/ImageListing.h"
#include "copy/SevenZipProgress.h"
#include "copy/WimSet.h"
#include "platform/FileSystemFlush.h"

#include <vector>

namespace {

// The files among Items (all for null) into every target still alive.
void ExtractToTargets(I7zInArchive& archive, const std::vector<std::uint32_t>* items,
    std::vector<TCopyTarget>& targets, TProgress& progress)
{
    TTargetFanOut fanOut(targets, progress);
    const T7zProgress told(archive, progress);
    archive.ExtractItemsToFanOut(items ? items->data() : nullptr,
        items ? std::uint32_t(items->size()) : 0xFFFFFFFF, fanOut.FanOut(), fanOut.Digest());
}

// The extraction of everything but the WIMs written as sets, then the sets:
// the job's total once, each step's amounts after those before it; a set
// counts three times its WIM's size (see WimSetProgressBytes).
void CopyWithWimSets(I7zInArchive& archive, const QList<TImageItem>& items, const QStringList& sets,
    std::vector<TCopyTarget>& targets, TProgress& progress)
{
    std::vector<std::uint32_t> others;
    std::vector<std::uint32_t> wims;
    qint64 total = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const bool set = !items[i].IsFolder && sets.contains(items[i].Path);
        (set ? wims : others).push_back(std::uint32_t(i));
        total += set ? WimSetProgressBytes(items[i].Size) : items[i].Size;
    }
    progress.SetTotal(total);
    qint64 base = 0;
    {
        // The library's own total is the step's, not the job's.
        TProgress step = progress.Step(base);
        ExtractToTargets(archive, &others, targets, step);
    }
    for (const std::uint32_t other : others)
        base += items[other].Size;
    for (const std::uint32_t wim : wims) {
        TProgress step = progress.Step(base);
        WriteWimSet(archive, wim, targets, WimPartSize, step);
        base += WimSetProgressBytes(items[wim].Size);
    }
}

} // namespace

void CopyImageToFolders(platform::MemoryLibrary& Library, const QString& ImageFile,
    std::vector<TCopyTarget>& Targets, TProgress& Progress)
{
    const ComPtr<I7zInArchive> archive = OpenUdfImage(Library, ImageFile);
    for (const TCopyTarget& target : Targets)
        if (!target.Failure)
            platform::ReadAllocationTable(target.Folder);
    const QList<TImageItem> items = ListArchiveItems(*archive.get());
    const QStringList sets = WimSetItems(*archive.get(), items);
    try {
        if (sets.isEmpty())
            ExtractToTargets(*archive.get(), nullptr, Targets, Progress);
        else
            CopyWithWimSets(*archive.get(), items, sets, Targets, Progress);
    } catch (...) {
        // A step tells the failure of its own first target.
        CheckSomeTargetAlive(Targets);
        throw;
    }
    // "Copied" must mean on the device, not in the page cache.
    ForEachTarget(Targets, true, [](TCopyTarget& target) {
        platform::FlushFileSystem(target.Folder);
        if (target.Files)
            target.Files->AllOnDevice();
    });
}

void CopyImageToFolder(platform::MemoryLibrary& Library, const QString& ImageFile, const QString& Folder,
    TProgress& Progress, TWrittenFiles* Files)
{
    std::vector<TCopyTarget> targets {{Folder, Files, nullptr}};
    CopyImageToFolders(Library, ImageFile, targets, Progress);
}
