#include "copy/ImageCopy.h"
#include "copy/SevenZip.h"
#include "tests/TestSupport.h"
#include "tests/drive/FixtureTree.h"

#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

namespace {

// The target's files as recorded: path inside the folder, item, size, digest.
QStringList Records(const TWrittenFiles& files, const QString& folder)
{
    QStringList records;
    for (const TWrittenFile& file : files.Files())
        records << QStringLiteral("%1 %2 %3 %4")
                       .arg(QDir(folder).relativeFilePath(file.Path), file.Item)
                       .arg(file.Size)
                       .arg(file.Digest);
    records.sort();
    return records;
}

} // namespace

// One read of an image written into several folders at once.
class TestImageCopy : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    std::unique_ptr<SevenZipLibrary> library_;
    QString source_;
    QString image_;
    const std::atomic<bool> notCancelled_ {false};
    TProgress unwatched_ {{}, notCancelled_};
    QString elsewhere_; // where the last "link outside" leads

    // A new folder under work_ made as Setup says: "" (as it is), "under a
    // file" (its path leads through a file), "folder for a file" (a folder
    // where boot/bcd goes), "link outside" (its boot a link to elsewhere).
    QString Target(const QString& setup)
    {
        static int count = 0;
        const QString folder = work_.filePath(QStringLiteral("target%1").arg(++count));
        if (setup == u"under a file") {
            WriteFile(folder, "a file");
            return folder + QStringLiteral("/stick");
        }
        QDir().mkpath(folder);
        if (setup == u"folder for a file") {
            QDir().mkpath(folder + QStringLiteral("/boot/bcd"));
        } else if (setup == u"link outside") {
            elsewhere_ = work_.filePath(QStringLiteral("elsewhere%1").arg(count));
            QDir().mkpath(elsewhere_);
            QFile::link(elsewhere_, folder + QStringLiteral("/boot"));
        }
        return folder;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work_.isValid());
        library_ = std::make_unique<SevenZipLibrary>();
        source_ = work_.filePath(QStringLiteral("source"));
        // Several of the copy's chunks, not a whole number of them.
        WriteFile(source_ + QStringLiteral("/sources/boot.wim"), PatternBytes((5 << 20) + 12345));
        WriteFile(source_ + QStringLiteral("/boot/bcd"), QByteArray(5000, 'b'));
        WriteFile(source_ + QStringLiteral("/efi/boot/bootx64.efi"), QByteArray(70000, 'e'));
        WriteFile(source_ + QStringLiteral("/empty.txt"), QByteArray());
        image_ = work_.filePath(QStringLiteral("image.iso"));
        QVERIFY(fixture::Run(QStringLiteral("genisoimage"), {"-quiet", "-udf", "-o", image_, source_}));
    }
    void cleanupTestCase() { library_.reset(); }

    // Every target gets the whole tree and records what it wrote, which
    // reads back; the progress is the image's, once.
    void everyTargetGetsTheTree()
    {
        TWrittenFiles first, second;
        std::vector<TCopyTarget> targets {
            {Target({}), &first, nullptr}, {Target({}), &second, nullptr}, {Target({}), nullptr, nullptr}};
        QList<qint64> done;
        qint64 total = 0;
        TProgress progress(
            [&](qint64 Done, qint64 Total) {
                done << Done;
                total = Total;
            },
            notCancelled_);
        CopyImageToFolders(LoadedArchiveLibrary(), image_, targets, progress);

        const QMap<QString, QByteArray> tree = FileTree(source_);
        for (const TCopyTarget& target : targets) {
            QCOMPARE(platform::ErrorText(target.Failure), QString());
            QCOMPARE(FileTree(target.Folder), tree);
        }
        QCOMPARE(qsizetype(first.Files().size()), tree.size());
        QCOMPARE(Records(first, targets[0].Folder), Records(second, targets[1].Folder));
        for (const TWrittenFiles* files : {&first, &second})
            QCOMPARE(ErrorOf([&] { QVERIFY(ReadBackWrittenFiles(*files, unwatched_)); }), QString());
        QCOMPARE(total, first.TotalBytes());
        QCOMPARE(done.last(), total);
        QVERIFY(std::is_sorted(done.begin(), done.end()));
    }

    // A target that fails is dropped with its reason; the others get the
    // whole tree, which reads back.
    void failingTargetIsDropped_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("error"); // how its reason starts; %1: its folder
        QTest::newRow("folder under a file") << "under a file"
                                             << "Cannot create file ";
        QTest::newRow("a folder where a file goes") << "folder for a file"
                                                    << "Cannot create file boot/bcd: File exists";
        QTest::newRow("a link leading outside")
            << "link outside"
            << "Cannot create file %1/boot: it would lie outside the folder %1/";
    }
    void failingTargetIsDropped()
    {
        QFETCH(QString, setup);
        QFETCH(QString, error);
        TWrittenFiles first, failing, last;
        std::vector<TCopyTarget> targets {
            {Target({}), &first, nullptr}, {Target(setup), &failing, nullptr}, {Target({}), &last, nullptr}};
        CopyImageToFolders(LoadedArchiveLibrary(), image_, targets, unwatched_);

        const QString reason = platform::ErrorText(targets[1].Failure);
        QVERIFY2(reason.startsWith(error.arg(targets[1].Folder)), qPrintable(reason));
        for (const int good : {0, 2}) {
            QVERIFY(!targets[good].Failure);
            QCOMPARE(FileTree(targets[good].Folder), FileTree(source_));
        }
        QCOMPARE(ErrorOf([&] { QVERIFY(ReadBackWrittenFiles(first, unwatched_)); }), QString());
        QCOMPARE(ErrorOf([&] { QVERIFY(ReadBackWrittenFiles(last, unwatched_)); }), QString());
        if (setup == u"link outside")
            QVERIFY(QDir(elsewhere_).isEmpty());
    }

    // When every target fails the copy raises the first target's failure,
    // and each target keeps its own.
    void everyTargetFails()
    {
        std::vector<TCopyTarget> targets {{Target(QStringLiteral("folder for a file")), nullptr, nullptr},
            {Target(QStringLiteral("under a file")), nullptr, nullptr}};
        const QString error
            = ErrorOf([&] { CopyImageToFolders(LoadedArchiveLibrary(), image_, targets, unwatched_); });
        QCOMPARE(error, QStringLiteral("Cannot create file boot/bcd: File exists"));
        QCOMPARE(platform::ErrorText(targets[0].Failure), error);
        QVERIFY2(platform::ErrorText(targets[1].Failure).endsWith(QStringLiteral("Not a directory")),
            qPrintable(platform::ErrorText(targets[1].Failure)));
    }

    // A cancel stops the copy into every target: it raises, no target is
    // called failed, and the files left are whole.
    void cancelStops()
    {
        std::vector<TCopyTarget> targets {{Target({}), nullptr, nullptr}, {Target({}), nullptr, nullptr}};
        std::atomic<bool> cancelled {false};
        TProgress progress(
            [&](qint64 Done, qint64) {
                if (Done > 0)
                    cancelled = true;
            },
            cancelled);
        QVERIFY(!ErrorOf([&] {
            CopyImageToFolders(LoadedArchiveLibrary(), image_, targets, progress);
        }).isEmpty());
        const QMap<QString, QByteArray> whole = FileTree(source_);
        for (const TCopyTarget& target : targets) {
            QVERIFY(!target.Failure);
            const QMap<QString, QByteArray> left = FileTree(target.Folder);
            QVERIFY(left.size() < whole.size());
            for (const auto& [path, digest] : left.asKeyValueRange())
                QVERIFY2(digest == whole.value(path), qPrintable(path));
        }
    }
};

QTEST_GUILESS_MAIN(TestImageCopy)
#include "tst_imagecopy.moc"
