#include "copy/WimSet.h"

#include "copy/FatNames.h"
#include "copy/ItemPaths.h"
#include "copy/SevenZipProgress.h"
#include "platform/Error.h"
#include "platform/TempFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <wimlib.h>

namespace {

constexpr char WimMagic[8] = {'M', 'S', 'W', 'I', 'M', 0, 0, 0};
// The header's version (a little-endian 32-bit word at byte 12) of a WIM that
// holds solid resources.
constexpr std::uint32_t WimSolidVersion = 0xE00;
constexpr std::uint32_t WimVersionOffset = 12;
// Headers, blob table and XML of one part, with plenty to spare.
constexpr qint64 WimPartOverhead = qint64(16) << 20;
// The parts are copied onto the drive in reads and writes of this size.
constexpr qint64 PartCopyChunk = qint64(4) << 20;

qint64 RoundUp(qint64 value, qint64 unit)
{
    return (value + unit - 1) / unit * unit;
}

QString WimlibText(int code)
{
    return QString::fromUtf8(wimlib_get_error_string(static_cast<wimlib_error_code>(code)));
}

// The temporary copy of the WIM, removed when it goes, and beside it a
// folder of its own (mode 0700, made anew) for the parts wimlib writes, which
// goes with everything in it.
class TTempCopy {
public:
    TTempCopy()
        : Path(platform::CreateTempFile(QStringLiteral("~"), QStringLiteral(".TMP")))
        , parts_(Path.chopped(4) + QStringLiteral("-XXXXXX"))
    {
        if (!parts_.isValid()) {
            platform::RemoveFile(Path);
            throw platform::Error(QStringLiteral("Cannot create a temporary folder in \"%1\": %2")
                                      .arg(QFileInfo(Path).path(), parts_.errorString()));
        }
    }
    ~TTempCopy() { platform::RemoveFile(Path); }
    TTempCopy(const TTempCopy&) = delete;
    TTempCopy& operator=(const TTempCopy&) = delete;

    QString PartsFolder() const { return parts_.path(); }

    const QString Path;

private:
    QTemporaryDir parts_;
};

struct FreeWim {
    void operator()(WIMStruct* wim) const { wimlib_free(wim); }
};

// What wimlib's progress messages need while it writes the parts into the
// temporary folder, each copied onto the targets once wimlib has closed it.
// The set's progress: the temporary copy (Size), then for each part in turn,
// by its share of the WIM's data, wimlib's writing of it (a share of Size;
// its integrity table's pass the second half of that when it has one) and
// its copy onto the targets (as much again; as it is read).
struct TSplitState {
    TProgress& Progress;
    qint64 Size;
    QString Item; // the WIM inside the image
    TTargetFanOut& Writers;
    bool Integrity; // the parts get integrity tables
    qint64 PartSize;
    qint64 Total = 0; // the parts' data, as wimlib counts it
    qint64 PartStart = 0; // of the part being written, in that count
    qint64 PartBytes = 0; // of the part being written, in that count (about, until it ends)
    qint64 Done = 0; // told so far
    std::exception_ptr Error {};

    bool Tell(qint64 done)
    {
        // Never back, never past the set's end.
        Done = std::clamp(done, Done, WimSetProgressBytes(Size));
        Progress.SetDone(Done);
        return !Progress.Cancelled();
    }

    // Of the part being written: Fraction (0 to 2) of its share of Size done,
    // the first for wimlib's writing, the second for the copy.
    bool TellPart(double fraction)
    {
        const double share = double(Size) / double(std::max(Total, qint64(1)));
        return Tell(Size + qint64(share * (2 * double(PartStart) + double(PartBytes) * fraction)));
    }

    // The fan-out stopped: a cancel, or the failure of every target.
    bool FanOutStopped() const
    {
        if (const std::exception_ptr failure = Writers.FanOut().AllFailed())
            std::rethrow_exception(failure);
        return false;
    }

