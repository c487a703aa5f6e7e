#include "copy/FatNames.h"
#include "copy/WimSet.h"
#include "tests/TestSupport.h"
#include "tests/drive/FixtureTree.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>
#include <wimlib.h>
#include <xxhash.h>

namespace {

struct FreeWim {
    void operator()(WIMStruct* wim) const { wimlib_free(wim); }
};
using Wim = std::unique_ptr<WIMStruct, FreeWim>;

int AddEntry(const wimlib_dir_entry* entry, void* context)
{
    if (!(entry->attributes & WIMLIB_FILE_ATTRIBUTE_DIRECTORY))
        static_cast<QStringList*>(context)->append(QString::fromUtf8(entry->full_path) + u' '
            + QByteArray(reinterpret_cast<const char*>(entry->streams[0].resource.sha1_hash), 20).toHex()
            + u' ' + QString::number(entry->num_links));
    return 0;
}

// "path sha1 links" of every file of the WIM's image.
QStringList WimFiles(WIMStruct* wim, int image)
{
    QStringList files;
    wimlib_iterate_dir_tree(wim, image, "/", WIMLIB_ITERATE_DIR_TREE_FLAG_RECURSIVE, AddEntry, &files);
    return files;
}

// The kinds of WIM the tests split: LZX (as installation images are), several
// editions sharing files, hard links, and files that do not compress, which
// wimlib stores uncompressed (Raw: their sizes, from under one 32 KiB chunk to
// megabytes).
struct TShape {
    const char* Row;
    const char* Name; // sources/NAME.wim in the image
    int Editions;
    std::vector<int> Raw;
    bool Integrity; // an integrity table
};
const TShape Shapes[] = {
    {"every blob compressed", "compressed", 3, {}, true},
    {"small uncompressed blobs", "small", 3, {900, 20000, 32768, 40000}, true},
    {"large uncompressed blobs", "large", 3, {300000, 1500000, 5000000}, true},
    {"no integrity table", "nointegrity", 3, {900, 40000, 1500000}, false},
    {"one edition", "one", 1, {900, 300000}, true},
};

// Text that compresses, different for each Seed.
QByteArray Text(int size, int seed)
{
    QByteArray text;
    for (int line = 0; text.size() < size; ++line)
        text += QByteArrayLiteral("entry ") + QByteArray::number(seed) + ':' + QByteArray::number(line)
            + QByteArrayLiteral(" = value\n");
    text.truncate(size);
    return text;
}

// Edition Edition's tree under Root: system files (some over a chunk, so
// their blobs have chunk tables), each also under WinSxS as a hard link, the
// Raw files, and files of its own.
void WriteEdition(const QString& root, int edition, const QList<QByteArray>& raw)
{
    for (int i = 0; i < 10; ++i) {
        const QString name = QStringLiteral("/lib%1.dll").arg(i);
        const QString system = root + QStringLiteral("/Windows/System32") + name;
        WriteFile(system, Text(2000 + i * 23000, i == 0 ? 100 + edition : i));
        const QString link = root + QStringLiteral("/Windows/WinSxS") + name;
        QDir().mkpath(QFileInfo(link).path());
        if (::link(QFile::encodeName(system).constData(), QFile::encodeName(link).constData()) != 0)
            throw platform::Error(QStringLiteral("cannot link %1").arg(link));
    }
    for (qsizetype i = 0; i < raw.size(); ++i)
        WriteFile(root + QStringLiteral("/Windows/Fonts/font%1.ttf").arg(i), raw[i]);
    WriteFile(root + QStringLiteral("/Edition%1/license.rtf").arg(edition), Text(3000, 200 + edition));
}

struct TBlobCount {
    int Compressed = 0;
    int Uncompressed = 0;
};

int CountBlob(const wimlib_resource_entry* resource, void* context)
{
    auto* count = static_cast<TBlobCount*>(context);
    if (!resource->is_metadata)
        ++(resource->is_compressed ? count->Compressed : count->Uncompressed);
    return 0;
}

// A part's regions, as the WIM format lays them out.
enum class TRegion { Header, CompressedBlob, ChunkTable, UncompressedBlob, BlobTable, Xml, IntegrityTable };

quint64 LittleEndian(const QByteArray& data, qsizetype at, int bytes)
{
    quint64 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | quint8(data.at(at + i));
    return value;
}

// A resource header: its size in the file, flags, offset, size of its data.
struct TResource {
    qint64 Size;
    quint8 Flags;
    qint64 Offset;
    qint64 DataSize;
};
constexpr quint8 ResourceMetadata = 0x02;
constexpr quint8 ResourceCompressed = 0x04;

TResource ResourceAt(const QByteArray& data, qsizetype at)
{
    return {qint64(LittleEndian(data, at, 7)), quint8(data.at(at + 7)), qint64(LittleEndian(data, at + 8, 8)),
        qint64(LittleEndian(data, at + 16, 8))};
}

// The offset of a byte in the middle of Region of the part at Path, if it
// has one.
std::optional<qint64> RegionByte(const QString& path, TRegion region)
{
    const QByteArray part = ReadFile(path);
    const auto middle = [](const TResource& resource) {
        return resource.Size > 0 ? std::optional(resource.Offset + resource.Size / 2) : std::nullopt;
    };
    switch (region) {
    case TRegion::Header:
        return 0x1C; // inside the set's GUID
    case TRegion::BlobTable:
        return middle(ResourceAt(part, 0x30));
    case TRegion::Xml:
        return middle(ResourceAt(part, 0x48));
    case TRegion::IntegrityTable:
        return middle(ResourceAt(part, 0x7C));
    default:
        break;
    }
    // Blob table entries: resource header, part number, reference count, SHA-1.
    const TResource table = ResourceAt(part, 0x30);
    const quint64 number = LittleEndian(part, 0x28, 2);
    for (qint64 entry = table.Offset; entry + 50 <= table.Offset + table.Size; entry += 50) {
        const TResource blob = ResourceAt(part, entry);
        if (LittleEndian(part, entry + 24, 2) != number || (blob.Flags & ResourceMetadata))
            continue;
        const bool compressed = blob.Flags & ResourceCompressed;
        if (region == TRegion::UncompressedBlob && !compressed)
            return blob.Offset + blob.Size / 2;
        if (region == TRegion::CompressedBlob && compressed)
            return blob.Offset + blob.Size - 2;
        // The table of a blob of more than one chunk comes first.
        if (region == TRegion::ChunkTable && compressed && blob.DataSize > 32768)
            return blob.Offset + 1;
    }
    return std::nullopt;
}

Wim OpenWim(const QString& path)
{
    WIMStruct* wim = nullptr;
    if (const int code = wimlib_open_wim(QFile::encodeName(path).constData(), 0, &wim))
        throw platform::Error(QStringLiteral("%1: %2").arg(
            path, QString::fromUtf8(wimlib_get_error_string(static_cast<wimlib_error_code>(code)))));
    return Wim(wim);
}

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// WriteWimSet into the one target Folder; raises that target's failure.
void WriteWimSetTo(I7zInArchive& archive, std::uint32_t index, const QString& folder, qint64 partSize,
    TProgress& progress, TWrittenFiles* files = nullptr)
{
    std::vector<TCopyTarget> targets {{folder, files, nullptr}};
    WriteWimSet(archive, index, targets, partSize, progress);
}

// A set written by WriteWimSet, with what it told.
struct TSet {
    std::unique_ptr<QTemporaryDir> Dir;
    QString Target;
    std::unique_ptr<TWrittenFiles> Files = std::make_unique<TWrittenFiles>();
    QList<qint64> Told {};
    qint64 Total = 0;
};

} // namespace

