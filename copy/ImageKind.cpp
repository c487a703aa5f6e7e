#include "copy/ImageKind.h"

#include "copy/ImageListing.h"
#include "copy/SevenZip.h"
#include "platform/Error.h"

#include <QFile>
#include <QList>
#include <QtEndian>
#include <algorithm>
#include <array>

namespace {

constexpr qint64 IsoSector = 2048;
constexpr qint64 FirstDescriptor = 16; // the sector of the first volume descriptor
// The bytes read at the start: the MBR, the GPT headers (at 512, 2048 or
// 4096) and the volume recognition sequence up to sector 63.
constexpr qint64 HeadBytes = 64 * IsoSector;
// Hybrid tools that declare a disk geometry (isohybrid, 255 heads and 63
// sectors) end the last partition on a cylinder boundary and pad the image
// to it; a copy whose padding was dropped still declares the partition up to
// a cylinder (8,225,280 bytes) past its end, and the partition is all there
// that a boot needs. A partition further out belongs to some other disk.
constexpr qint64 PastEndBytes = 255 * 63 * 512;
// The most of an ISO 9660 folder read: a root or sources folder is a few
// sectors, and the probe must stay cheap.
constexpr qint64 FolderBytes = 1 << 20;

// The image file, read where asked.
class TImageFile {
public:
    explicit TImageFile(const QString& path)
        : file_(path)
    {
        if (!file_.open(QIODevice::ReadOnly))
            throw platform::Error(CannotOpenFileText(path, file_.errorString()));
    }

    qint64 Size() const { return file_.size(); }

    // Up to `bytes` from `offset`: fewer at the end of the file.
    QByteArray Read(qint64 offset, qint64 bytes)
    {
        if (offset >= file_.size())
            return {};
        QByteArray data;
        if (file_.seek(offset))
            data = file_.read(bytes);
        if (file_.error() != QFile::NoError)
            throw platform::Error(CannotReadFileText(file_.fileName(), file_.errorString()));
        return data;
    }

private:
    QFile file_;
};

// The bytes [offset, offset + size) of data; empty when they are not all there.
QByteArrayView At(const QByteArray& data, qint64 offset, qint64 size)
{
    if (offset < 0 || offset + size > data.size())
        return {};
    return QByteArrayView(data).sliced(offset, size);
}

quint32 Le32(QByteArrayView bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.data() + at);
}

quint64 Le64(QByteArrayView bytes, qsizetype at)
{
    return qFromLittleEndian<quint64>(bytes.data() + at);
}

// The volume descriptor in sector `sector`, as far as the head holds it.
QByteArrayView Descriptor(const QByteArray& head, qint64 sector)
{
    return At(head, sector * IsoSector, IsoSector);
}

bool HasIso9660(const QByteArray& head)
{
    const QByteArrayView primary = Descriptor(head, FirstDescriptor);
    return !primary.isEmpty() && primary[0] == 1 && primary.sliced(1, 5) == "CD001" && primary[6] == 1;
}

// An NSR descriptor (UDF 1.0x, 2.0x and later) in the volume recognition
// sequence, which ends at the first sector that holds no descriptor of it.
bool HasUdf(const QByteArray& head)
{
    static constexpr std::array<const char*, 7> sequence {
        "CD001", "BEA01", "TEA01", "BOOT2", "CDW02", "NSR02", "NSR03"};
    for (qint64 sector = FirstDescriptor;; ++sector) {
        const QByteArrayView descriptor = Descriptor(head, sector);
        if (descriptor.isEmpty())
            return false;
        const QByteArrayView id = descriptor.sliced(1, 5);
        if (id == "NSR02" || id == "NSR03")
            return true;
        if (std::none_of(sequence.begin(), sequence.end(), [&](const char* known) { return id == known; }))
            return false;
    }
}

// An MBR whose four entries are entries (a boot indicator of 0 or 0x80: boot
// code in their place has other bytes there) with at least one partition in
// the file (see PastEndBytes). A protective entry (0xEE) counts for nothing:
// its GPT decides.
bool HasMbr(const QByteArray& head, qint64 fileSize)
{
    const QByteArrayView sector = At(head, 0, 512);
    if (sector.isEmpty() || quint8(sector[510]) != 0x55 || quint8(sector[511]) != 0xAA)
        return false;
    bool partition = false;
    for (qsizetype entry = 446; entry < 510; entry += 16) {
        const quint8 status = sector[entry];
        if (status != 0x00 && status != 0x80)
            return false;
        const quint8 type = sector[entry + 4];
        const qint64 start = qint64(Le32(sector, entry + 8)) * 512;
        const qint64 size = qint64(Le32(sector, entry + 12)) * 512;
        if (type != 0x00 && type != 0xEE && size > 0 && start < fileSize
            && start + size <= fileSize + PastEndBytes)
            partition = true;
    }
    return partition;
}