    // Reads the finished part at Path once and hands it to every target as
    // part Number of the set, with its digest when a target records its
    // files; then the temporary part goes.
    bool EndPart(const QString& path, int number, qint64 partEnd)
    {
        PartBytes = partEnd - PartStart;
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw platform::Error(QStringLiteral("Cannot read %1: %2").arg(path, in.errorString()));
        const qint64 partSize = in.size();
        TChunkFanOut& fanOut = Writers.FanOut();
        std::optional<TFileDigest> digest;
        if (Writers.Digest())
            digest.emplace();
        if (!fanOut.BeginItem(WimPartPath(Item, number)))
            return FanOutStopped();
        qint64 copied = 0;
        for (;;) {
            // The targets hold each chunk until they have written it.
            QByteArray chunk(PartCopyChunk, Qt::Uninitialized);
            const qint64 count = in.read(chunk.data(), chunk.size());
            if (count < 0)
                throw platform::Error(QStringLiteral("Cannot read %1: %2").arg(path, in.errorString()));
            if (count == 0)
                break;
            chunk.truncate(count);
            if (digest)
                digest->Update(chunk.constData(), std::size_t(count));
            if (!fanOut.Write(std::move(chunk)))
                return FanOutStopped();
            copied += count;
            if (!TellPart(1 + double(copied) / double(std::max(partSize, qint64(1)))))
                return false;
        }
        if (!fanOut.EndItem(digest ? digest->Value() : 0))
            return FanOutStopped();
        platform::RemoveFile(path);
        return true;
    }
};

enum wimlib_progress_status SplitProgress(
    enum wimlib_progress_msg message, union wimlib_progress_info* info, void* context)
{
    auto* state = static_cast<TSplitState*>(context);
    try {
        bool go = true;
        switch (message) {
        case WIMLIB_PROGRESS_MSG_SPLIT_BEGIN_PART:
            state->Total = qint64(info->split.total_bytes);
            state->PartStart = qint64(info->split.completed_bytes);
            // wimlib fills each part up to the part size but the last.
            state->PartBytes = std::min(state->PartSize, state->Total - state->PartStart);
            break;
        case WIMLIB_PROGRESS_MSG_WRITE_STREAMS: {
            // Told for the part being written only, in batches of chunks.
            const auto& streams = info->write_streams;
            const double done
                = streams.total_bytes ? double(streams.completed_bytes) / double(streams.total_bytes) : 1.0;
            go = state->TellPart(state->Integrity ? done / 2 : done);
            break;
        }
        case WIMLIB_PROGRESS_MSG_CALC_INTEGRITY: {
            // wimlib reads the part again for its integrity table.
            const auto& integrity = info->integrity;
            const double done = integrity.total_bytes
                ? double(integrity.completed_bytes) / double(integrity.total_bytes)
                : 1.0;
            go = state->TellPart(0.5 + done / 2);
            break;
        }
        case WIMLIB_PROGRESS_MSG_SPLIT_END_PART:
            go = state->EndPart(QFile::decodeName(info->split.part_name), int(info->split.cur_part_number),
                qint64(info->split.completed_bytes));
            break;
        default:
            break;
        }
        return go ? WIMLIB_PROGRESS_STATUS_CONTINUE : WIMLIB_PROGRESS_STATUS_ABORT;
    } catch (...) {
        state->Error = std::current_exception();
        return WIMLIB_PROGRESS_STATUS_ABORT;
    }
}

platform::Error Stopped(const QString& item)
{
    return platform::Error(QStringLiteral("The set of parts of %1 was stopped.").arg(item));
}

// Removes the files in PartFolder that Setup would read in place of the set
// of the WIM named WimName (for Item): a WIM of that name, or parts of an
// earlier set, which may number more than the new one. A copy onto a volume
// with files replaces the file of an item's name; here that is the set.
void RemoveEarlierSet(const QString& PartFolder, const QString& WimName, const QString& Item)
{
    QDir folder(PartFolder);
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if ((name.compare(WimName, Qt::CaseInsensitive) == 0 || IsWimPartName(name, WimName))
            && !folder.remove(name))
            throw platform::Error(
                QStringLiteral("Cannot remove %1 from the drive, which Setup would read in place of the "
                               "set of parts of %2.")
                    .arg(folder.filePath(name), Item));
}

} // namespace