Q_DECLARE_METATYPE(TWimKind)
Q_DECLARE_METATYPE(TRegion)

// A WIM written as a set of parts: which items go as sets, the parts' names,
// and the writing itself through the archive library and wimlib, on WIMs of
// an installation image's shape small enough for parts of a few hundred KiB.
class TestWimSet : public QObject {
    Q_OBJECT

    std::unique_ptr<SevenZipLibrary> library_;
    QTemporaryDir work_;
    QString wim_; // the source WIM, kept beside the image
    QString image_; // sources/install.wim, sources/solid.wim, sources/notawim.wim, readme.txt
    QString temp_; // the temporary folder of the tests
    qint64 wimSize_ = 0;
    const std::atomic<bool> notCancelled_ {false};
    TProgress unwatched_ {{}, notCancelled_};

    // What is in the temporary folder: nothing once a set is written.
    QStringList TempEntries() const
    {
        return QDir(temp_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

    std::uint32_t IndexOf(I7zInArchive& archive, const QString& path)
    {
        for (std::uint32_t i = 0; i < archive.GetItemCount(); ++i)
            if (archive.QueryItemPath(i) == path)
                return i;
        throw platform::Error(path + QStringLiteral(" not in the image"));
    }

    // Sources/WIM.wim of the image written as a set in a new folder, in
    // parts of a third of the WIM's size.
    TSet WriteSet(const QString& wim)
    {
        TSet set;
        set.Dir = std::make_unique<QTemporaryDir>(work_.filePath(QStringLiteral("set-XXXXXX")));
        set.Target = set.Dir->path();
        const ComPtr<I7zInArchive> archive = OpenUdfImage(LoadedArchiveLibrary(), image_);
        const qint64 size = QFileInfo(work_.filePath(wim + QStringLiteral(".wim"))).size();
        TProgress progress(
            [&](qint64 done, qint64 total) {
                set.Told << done;
                set.Total = total;
            },
            notCancelled_);
        WriteWimSetTo(*archive.get(), IndexOf(*archive.get(), QStringLiteral("sources/%1.wim").arg(wim)),
            set.Target, size / 3, progress, set.Files.get());
        return set;
    }

    // An LZX WIM of Shape's editions at work_/NAME.wim.
    void MakeWim(const TShape& shape)
    {
        QRandomGenerator random(7);
        QList<QByteArray> raw;
        for (const int size : shape.Raw) {
            QByteArray data(size, Qt::Uninitialized);
            for (char& byte : data)
                byte = char(random.bounded(256));
            raw << data;
        }
        WIMStruct* made = nullptr;
        QCOMPARE(wimlib_create_new_wim(WIMLIB_COMPRESSION_TYPE_LZX, &made), 0);
        const Wim wim(made);
        for (int edition = 1; edition <= shape.Editions; ++edition) {
            const QString tree = work_.filePath(QStringLiteral("%1-%2").arg(shape.Name).arg(edition));
            WriteEdition(tree, edition, raw);
            QCOMPARE(wimlib_add_image(wim.get(), QFile::encodeName(tree).constData(),
                         (QByteArray("Edition ") + QByteArray::number(edition)).constData(), nullptr, 0),
                0);
        }
        const QString path = work_.filePath(QString::fromLatin1(shape.Name) + QStringLiteral(".wim"));
        QCOMPARE(wimlib_write(wim.get(), QFile::encodeName(path).constData(), WIMLIB_ALL_IMAGES,
                     shape.Integrity ? WIMLIB_WRITE_FLAG_CHECK_INTEGRITY : 0, 0),
            0);
        // The WIM is of the shape it stands for.
        const Wim written = OpenWim(path);
        TBlobCount count;
        QCOMPARE(wimlib_iterate_lookup_table(written.get(), 0, CountBlob, &count), 0);
        QVERIFY(count.Compressed > 10);
        QCOMPARE(count.Uncompressed, int(shape.Raw.size()));
        wimlib_wim_info info {};
        QCOMPARE(wimlib_get_wim_info(written.get(), &info), 0);
        QCOMPARE(int(info.compression_type), int(WIMLIB_COMPRESSION_TYPE_LZX));
        QCOMPARE(bool(info.has_integrity_table), shape.Integrity);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work_.isValid());
        library_ = std::make_unique<SevenZipLibrary>();
        const QString tree = work_.filePath(QStringLiteral("wimtree"));
        for (int i = 0; i < 6; ++i) {
            QByteArray data(300000 + i * 1000, Qt::Uninitialized);
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
            WriteFile(tree + QStringLiteral("/Windows/file%1.bin").arg(i), data);
        }
        WriteFile(tree + QStringLiteral("/Windows/win.ini"), "[fonts]\n");
        WIMStruct* made = nullptr;
        QCOMPARE(wimlib_create_new_wim(WIMLIB_COMPRESSION_TYPE_NONE, &made), 0);
        const Wim wim(made);
        QCOMPARE(wimlib_add_image(wim.get(), QFile::encodeName(tree).constData(), "Test", nullptr, 0), 0);
        wim_ = work_.filePath(QStringLiteral("install.wim"));
        QCOMPARE(wimlib_write(wim.get(), QFile::encodeName(wim_).constData(), WIMLIB_ALL_IMAGES, 0, 0), 0);
        wimSize_ = QFileInfo(wim_).size();
        const QString solid = work_.filePath(QStringLiteral("solid.wim"));
        QCOMPARE(wimlib_write(wim.get(), QFile::encodeName(solid).constData(), WIMLIB_ALL_IMAGES,
                     WIMLIB_WRITE_FLAG_SOLID, 0),
            0);

        const QString source = work_.filePath(QStringLiteral("image"));
        QVERIFY(QDir().mkpath(source + QStringLiteral("/sources")));
        for (const TShape& shape : Shapes) {
            MakeWim(shape);
            if (QTest::currentTestFailed())
                return;
            const QString name = QString::fromLatin1(shape.Name) + QStringLiteral(".wim");
            QVERIFY(QFile::copy(work_.filePath(name), source + QStringLiteral("/sources/") + name));
        }
        WriteFile(source + QStringLiteral("/readme.txt"), "hello\n");
        WriteFile(source + QStringLiteral("/sources/notawim.wim"), QByteArray("MSWIM\0\0", 7) + "x");
        QVERIFY(QFile::copy(wim_, source + QStringLiteral("/sources/install.wim")));
        QVERIFY(QFile::copy(solid, source + QStringLiteral("/sources/solid.wim")));
        image_ = work_.filePath(QStringLiteral("image.iso"));
        QVERIFY(fixture::Run(QStringLiteral("genisoimage"), {"-quiet", "-udf", "-o", image_, source}));

        temp_ = work_.filePath(QStringLiteral("temp"));
        QVERIFY(QDir().mkpath(temp_));
        qputenv("TMPDIR", QFile::encodeName(temp_));
        QCOMPARE(QDir::tempPath(), temp_);
    }
    void cleanupTestCase() { library_.reset(); }

    void candidates_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("candidate");
        const qint64 over = FatMaxFileSize + 1;
        QTest::newRow("install.wim") << "sources/install.wim" << over << true;
        QTest::newRow("any case") << "SOURCES/Install.WIM" << over << true;
        QTest::newRow("at the limit") << "sources/install.wim" << FatMaxFileSize << false;
        QTest::newRow("not a .wim") << "sources/install.esd" << over << false;
        QTest::newRow("below sources") << "sources/deep/install.wim" << over << false;
        QTest::newRow("elsewhere") << "install.wim" << over << false;
        QTest::newRow("another folder") << "x/sources/install.wim" << over << false;
    }
    void candidates()
    {
        QFETCH(QString, path);
        QFETCH(qint64, size);
        QFETCH(bool, candidate);
        QCOMPARE(IsWimSetCandidate(path, size), candidate);
    }

