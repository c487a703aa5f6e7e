#include "copy/ImageCopy.h"

#include "copy/ImageListing.h"
#include "copy/SevenZipProgress.h"
#include "copy/WimSet.h"
#include "platform/FileSystemFlush.h"

#include <vector>

namespace {

// The extraction of everything but the WIMs written as sets, then the sets:
// the job's total once, each step's amounts after those before it; a set
// counts three times its WIM's size (see WimSetProgressBytes).
void CopyWithWimSets(I7zInArchive& archive, const QList<TImageItem>& items, const QStringList& sets,
    const QString& folder, TProgress& progress, TWrittenFiles* files)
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
        const T7zProgress told(archive, step);
        archive.ExtractItemsToFolder(others.data(), std::uint32_t(others.size()), folder);
    }
    for (const std::uint32_t other : others)
        base += items[other].Size;
    for (const std::uint32_t wim : wims) {
        TProgress step = progress.Step(base);
        WriteWimSet(archive, wim, folder, WimPartSize, step, files);
        base += WimSetProgressBytes(items[wim].Size);
    }
}

} // namespace

void CopyImageToFolder(platform::MemoryLibrary& Library, const QString& ImageFile, const QString& Folder,
    TProgress& Progress, TWrittenFiles* Files)
{
    const ComPtr<I7zInArchive> archive = OpenUdfImage(Library, ImageFile);
    archive->RecordWrittenFiles(Files);
    platform::ReadAllocationTable(Folder);
    const QList<TImageItem> items = ListArchiveItems(*archive.get());
    const QStringList sets = WimSetItems(*archive.get(), items);
    if (sets.isEmpty()) {
        const T7zProgress told(*archive.get(), Progress);
        archive->ExtractAllToFolder(Folder);
    } else {
        CopyWithWimSets(*archive.get(), items, sets, Folder, Progress, Files);
    }
    // "Copied" must mean on the device, not in the page cache.
    platform::FlushFileSystem(Folder);
}