bool IsWimSetCandidate(const QString& Path, qint64 Size)
{
    const QStringList parts = Path.split(u'/', Qt::SkipEmptyParts);
    return Size > FatMaxFileSize && parts.size() == 2
        && parts[0].compare(QLatin1String("sources"), Qt::CaseInsensitive) == 0
        && parts[1].endsWith(QLatin1String(".wim"), Qt::CaseInsensitive);
}

TWimKind WimKindOf(I7zInArchive& Archive, std::uint32_t Index)
{
    ComPtr<IInArchiveGetStream> streams;
    if (Archive.GetInArchive()->QueryInterface(
            IInArchiveGetStream::IID, reinterpret_cast<void**>(streams.put()))
            != S_OK
        || !streams)
        throw platform::Error(QStringLiteral("The image's files cannot be read as streams."));
    ComPtr<ISequentialInStream> stream;
    CheckHResult(streams->GetStream(Index, stream.put()));
    if (!stream)
        throw platform::Error(
            QStringLiteral("The start of %1 cannot be read.").arg(Archive.QueryItemPath(Index)));
    unsigned char header[WimVersionOffset + 4];
    std::uint32_t have = 0;
    while (have < sizeof header) {
        std::uint32_t count = 0;
        CheckHResult(stream->Read(header + have, std::uint32_t(sizeof header - have), &count));
        if (count == 0)
            return TWimKind::NotWim;
        have += count;
    }
    if (std::memcmp(header, WimMagic, sizeof WimMagic) != 0)
        return TWimKind::NotWim;
    const unsigned char* version = header + WimVersionOffset;
    return (version[0] | version[1] << 8 | version[2] << 16 | std::uint32_t(version[3]) << 24)
            == WimSolidVersion
        ? TWimKind::SolidWim
        : TWimKind::Wim;
}

QStringList WimSetItems(I7zInArchive& Archive, const QList<TImageItem>& Items, QStringList* Solid)
{
    QStringList sets;
    for (qsizetype i = 0; i < Items.size(); ++i) {
        if (Items[i].IsFolder || !IsWimSetCandidate(Items[i].Path, Items[i].Size))
            continue;
        const TWimKind kind = WimKindOf(Archive, std::uint32_t(i));
        if (kind == TWimKind::Wim)
            sets << Items[i].Path;
        else if (kind == TWimKind::SolidWim && Solid)
            *Solid << Items[i].Path;
    }
    return sets;
}

bool IsWimPartName(const QString& Name, const QString& WimName)
{
    const QString stem = WimName.chopped(4);
    if (!Name.startsWith(stem, Qt::CaseInsensitive)
        || !Name.endsWith(QLatin1String(".swm"), Qt::CaseInsensitive) || Name.size() < stem.size() + 4)
        return false;
    const QStringView number = QStringView(Name).sliced(stem.size(), Name.size() - stem.size() - 4);
    // wimlib numbers the parts after the first from 2, in plain digits.
    return number.isEmpty()
        || (std::all_of(number.begin(), number.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })
            && !number.startsWith(u'0') && number != u"1");
}

QString WimPartPath(const QString& WimPath, int Part)
{
    const QString stem = WimPath.left(WimPath.size() - 4);
    return stem + (Part > 1 ? QString::number(Part) : QString()) + QStringLiteral(".swm");
}

qint64 WimSetBytes(qint64 Size, qint64 ClusterSize)
{
    // A part may end early: wimlib never splits one resource.
    const qint64 parts = Size / WimPartSize + 2;
    return RoundUp(Size, ClusterSize) + parts * RoundUp(WimPartOverhead + ClusterSize, ClusterSize);
}

qint64 WimSetTempBytes(qint64 Size)
{
    return Size + std::min(Size, WimPartSize) + WimPartOverhead;
}