quint32 Crc32(QByteArrayView bytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// A GPT header in the second logical block, for blocks of 512 bytes, 2048
// (hybrid images laid out for optical sectors) or 4096 (disks of 4 KiB
// sectors): its signature, its own block number and its CRC32. Only the
// primary header counts: a damaged one is a damaged table, whatever a
// firmware might make of the backup.
bool HasGpt(const QByteArray& head)
{
    for (const qint64 block : {512, 2048, 4096}) {
        const QByteArrayView fixed = At(head, block, 92);
        if (fixed.isEmpty() || fixed.first(8) != "EFI PART")
            continue;
        const quint32 headerSize = Le32(fixed, 12);
        if (headerSize < 92 || headerSize > block || Le64(fixed, 24) != 1)
            continue;
        QByteArray header = At(head, block, headerSize).toByteArray();
        const quint32 crc = Le32(header, 16);
        std::fill_n(header.begin() + 16, 4, '\0');
        if (Crc32(header) == crc)
            return true;
    }
    return false;
}

// An item of an ISO 9660 folder and where its data lies.
struct TIsoEntry {
    TImageItem Item;
    quint32 Block = 0; // the first logical block
    quint32 Bytes = 0;
};

// The items of the ISO 9660 folder at Block, named as the file system's
// names are meant ("BOOTMGR.;1" and "BOOTMGR;1" are "BOOTMGR"), their paths
// under Prefix. Records never cross a 2048-byte sector; a record of length 0
// ends the sector's. Joliet and Rock Ridge names are not read.
QList<TIsoEntry> ReadIsoFolder(
    TImageFile& file, qint64 blockSize, quint32 block, quint32 bytes, const QString& prefix)
{
    const QByteArray data = file.Read(block * blockSize, std::min<qint64>(bytes, FolderBytes));
    QList<TIsoEntry> entries;
    for (qsizetype sector = 0; sector < data.size(); sector += IsoSector) {
        const QByteArrayView records
            = QByteArrayView(data).sliced(sector, std::min<qsizetype>(IsoSector, data.size() - sector));
        for (qsizetype at = 0; at < records.size();) {
            const qsizetype length = quint8(records[at]);
            if (length < 34 || at + length > records.size())
                break;
            const QByteArrayView record = records.sliced(at, length);
            at += length;
            const qsizetype nameLength = quint8(record[32]);
            if (33 + nameLength > length)
                break;
            QString name = QString::fromLatin1(record.sliced(33, nameLength));
            if (name == u'\0' || name == u'\1') // the folder itself, its parent
                continue;
            if (const qsizetype version = name.indexOf(u';'); version >= 0)
                name.truncate(version);
            while (name.endsWith(u'.'))
                name.chop(1);
            const bool isFolder = record[25] & 0x02;
            const quint32 size = Le32(record, 10);
            entries.append({{prefix + name, isFolder, isFolder ? 0 : size}, Le32(record, 2), size});
        }
    }
    return entries;
}

// The items of the ISO 9660 tree's root and sources folder.
QList<TImageItem> IsoTopItems(TImageFile& file, const QByteArray& head)
{
    const QByteArrayView primary = Descriptor(head, FirstDescriptor);
    const qint64 blockSize = qFromLittleEndian<quint16>(primary.data() + 128);
    if (blockSize != 512 && blockSize != 1024 && blockSize != 2048)
        return {};
    // The root folder's record lies at 156 in the primary volume descriptor.
    QList<TIsoEntry> entries = ReadIsoFolder(file, blockSize, Le32(primary, 158), Le32(primary, 166), {});
    const auto sources = std::find_if(entries.cbegin(), entries.cend(), [](const TIsoEntry& entry) {
        return entry.Item.IsFolder && entry.Item.Path.compare(u"sources", Qt::CaseInsensitive) == 0;
    });
    if (sources != entries.cend()) {
        const TIsoEntry folder = *sources;
        entries += ReadIsoFolder(file, blockSize, folder.Block, folder.Bytes, folder.Item.Path + u'/');
    }
    QList<TImageItem> items;
    for (const TIsoEntry& entry : entries)
        items.append(entry.Item);
    return items;
}

// Windows Setup's files: /bootmgr, /sources/install.wim, .esd or .swm.
bool IsWindowsStyle(const QList<TImageItem>& items)
{
    return std::any_of(items.begin(), items.end(), [](const TImageItem& item) {
        if (item.IsFolder)
            return false;
        for (const char* path :
            {"bootmgr", "sources/install.wim", "sources/install.esd", "sources/install.swm"})
            if (item.Path.compare(QLatin1String(path), Qt::CaseInsensitive) == 0)
                return true;
        return false;
    });
}

} // namespace

TImageKind ProbeImageKind(platform::MemoryLibrary& Library, const QString& ISOFile)
{
    TImageFile file(ISOFile);
    const QByteArray head = file.Read(0, HeadBytes);
    const bool iso9660 = HasIso9660(head);
    const bool udf = HasUdf(head);
    const bool table = HasMbr(head, file.Size()) || HasGpt(head);
    // A hybrid image without UDF is written as it is even when it holds
    // Windows Setup's files: its files cannot be copied (the copy reads UDF),
    // and its table says it was made to be written to a disk. With UDF, such
    // an image is copied as any Windows image is. Its ISO 9660 tree is read
    // first, as it is cheap; a Windows image's often holds only a notice, so
    // the UDF tree decides when that finds nothing.
    if (iso9660 && table
        && !(udf
            && (IsWindowsStyle(IsoTopItems(file, head)) || IsWindowsStyle(ListImageItems(Library, ISOFile)))))
        return TImageKind::DiskImage;
    if (udf)
        return TImageKind::Udf;
    return iso9660 ? TImageKind::Iso9660 : TImageKind::NotAnImage;
}
