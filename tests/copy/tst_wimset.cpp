#include "copy/FatNames.h"
#include "copy/WimSet.h"
#include "tests/TestSupport.h"
#include "tests/drive/FixtureTree.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <unistd.h>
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
            + QByteArray(reinterpret_cast<const char*>(entry->streams[0].resource.sha1_hash), 20).toHex());
    return 0;
}

// "path sha1" of every file of the WIM's image.
QStringList WimFiles(WIMStruct* wim)
{
    QStringList files;
    wimlib_iterate_dir_tree(wim, 1, "/", WIMLIB_ITERATE_DIR_TREE_FLAG_RECURSIVE, AddEntry, &files);
    return files;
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

} // namespace

Q_DECLARE_METATYPE(TWimKind)

// A WIM written as a set of parts: which items go as sets, the parts' names,
// and the writing itself through the archive library and wimlib, on a WIM
// small enough for parts of 256 KiB.
class TestWimSet : public QObject {
    Q_OBJECT

    std::unique_ptr<SevenZipLibrary> library_;
    QTemporaryDir work_;
    QString wim_; // the source WIM, kept beside the image
    QString image_; // sources/install.wim, sources/solid.wim, sources/notawim.wim, readme.txt
    QString temp_; // the temporary folder of the tests
    qint64 wimSize_ = 0;

    std::uint32_t IndexOf(I7zInArchive& archive, const QString& path)
    {
        for (std::uint32_t i = 0; i < archive.GetItemCount(); ++i)
            if (archive.QueryItemPath(i) == path)
                return i;
        throw platform::Error(path + QStringLiteral(" not in the image"));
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
        const ComPtr<I7zInArchive> archive = OpenUdfImage(image_);
        QCOMPARE(WimKindOf(*archive.get(), IndexOf(*archive.get(), item)), kind);
    }

    // The set wimlib reads as the source WIM, its parts recorded for the
    // read-back, the progress growing to twice the WIM, no temporary file left.
    void writesASet()
    {
        const QString target = work_.filePath(QStringLiteral("set"));
        QVERIFY(QDir().mkpath(target));
        const ComPtr<I7zInArchive> archive = OpenUdfImage(image_);
        TWrittenFiles files;
        QList<qint64> told;
        WriteWimSet(
            *archive.get(), IndexOf(*archive.get(), QStringLiteral("sources/install.wim")), target, 256 << 10,
            [&](qint64 done) {
                told << done;
                return true;
            },
            &files);

        const QString sources = target + QStringLiteral("/sources");
        const QStringList parts = Entries(sources);
        QVERIFY2(parts.size() >= 4, qPrintable(parts.join(u' ')));
        QStringList expected;
        for (int part = 1; part <= parts.size(); ++part)
            expected << WimPartPath(QStringLiteral("install.wim"), part);
        std::sort(expected.begin(), expected.end());
        QCOMPARE(parts, expected);
        QCOMPARE(Entries(target), QStringList());
        QCOMPARE(Entries(temp_), QStringList());

        // Each part recorded with its size, its first page (the header
        // wimlib rewrites at the end, as it is now) and the digest of the
        // rest of its content.
        QCOMPARE(qsizetype(files.Files().size()), parts.size());
        for (const TWrittenFile& file : files.Files()) {
            const QByteArray content = ReadFile(file.Path);
            QCOMPARE(file.Path.section(u'/', 0, -2), sources);
            QCOMPARE(file.Item, QStringLiteral("sources/") + QFileInfo(file.Path).fileName());
            QCOMPARE(file.Size, qint64(content.size()));
            const qsizetype head = std::min(content.size(), qsizetype(4096));
            QCOMPARE(file.Head, content.first(head));
            const QByteArray rest = content.sliced(head);
            QCOMPARE(file.Digest, quint64(XXH3_64bits(rest.constData(), std::size_t(rest.size()))));
        }
        QVERIFY(ReadBackWrittenFiles(files, {}));

        // The read-back finds a changed byte in the header, at the head's
        // end and in the digested rest.
        const auto data = std::find_if(files.Files().begin(), files.Files().end(),
            [](const TWrittenFile& file) { return file.Size > 4096; });
        QVERIFY(data != files.Files().end());
        for (const qint64 at : {qint64(12), qint64(4095), qint64(4096)}) {
            QFile part(data->Path);
            QVERIFY(part.open(QIODevice::ReadWrite) && part.seek(at));
            const char old = part.peek(1).at(0);
            QCOMPARE(part.write(QByteArray(1, char(old ^ 0x20))), 1);
            part.flush();
            // The read-back reads the device.
            ::sync();
            QCOMPARE(ErrorOf([&] { ReadBackWrittenFiles(files, {}); }),
                QStringLiteral("The file %1 on the drive differs from the image.").arg(data->Item));
            QVERIFY(part.seek(at) && part.write(QByteArray(1, old)) == 1);
        }

        QVERIFY(!told.isEmpty());
        QVERIFY(std::is_sorted(told.begin(), told.end()));
        QCOMPARE(told.last(), 2 * wimSize_);
        QVERIFY(told.first() < wimSize_);

        // The set holds the source's files, and every part's data verifies.
        const Wim set = OpenWim(sources + QStringLiteral("/install.swm"));
        const QByteArray glob = QFile::encodeName(sources + QStringLiteral("/install*.swm"));
        const char* globs[] = {glob.constData()};
        QCOMPARE(wimlib_reference_resource_files(set.get(), globs, 1, WIMLIB_REF_FLAG_GLOB_ENABLE, 0), 0);
        wimlib_wim_info info {};
        QCOMPARE(wimlib_get_wim_info(set.get(), &info), 0);
        QCOMPARE(int(info.total_parts), parts.size());
        QCOMPARE(wimlib_verify_wim(set.get(), 0), 0);
        const QStringList setFiles = WimFiles(set.get());
        QCOMPARE(setFiles.size(), 7);
        QCOMPARE(setFiles, WimFiles(OpenWim(wim_).get()));
    }