    void partPaths_data()
    {
        QTest::addColumn<QString>("wim");
        QTest::addColumn<int>("part");
        QTest::addColumn<QString>("path");
        QTest::newRow("first") << "sources/install.wim" << 1 << "sources/install.swm";
        QTest::newRow("second") << "sources/install.wim" << 2 << "sources/install2.swm";
        QTest::newRow("tenth") << "sources/install.wim" << 10 << "sources/install10.swm";
        QTest::newRow("case kept") << "SOURCES/Install.WIM" << 2 << "SOURCES/Install2.swm";
    }
    void partPaths()
    {
        QFETCH(QString, wim);
        QFETCH(int, part);
        QFETCH(QString, path);
        QCOMPARE(WimPartPath(wim, part), path);
    }

    // The header decides: a file named .wim that is no WIM is not one, and a
    // WIM of solid resources (wimlib's own, written with its solid flag) is
    // told apart.
    void recognisesTheHeader_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<TWimKind>("kind");
        QTest::newRow("WIM") << "sources/install.wim" << TWimKind::Wim;
        QTest::newRow("solid WIM") << "sources/solid.wim" << TWimKind::SolidWim;
        QTest::newRow("almost the magic") << "sources/notawim.wim" << TWimKind::NotWim;
        QTest::newRow("text") << "readme.txt" << TWimKind::NotWim;
    }
    void recognisesTheHeader()
    {
        QFETCH(QString, item);
        QFETCH(TWimKind, kind);
        const ComPtr<I7zInArchive> archive = OpenUdfImage(LoadedArchiveLibrary(), image_);
        QCOMPARE(WimKindOf(*archive.get(), IndexOf(*archive.get(), item)), kind);
    }

    // The set wimlib reads as the source WIM, whatever its blobs and tables,
    // its parts recorded for the read-back, the progress growing to three
    // times the WIM, no temporary file left.
    void writesASet_data()
    {
        QTest::addColumn<QString>("wim");
        for (const TShape& shape : Shapes)
            QTest::newRow(shape.Row) << QString::fromLatin1(shape.Name);
    }
    void writesASet()
    {
        QFETCH(QString, wim);
        const TSet set = WriteSet(wim);
        if (QTest::currentTestFailed())
            return;
        const QString sources = set.Target + QStringLiteral("/sources");
        const QStringList parts = Entries(sources);
        QVERIFY2(parts.size() >= 2, qPrintable(parts.join(u' ')));
        QStringList expected;
        for (int part = 1; part <= parts.size(); ++part)
            expected << WimPartPath(wim + QStringLiteral(".wim"), part);
        std::sort(expected.begin(), expected.end());
        QCOMPARE(parts, expected);
        QCOMPARE(Entries(set.Target), QStringList());
        QCOMPARE(TempEntries(), QStringList());

        // Each part recorded with its size and the digest of its content.
        QCOMPARE(qsizetype(set.Files->Files().size()), parts.size());
        for (const TWrittenFile& file : set.Files->Files()) {
            const QByteArray content = ReadFile(file.Path);
            QCOMPARE(file.Path.section(u'/', 0, -2), sources);
            QCOMPARE(file.Item, QStringLiteral("sources/") + QFileInfo(file.Path).fileName());
            QCOMPARE(file.Size, qint64(content.size()));
            QCOMPARE(file.Digest, quint64(XXH3_64bits(content.constData(), std::size_t(content.size()))));
        }
        // A good set passes.
        QCOMPARE(ErrorOf([&] { QVERIFY(ReadBackWrittenFiles(*set.Files, unwatched_)); }), QString());

        const qint64 wimSize = QFileInfo(work_.filePath(wim + QStringLiteral(".wim"))).size();
        QVERIFY(!set.Told.isEmpty());
        QCOMPARE(set.Total, 3 * wimSize);
        QVERIFY(std::is_sorted(set.Told.begin(), set.Told.end()));
        QCOMPARE(set.Told.last(), 3 * wimSize);
        QVERIFY(set.Told.first() < wimSize);
        // The parts' writing and their copy onto the drive are told as they go.
        QVERIFY(std::count_if(set.Told.begin(), set.Told.end(), [&](qint64 done) {
            return done > wimSize && done < 2 * wimSize;
        }) > 1);
        QVERIFY(std::count_if(set.Told.begin(), set.Told.end(), [&](qint64 done) {
            return done > 2 * wimSize && done < 3 * wimSize;
        }) > 1);

        // The set holds the source's editions, and every part's data verifies.
        const Wim written
            = OpenWim(sources + QStringLiteral("/") + WimPartPath(wim + QStringLiteral(".wim"), 1));
        const QByteArray glob = QFile::encodeName(sources + u'/' + wim + QStringLiteral("*.swm"));
        const char* globs[] = {glob.constData()};
        QCOMPARE(wimlib_reference_resource_files(written.get(), globs, 1, WIMLIB_REF_FLAG_GLOB_ENABLE, 0), 0);
        wimlib_wim_info info {};
        QCOMPARE(wimlib_get_wim_info(written.get(), &info), 0);
        QCOMPARE(int(info.total_parts), parts.size());
        QCOMPARE(wimlib_verify_wim(written.get(), 0), 0);
        const Wim source = OpenWim(work_.filePath(wim + QStringLiteral(".wim")));
        wimlib_wim_info sourceInfo {};
        QCOMPARE(wimlib_get_wim_info(source.get(), &sourceInfo), 0);
        QCOMPARE(info.image_count, sourceInfo.image_count);
        QCOMPARE(info.has_integrity_table, sourceInfo.has_integrity_table);
        for (int image = 1; image <= int(info.image_count); ++image) {
            const QStringList files = WimFiles(written.get(), image);
            QVERIFY(files.size() > 10);
            QCOMPARE(files, WimFiles(source.get(), image));
        }
    }

    // A byte changed on the drive in any region of a part is found, and the
    // part named.
    void findsAChangedByte_data()
    {
        QTest::addColumn<QString>("wim");
        QTest::addColumn<TRegion>("region");
        const struct {
            const char* Row;
            TRegion Region;
        } regions[] = {{"header", TRegion::Header}, {"compressed blob", TRegion::CompressedBlob},
            {"chunk table", TRegion::ChunkTable}, {"uncompressed blob", TRegion::UncompressedBlob},
            {"blob table", TRegion::BlobTable}, {"XML", TRegion::Xml},
            {"integrity table", TRegion::IntegrityTable}};
        for (const auto& [row, region] : regions)
            QTest::newRow(row) << QStringLiteral("large") << region;
        QTest::newRow("small uncompressed blob") << QStringLiteral("small") << TRegion::UncompressedBlob;
    }
    void findsAChangedByte()
    {
        QFETCH(QString, wim);
        QFETCH(TRegion, region);
        const TSet set = WriteSet(wim);
        if (QTest::currentTestFailed())
            return;
        // A good set passes.
        QCOMPARE(ErrorOf([&] { QVERIFY(ReadBackWrittenFiles(*set.Files, unwatched_)); }), QString());
        for (const TWrittenFile& part : set.Files->Files()) {
            const std::optional<qint64> at = RegionByte(part.Path, region);
            if (!at)
                continue;
            QFile file(part.Path);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.seek(*at));
            const char old = file.peek(1).at(0);
            QCOMPARE(file.write(QByteArray(1, char(old ^ 0x20))), 1);
            file.close();
            // The read-back reads the device.
            ::sync();
            QCOMPARE(ErrorOf([&] { ReadBackWrittenFiles(*set.Files, unwatched_); }),
                QStringLiteral("The file %1 on the drive differs from the image.").arg(part.Item));
            return;
        }
        QFAIL("no part has the region");
    }

    // One temporary copy and one split for several targets: each gets the
    // whole set with records of its own, which read back; a target whose
    // folder of the set leads outside it is dropped with its reason.
    void writesASetToEveryTarget()
    {
        QTemporaryDir first(work_.filePath(QStringLiteral("target-XXXXXX")));
        QTemporaryDir linked(work_.filePath(QStringLiteral("target-XXXXXX")));
        QTemporaryDir second(work_.filePath(QStringLiteral("target-XXXXXX")));
        QTemporaryDir elsewhere(work_.filePath(QStringLiteral("elsewhere-XXXXXX")));
        QVERIFY(QFile::link(elsewhere.path(), linked.path() + QStringLiteral("/sources")));
        TWrittenFiles firstFiles, secondFiles;
        std::vector<TCopyTarget> targets {{first.path(), &firstFiles, nullptr},
            {linked.path(), nullptr, nullptr}, {second.path(), &secondFiles, nullptr}};
        const qint64 size = QFileInfo(work_.filePath(QStringLiteral("large.wim"))).size();
        QList<qint64> told;
        TProgress progress([&](qint64 done, qint64) { told << done; }, notCancelled_);
        const ComPtr<I7zInArchive> archive = OpenUdfImage(LoadedArchiveLibrary(), image_);
        WriteWimSet(*archive.get(), IndexOf(*archive.get(), QStringLiteral("sources/large.wim")), targets,
            size / 3, progress);

        QCOMPARE(platform::ErrorText(targets[1].Failure),
            QStringLiteral("The folder of sources/large.wim leads outside the drive's folder %1.")
                .arg(linked.path()));
        QVERIFY(QDir(elsewhere.path()).isEmpty());
        QVERIFY(!targets[0].Failure && !targets[2].Failure);
        const QStringList parts = Entries(first.path() + QStringLiteral("/sources"));
        QVERIFY2(parts.size() >= 2, qPrintable(parts.join(u' ')));
        QCOMPARE(Entries(second.path() + QStringLiteral("/sources")), parts);
        QCOMPARE(qsizetype(firstFiles.Files().size()), parts.size());
        QCOMPARE(qsizetype(secondFiles.Files().size()), parts.size());
        for (std::size_t i = 0; i < firstFiles.Files().size(); ++i) {
            const TWrittenFile& one = firstFiles.Files()[i];
            const TWrittenFile& other = secondFiles.Files()[i];
            QCOMPARE(QDir(first.path()).relativeFilePath(one.Path),
                QDir(second.path()).relativeFilePath(other.Path));
            QCOMPARE(one.Item, other.Item);
            QCOMPARE(one.Size, other.Size);
            QCOMPARE(one.Digest, other.Digest);
            QCOMPARE(ReadFile(one.Path), ReadFile(other.Path));
        }
        QCOMPARE(ErrorOf([&] { QVERIFY(ReadBackWrittenFiles(firstFiles, unwatched_)); }), QString());
        QCOMPARE(ErrorOf([&] { QVERIFY(ReadBackWrittenFiles(secondFiles, unwatched_)); }), QString());
        QCOMPARE(TempEntries(), QStringList());
        QVERIFY(std::is_sorted(told.begin(), told.end()));
        QCOMPARE(told.last(), 3 * size);
    }

    // Onto a volume with an earlier copy's files: the WIM of that name and the
    // parts of an earlier, larger set go (Setup would read them in place of
    // the set); other files stay.
    void replacesAnEarlierSet()
    {
        QTemporaryDir target(work_.filePath(QStringLiteral("target-XXXXXX")));
        const QString sources = target.path() + QStringLiteral("/sources");
        const QStringList kept {"boot2.swm", "install.txt", "install1.swm"};
        for (const QString& name : kept + QStringList {"INSTALL.WIM", "install.swm", "Install9.SWM"})
            WriteFile(sources + u'/' + name, "old");
        const ComPtr<I7zInArchive> archive = OpenUdfImage(LoadedArchiveLibrary(), image_);
        WriteWimSetTo(*archive.get(), IndexOf(*archive.get(), QStringLiteral("sources/install.wim")),
            target.path(), 256 << 10, unwatched_);

        QStringList expected = kept;
        for (int part = 1;
             QFileInfo::exists(sources + u'/' + WimPartPath(QStringLiteral("install.wim"), part)); ++part)
            expected << WimPartPath(QStringLiteral("install.wim"), part);
        std::sort(expected.begin(), expected.end());
        QVERIFY(expected.size() >= kept.size() + 4);
        QCOMPARE(Entries(sources), expected);
        QVERIFY(ReadFile(sources + QStringLiteral("/install.swm")).startsWith(QByteArray("MSWIM\0\0\0", 8)));
    }

    // A stop while the temporary copy is made, while wimlib writes the first
    // part or while a part is copied onto the drive fails the writing and
    // leaves no temporary file. A part the drive had not wholly taken is
    // removed: the one being copied may be gone or whole.
    void stops_data()
    {
        QTest::addColumn<int>("when");
        QTest::newRow("temporary copy") << 0;
        QTest::newRow("first part written") << 1;
        QTest::newRow("part copied") << 2;
    }
    void stops()
    {
        QFETCH(int, when);
        QTemporaryDir target(work_.filePath(QStringLiteral("target-XXXXXX")));
        const QString sources = target.path() + QStringLiteral("/sources");
        const qint64 size = QFileInfo(work_.filePath(QStringLiteral("large.wim"))).size();
        const ComPtr<I7zInArchive> archive = OpenUdfImage(LoadedArchiveLibrary(), image_);
        int asked = 0;
        std::atomic<bool> cancelled {false};
        TProgress progress(
            [&](qint64 done, qint64) {
                ++asked;
                if (!(when == 1 ? done <= size : when == 2 && Entries(sources).isEmpty()))
                    cancelled = true;
            },
            cancelled);
        const QString error = ErrorOf([&] {
            WriteWimSetTo(*archive.get(), IndexOf(*archive.get(), QStringLiteral("sources/large.wim")),
                target.path(), size / 3, progress);
        });
        QCOMPARE(error, QStringLiteral("The set of parts of sources/large.wim was stopped."));
        QVERIFY(asked > 0);
        QCOMPARE(TempEntries(), QStringList());
        QVERIFY(Entries(sources).size() <= (when == 2 ? 1 : 0));
    }

    // Without a temporary folder nothing is written, and the error says why.
    void needsTheTemporaryFolder()
    {
        QTemporaryDir target(work_.filePath(QStringLiteral("target-XXXXXX")));
        const QByteArray saved = qgetenv("TMPDIR");
        const auto restore = qScopeGuard([&] { qputenv("TMPDIR", saved); });
        qputenv("TMPDIR", QFile::encodeName(work_.filePath(QStringLiteral("missing"))));
        const ComPtr<I7zInArchive> archive = OpenUdfImage(LoadedArchiveLibrary(), image_);
        const QString error = ErrorOf([&] {
            WriteWimSetTo(*archive.get(), IndexOf(*archive.get(), QStringLiteral("sources/install.wim")),
                target.path(), 256 << 10, unwatched_);
        });
        QCOMPARE(error,
            QStringLiteral("The temporary folder %1 does not exist.")
                .arg(work_.filePath(QStringLiteral("missing"))));
        QCOMPARE(Entries(target.path() + QStringLiteral("/sources")), QStringList());
    }
};

QTEST_MAIN(TestWimSet)
#include "tst_wimset.moc"
