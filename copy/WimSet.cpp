#include "copy/WimSet.h"

#include "copy/FatNames.h"
#include "copy/ItemPaths.h"
#include "platform/Error.h"
#include "platform/FileWriteback.h"
#include "platform/TempFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <algorithm>
#include <cstring>
#include <exception>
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
constexpr qint64 DigestChunk = qint64(4) << 20;
// wimlib writes a part from its start to its end, then rewrites the part's
// header (its first 208 bytes) once the tables are written: the part's first
// page is kept out of the digest and compared as it is (TWrittenFile::Head).
constexpr qint64 PartHeadSize = 4096;

qint64 RoundUp(qint64 value, qint64 unit)
{
    return (value + unit - 1) / unit * unit;
}

QString WimlibText(int code)
{
    return QString::fromUtf8(wimlib_get_error_string(static_cast<wimlib_error_code>(code)));
}

// The temporary copy of the WIM, removed when it goes.
class TTempCopy {
public:
    TTempCopy()
        : Path(platform::CreateTempFile(QStringLiteral("~"), QStringLiteral(".TMP")))
    {
    }
    ~TTempCopy() { platform::RemoveFile(Path); }
    TTempCopy(const TTempCopy&) = delete;
    TTempCopy& operator=(const TTempCopy&) = delete;

    const QString Path;
};

struct FreeWim {
    void operator()(WIMStruct* wim) const { wimlib_free(wim); }
};

// The part wimlib is writing, followed through a descriptor of our own: the
// data written so far is digested from the page cache right behind wimlib
// and handed to the writeback, which keeps it moving to the drive and then
// drops it from the cache.
class TRunningPart {
public:
    TRunningPart(platform::FileWriteback& writeback, const QString& path, bool digest)
        : file_(path)
    {
        if (digest)
            digest_.emplace();
        if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw platform::Error(QStringLiteral("Cannot read %1: %2").arg(path, file_.errorString()));
        writeback_.emplace(writeback, file_.handle());
    }

    // Takes what wimlib has written since the last call: it writes a part
    // from its start to its end, but for the header (see PartHeadSize).
    void Follow()
    {
        const qint64 end = file_.size();
        if (digest_) {
            QByteArray buffer;
            while (digested_ < end) {
                buffer.resize(std::min(end - digested_, DigestChunk));
                Read(digested_, buffer);
                digest_->Update(buffer.constData(), std::size_t(buffer.size()));
                digested_ += buffer.size();
            }
        }
        if (const int error = writeback_->Written(end))
            throw platform::Error(QStringLiteral("Cannot write %1: %2")
                                      .arg(file_.fileName(), platform::SystemErrorText(error)));
        end_ = end;
    }

    // Once wimlib has closed the part: the rest, and the final header.
    void Finish(TWrittenFile& record)
    {
        Follow();
        record.Size = end_;
        record.Head.resize(std::min(end_, PartHeadSize));
        Read(0, record.Head);
        record.Digest = digest_->Value();
    }

private:
    void Read(qint64 at, QByteArray& buffer)
    {
        if (!file_.seek(at) || file_.read(buffer.data(), buffer.size()) != buffer.size())
            throw platform::Error(
                QStringLiteral("Cannot read %1: %2").arg(file_.fileName(), file_.errorString()));
    }

    QFile file_;
    // Goes before the file closes.
    std::optional<platform::FileWriteback::File> writeback_;
    std::optional<TFileDigest> digest_;
    qint64 digested_ = PartHeadSize;
    qint64 end_ = 0;
};

// What wimlib's progress messages need while it writes the parts.
struct TSplitState {
    const TWimSetProgress& Progress;
    qint64 Base; // what the temporary copy counted
    qint64 Size;
    QString ItemFolder; // inside the image, with its '/', or empty
    TWrittenFiles* Files;
    platform::FileWriteback Writeback {};
    QString PartPath {}; // of the part being written
    std::optional<TRunningPart> Part {}; // opened once wimlib has created it
    qint64 PartStart = 0; // bytes of the WIM in the parts before this one
    qint64 Done = 0;
    std::exception_ptr Error {};