    // Onto a volume with an earlier copy's files: the WIM of that name and the
    // parts of an earlier, larger set go (Setup would read them in place of
    // the set); other files stay.
    void replacesAnEarlierSet()
    {
        QTemporaryDir target;
        const QString sources = target.path() + QStringLiteral("/sources");
        const QStringList kept {"boot2.swm", "install.txt", "install1.swm"};
        for (const QString& name : kept + QStringList {"INSTALL.WIM", "install.swm", "Install9.SWM"})
            WriteFile(sources + u'/' + name, "old");
        const ComPtr<I7zInArchive> archive = OpenUdfImage(image_);
        WriteWimSet(*archive.get(), IndexOf(*archive.get(), QStringLiteral("sources/install.wim")),
            target.path(), 256 << 10, {});

        QStringList expected = kept;
        for (int part = 1;
             QFileInfo::exists(sources + u'/' + WimPartPath(QStringLiteral("install.wim"), part)); ++part)
            expected << WimPartPath(QStringLiteral("install.wim"), part);
        std::sort(expected.begin(), expected.end());
        QVERIFY(expected.size() >= kept.size() + 4);
        QCOMPARE(Entries(sources), expected);
        QVERIFY(ReadFile(sources + QStringLiteral("/install.swm")).startsWith(QByteArray("MSWIM\0\0\0", 8)));
    }

    // A stop while the temporary copy is made or while the parts are written
    // fails the writing and leaves no temporary file.
    void stops_data()
    {
        QTest::addColumn<bool>("inParts");
        QTest::newRow("temporary copy") << false;
        QTest::newRow("parts") << true;
    }
    void stops()
    {
        QFETCH(bool, inParts);
        QTemporaryDir target;
        const ComPtr<I7zInArchive> archive = OpenUdfImage(image_);
        int asked = 0;
        const QString error = ErrorOf([&] {
            WriteWimSet(*archive.get(), IndexOf(*archive.get(), QStringLiteral("sources/install.wim")),
                target.path(), 256 << 10, [&](qint64 done) {
                    ++asked;
                    return inParts ? done <= wimSize_ : false;
                });
        });
        QCOMPARE(error, QStringLiteral("The set of parts of sources/install.wim was stopped."));
        QVERIFY(asked > 0);
        QCOMPARE(Entries(temp_), QStringList());
        QCOMPARE(Entries(target.path() + QStringLiteral("/sources")).isEmpty(), !inParts);
    }

    // Without a temporary folder nothing is written, and the error says why.
    void needsTheTemporaryFolder()
    {
        QTemporaryDir target;
        const QByteArray saved = qgetenv("TMPDIR");
        const auto restore = qScopeGuard([&] { qputenv("TMPDIR", saved); });
        qputenv("TMPDIR", QFile::encodeName(work_.filePath(QStringLiteral("missing"))));
        const ComPtr<I7zInArchive> archive = OpenUdfImage(image_);
        const QString error = ErrorOf([&] {
            WriteWimSet(*archive.get(), IndexOf(*archive.get(), QStringLiteral("sources/install.wim")),
                target.path(), 256 << 10, {});
        });
        QCOMPARE(error,
            QStringLiteral("The temporary folder %1 does not exist.")
                .arg(work_.filePath(QStringLiteral("missing"))));
        QCOMPARE(Entries(target.path() + QStringLiteral("/sources")), QStringList());
    }
};

QTEST_MAIN(TestWimSet)
#include "tst_wimset.moc"