void WriteWimSet(I7zInArchive& Archive, std::uint32_t Index, std::vector<TCopyTarget>& Targets,
    qint64 PartSize, TProgress& Progress)
{
    const QString item = Archive.QueryItemPath(Index);
    const qint64 size = Archive.QueryItemSize(Index);
    Progress.SetTotal(WimSetProgressBytes(size));
    // The folder of the set on each target, and the WIM's name there.
    std::vector<QString> partFolders(Targets.size());
    QString wimName;
    ForEachTarget(Targets, false, [&](TCopyTarget& target) {
        const QString& folder = target.Folder;
        const std::optional<QString> path
            = ItemTargetPath(folder.endsWith(u'/') ? folder : folder + u'/', item);
        if (!path)
            throw platform::Error(QStringLiteral("%1 has no place on the drive.").arg(item));
        const QString partFolder = path->left(path->lastIndexOf(u'/'));
        QDir().mkpath(partFolder);
        // A link on the drive must not lead the parts elsewhere.
        if (!IsInsideFolder(QFileInfo(folder).canonicalFilePath(), QFileInfo(partFolder).canonicalFilePath()))
            throw platform::Error(
                QStringLiteral("The folder of %1 leads outside the drive's folder %2.").arg(item, folder));
        partFolders[std::size_t(&target - Targets.data())] = partFolder;
        wimName = path->mid(partFolder.size() + 1);
    });

    TTempCopy copy;
    {
        QFile file(copy.Path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw platform::Error(QStringLiteral("Cannot write the temporary copy %1 of %2: %3")
                                      .arg(copy.Path, item, file.errorString()));
        // The copy's amounts are the set's first ones; the library's total
        // (the WIM's size) is not the set's.
        TProgress copying = Progress.Step(0);
        try {
            const T7zProgress told(Archive, copying);
            Archive.ExtractItemToStream(Index, &file, false);
        } catch (const platform::Error&) {
            if (file.error() != QFileDevice::NoError)
                throw platform::Error(QStringLiteral("Cannot write the temporary copy %1 of %2: %3")
                                          .arg(copy.Path, item, file.errorString()));
            if (Progress.Cancelled())
                throw Stopped(item);
            throw;
        }
        if (file.size() != size)
            throw platform::Error(
                QStringLiteral("The temporary copy %1 of %2 is incomplete.").arg(copy.Path, item));
    }

    WIMStruct* opened = nullptr;
    if (const int code = wimlib_open_wim(QFile::encodeName(copy.Path).constData(), 0, &opened))
        throw platform::Error(QStringLiteral("%1 cannot be read as a WIM: %2").arg(item, WimlibText(code)));
    const std::unique_ptr<WIMStruct, FreeWim> wim(opened);
    wimlib_wim_info info {};
    if (const int code = wimlib_get_wim_info(wim.get(), &info))
        throw platform::Error(QStringLiteral("%1 cannot be read as a WIM: %2").arg(item, WimlibText(code)));
    ForEachTarget(Targets, false, [&](TCopyTarget& target) {
        RemoveEarlierSet(partFolders[std::size_t(&target - Targets.data())], wimName, item);
    });
    {
        TTargetFanOut writers(Targets, Progress);
        TSplitState state {Progress, size, item, writers, info.has_integrity_table != 0, PartSize};
        wimlib_register_progress_function(wim.get(), SplitProgress, &state);
        // wimlib writes each part into the temporary folder: it goes back over
        // what it wrote (a blob that did not shrink, a chunk table, the header),
        // so only a finished part is what the drive gets (see WimSet.md).
        const int code = wimlib_split(wim.get(),
            QFile::encodeName(copy.PartsFolder() + QStringLiteral("/part.swm")).constData(),
            std::uint64_t(PartSize), 0);
        if (state.Error)
            std::rethrow_exception(state.Error);
        if (code == WIMLIB_ERR_ABORTED_BY_PROGRESS)
            throw Stopped(item);
        if (code)
            throw platform::Error(
                QStringLiteral("%1 cannot be written as a set of parts: %2").arg(item, WimlibText(code)));
        // The parts' last chunks are written before the set is done.
        if (!writers.FanOut().Finish() || !state.Tell(WimSetProgressBytes(size)))
            throw Stopped(item);
    }
    CheckSomeTargetAlive(Targets);
}