    bool Tell(qint64 done)
    {
        Done = std::min(done, Size);
        return !Progress || Progress(Base + Done);
    }

    TRunningPart& Running()
    {
        if (!Part)
            Part.emplace(Writeback, PartPath, Files != nullptr);
        return *Part;
    }

    void EndPart()
    {
        TRunningPart& part = Running();
        if (Files)
            part.Finish(Files->Add(PartPath, ItemFolder + QFileInfo(PartPath).fileName()));
        else
            part.Follow();
        Part.reset();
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
            // wimlib creates the part after this message.
            state->PartStart = qint64(info->split.completed_bytes);
            state->PartPath = QFile::decodeName(info->split.part_name);
            break;
        case WIMLIB_PROGRESS_MSG_WRITE_STREAMS:
            state->Running().Follow();
            // Told for the running part only.
            go = state->Tell(state->PartStart + qint64(info->write_streams.completed_compressed_bytes));
            break;
        case WIMLIB_PROGRESS_MSG_SPLIT_END_PART:
            state->EndPart();
            go = state->Tell(qint64(info->split.completed_bytes));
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

// The archive's progress while it writes the temporary copy.
struct TCopyState {
    const TWimSetProgress& Progress;
    bool Stopped = false;
};

HRESULT CopyProgress(void* sender, bool total, std::int64_t value)
{
    auto* state = static_cast<TCopyState*>(sender);
    if (total || !state->Progress)
        return S_OK;
    state->Stopped = !state->Progress(value);
    return state->Stopped ? S_FALSE : S_OK;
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

void WriteWimSet(I7zInArchive& Archive, std::uint32_t Index, const QString& Folder, qint64 PartSize,
    const TWimSetProgress& Progress, TWrittenFiles* Files)
{
    const QString item = Archive.QueryItemPath(Index);
    const qint64 size = Archive.QueryItemSize(Index);
    const std::optional<QString> target
        = ItemTargetPath(Folder.endsWith(u'/') ? Folder : Folder + u'/', item);
    if (!target)
        throw platform::Error(QStringLiteral("%1 has no place on the drive.").arg(item));
    const QString partFolder = target->left(target->lastIndexOf(u'/'));
    QDir().mkpath(partFolder);
    // A link on the drive must not lead the parts elsewhere.
    if (!IsInsideFolder(QFileInfo(Folder).canonicalFilePath(), QFileInfo(partFolder).canonicalFilePath()))
        throw platform::Error(
            QStringLiteral("The folder of %1 leads outside the drive's folder %2.").arg(item, Folder));

    TTempCopy copy;
    {
        QFile file(copy.Path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw platform::Error(QStringLiteral("Cannot write the temporary copy %1 of %2: %3")
                                      .arg(copy.Path, item, file.errorString()));
        TCopyState state {Progress};
        Archive.AssignProgressCallback(&state, CopyProgress);
        const auto unassign = qScopeGuard([&] { Archive.AssignProgressCallback(nullptr, nullptr); });
        try {
            Archive.ExtractItemToStream(Index, &file, false);
        } catch (const platform::Error&) {
            if (file.error() != QFileDevice::NoError)
                throw platform::Error(QStringLiteral("Cannot write the temporary copy %1 of %2: %3")
                                          .arg(copy.Path, item, file.errorString()));
            if (state.Stopped)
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
    const qsizetype slash = item.lastIndexOf(u'/');
    TSplitState state {Progress, size, size, slash < 0 ? QString() : item.left(slash + 1), Files};
    wimlib_register_progress_function(wim.get(), SplitProgress, &state);
    RemoveEarlierSet(partFolder, target->mid(partFolder.size() + 1), item);
    const int code = wimlib_split(
        wim.get(), QFile::encodeName(WimPartPath(*target, 1)).constData(), std::uint64_t(PartSize), 0);
    if (state.Error)
        std::rethrow_exception(state.Error);
    if (code == WIMLIB_ERR_ABORTED_BY_PROGRESS)
        throw Stopped(item);
    if (code)
        throw platform::Error(
            QStringLiteral("%1 cannot be written as a set of parts: %2").arg(item, WimlibText(code)));
    if (Progress && !Progress(2 * size))
        throw Stopped(item);
}
