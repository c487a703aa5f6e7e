/*
 * Extracts UDF images through the 7-Zip binding and compares the outcome with trees made
 * independently of it. The shared source tree is turned into an image by genisoimage and unpacked
 * by the 7z program as a reference, so these programs must be installed. Tests open an image,
 * extract into a fresh target and compare file trees, error texts and progress reports. Many then
 * run one more extraction on the same archive object, to show that nothing of the earlier one,
 * failed or not, is left in it.
 */
#include "copy/ItemPaths.h"
#include "copy/SevenZip.h"
#include "copy/SevenZipProgress.h"
#include "platform/FileWriteback.h"
#include "tests/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>

namespace {

// Waits up to 120 seconds for the program. A failed start, a timeout, a crash and a nonzero exit
// code all end in an exception carrying the program's output; since the channels are merged, that
// includes what it wrote to standard error.
void Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        throw platform::Error(
            QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(process.readAll())));
}

// The size doubles as the seed: a size gives the same random words on each call, and files of
// different sizes get different content, so swapped or shifted data shows up in a comparison.
QByteArray RandomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(static_cast<quint32>(size));
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Counts what the library writes and throws it away.
class CountingDevice : public QIODevice {
public:
    // Opened right away, because QIODevice refuses writes to a device that is not open.
    CountingDevice() { open(QIODevice::WriteOnly); }
    qint64 written = 0;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override
    {
        // Claiming the full size as written keeps the writer going, and as nothing is stored, an
        // item of several GiB can pass through without using memory or disk.
        written += size;
        return size;
    }
};

// Stream callback for ExtractItemsWithCallback; sender must be the QIODevice that takes the item's
// data. The reference to the new stream passes to the caller through detach, so it is not released
// here.
HRESULT StreamToCountingDevice(void* sender, std::uint32_t, ISequentialOutStream** outStream)
{
    // By reference, because the device is a local variable of the calling test and must outlive
    // the stream.
    ComPtr<T7zStream> stream(new T7zStream(static_cast<QIODevice*>(sender), TStreamOwnership::soReference));
    *outStream = static_cast<IOutStream*>(stream.detach());
    return S_OK;
}

// Shared between a test and LogProgress, which gets its address as the sender; it has to live as
// long as the callback is assigned.
struct ProgressLog {
    std::int64_t total = -1;
    int reports = 0;
    // A negative value lets the extraction run to its end.
    int stopAfterReports = -1; // stop at the total when 0
};

HRESULT LogProgress(void* sender, bool total, std::int64_t value)
{
    auto* log = static_cast<ProgressLog*>(sender);
    if (total)
        log->total = value;
    else
        ++log->reports;
    // Checked on both kinds of call, after counting. With stopAfterReports 2, the total and the
    // first report return S_OK (0 and 1 are below 2) and the second report returns S_FALSE. With
    // 0, the call for the total already meets 0 >= 0.
    return log->stopAfterReports >= 0 && log->reports >= log->stopAfterReports ? S_FALSE : S_OK;
}

// Throws at its first call, so the exception has to travel through the extraction and come out
// with its text intact.
HRESULT ThrowingProgress(void*, bool, std::int64_t)
{
    throw platform::Error(QStringLiteral("progress refused"));
}

// Sender points to an int that counts the calls, which lets the test see whether an answer is
// kept. The accented letter makes the byte length differ between encodings.
HRESULT GivePassword(void* sender, QString& password)
{
    ++*static_cast<int*>(sender);
    password = QStringLiteral("s\u00e9same");
    return S_OK;
}

// Searches the items one by one for the path inside the image. A miss throws, since any number
// returned instead could be taken for an item's index.
std::uint32_t ItemIndex(I7zInArchive& archive, const QString& path)
{
    for (std::uint32_t i = 0; i < archive.GetItemCount(); ++i)
        if (archive.QueryItemPath(i) == path)
            return i;
    throw platform::Error(path + QStringLiteral(" not in the image"));
}

// After an extraction on Archive, failed or not: the library's calls of the
// archive's extract callback reach none of that extraction's any more (no
// stream for an item, a damaged item kept nowhere), and a second extraction
// on the archive runs whole with callbacks of its own. Item: a file whose
// data is intact.
void CheckExtractionOver(I7zInArchive& archive, std::uint32_t item)
{
    // A failed QCOMPARE in this helper returns from the helper only: the test is marked as failed
    // but its remaining lines still run.
    ComPtr<IArchiveExtractCallback> callback;
    QCOMPARE(
        archive.QueryInterface(IArchiveExtractCallback::IID, reinterpret_cast<void**>(callback.put())), S_OK);
    ISequentialOutStream* stream = nullptr;
    // Success without a stream is the answer that makes the library skip an item.
    QCOMPARE(callback->GetStream(item, &stream, 0), S_OK);
    QVERIFY(!stream);
    // The damage reported here must be accepted without effect; if it were kept, the extraction
    // below would fail with it.
    QCOMPARE(callback->SetOperationResult(kDataError), S_OK);

    CountingDevice sink;
    QCOMPARE(
        ErrorOf([&] { archive.ExtractItemsWithCallback(&item, 1, false, &sink, StreamToCountingDevice); }),
        QString());
    // Comparing the byte count with the item's size shows that the second extraction delivered the
    // item whole.
    QCOMPARE(sink.written, archive.QueryItemSize(item));
}

} // namespace

Q_DECLARE_METATYPE(GUID)

class TestSevenZip : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    // Folder the shared image is made from. Like the two paths below, it is set in initTestCase
    // and only read afterwards, so the tests do not depend on their order.
    QString source;
    QString image;
    // What the 7z program unpacked from the image; the extraction results are measured against it.
    QString reference;
    // Made before the first archive and released after the last test.
    std::unique_ptr<SevenZipLibrary> library;

    // The format has to be chosen before the file is opened. A failure to open comes out as an
    // exception, so a returned archive is open.
    ComPtr<T7zInArchive> OpenImage(const QString& path)
    {
        ComPtr<T7zInArchive> archive(new T7zInArchive(LoadedArchiveLibrary()));
        archive->SetClassID(UdfFormatClassID);
        archive->OpenArchiveFile(path);
        return archive;
    }

    QString NewTarget()
    {
        // Counts across all tests, so no two extractions share a folder. Only a path is returned:
        // the extraction has to create the folder itself, and a test that needs something in it
        // beforehand makes it first.
        static int count = 0;
        return work.filePath(QStringLiteral("target%1").arg(++count));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        library = std::make_unique<SevenZipLibrary>();
        source = work.filePath(QStringLiteral("source"));
        WriteFile(source + QStringLiteral("/top.txt"), "top\n");
        WriteFile(source + QStringLiteral("/a/b/c/deep.bin"), RandomBytes(3 << 20));
        // Spaces, accents and, in the next file, characters beyond Latin check that names survive
        // the way from UDF to the disk.
        WriteFile(source + QStringLiteral("/with space/f\u00efl\u00e9 \u00f1ame.txt"), "accents\n");
        WriteFile(source + QStringLiteral("/\u65e5\u672c\u8a9e.txt"), "kanji\n");
        // A file without data must still be created, although there is nothing to write to it.
        WriteFile(source + QStringLiteral("/zero.bin"), QByteArray());
        // Twelve files, file00.bin to file11.bin, give a stopped extraction several file
        // boundaries to stop at. Sizes one byte apart give each file a seed of its own.
        for (int i = 0; i < 12; ++i)
            WriteFile(source + QStringLiteral("/many/file%1.bin").arg(i, 2, 10, QLatin1Char('0')),
                RandomBytes(300000 + i));
        QVERIFY(QDir().mkpath(source + QStringLiteral("/empty/inner")));

        image = work.filePath(QStringLiteral("image.iso"));
        // The input charset is stated so that the UTF-8 names are read the same way in any locale.
        Run(QStringLiteral("genisoimage"),
            {"-quiet", "-udf", "-input-charset", "utf-8", "-o", image, source});
        reference = work.filePath(QStringLiteral("reference"));
        // The type is forced to UDF because the image also holds an ISO 9660 file system, whose
        // names could differ. With -y the program asks no question that would leave the test
        // waiting.
        Run(QStringLiteral("7z"), {"x", "-tudf", "-y", "-o" + reference, image});
        // Proves that the empty folders are in the image, so their absence from an extracted tree
        // is the doing of the binding.
        QVERIFY(QFileInfo(reference + QStringLiteral("/empty/inner")).isDir());
    }

    // Archives are local variables of the tests, so none is left when the library goes.
    void cleanupTestCase() { library.reset(); }

    void extractAllToFolder_data()
    {
        QTest::addColumn<QString>("delimiter");
        // Both spellings of the target must lead to the same tree.
        QTest::newRow("without trailing delimiter") << QString();
        QTest::newRow("with trailing delimiter") << QStringLiteral("/");
    }
    void extractAllToFolder()
    {
        QFETCH(QString, delimiter);
        const QString target = NewTarget();
        ComPtr<T7zInArchive> archive = OpenImage(image);
        ProgressLog progress;
        archive->AssignProgressCallback(&progress, LogProgress);
        archive->ExtractAllToFolder(target + delimiter);

        QCOMPARE(FileTree(target), FileTree(reference));
        // Checked against the source as well, because the reference comes from 7-Zip too and could
        // share a mistake.
        QCOMPARE(FileTree(target).value(QStringLiteral("a/b/c/deep.bin")),
            FileTree(source).value(QStringLiteral("a/b/c/deep.bin")));
        // Folders are made only as parents of files.
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/empty")));
        // deep.bin alone has 3 << 20 = 3145728 bytes, so the total must cover more than this one
        // file.
        QVERIFY(progress.total > 3 << 20);
        QVERIFY(progress.reports > 0);
        CheckExtractionOver(*archive.get(), ItemIndex(*archive.get(), QStringLiteral("top.txt")));
    }

    // Files larger than a few writeback windows are handed to the device while
    // they are written; what lands in them must be unchanged, the tail after
    // the last full window included.
    void largeFileWrittenBackWhileCopying()
    {
        const QString largeSource = work.filePath(QStringLiteral("large"));
        // Three full windows and a tail of 4097 * 4 = 16388 bytes, which is 4 bytes more than four
        // pages of 4096. An end that handles whole windows or whole pages only would lose data
        // here.
        const QByteArray content = RandomBytes(3 * platform::FileWriteback::Window + 4097 * 4);
        WriteFile(largeSource + QStringLiteral("/sources/install.wim"), content);
        WriteFile(largeSource + QStringLiteral("/boot/bcd"), "bcd\n");
        const QString largeImage = work.filePath(QStringLiteral("large.iso"));
        Run(QStringLiteral("genisoimage"), {"-quiet", "-udf", "-o", largeImage, largeSource});

        const QString target = NewTarget();
        OpenImage(largeImage)->ExtractAllToFolder(target);
        QVERIFY(ReadFile(target + QStringLiteral("/sources/install.wim")) == content);
        QCOMPARE(FileTree(target), FileTree(largeSource));
    }

    void fileOfTheSameNameReplaced()
    {
        const QString target = NewTarget();
        const QString outside = work.filePath(QStringLiteral("outside.txt"));
        WriteFile(outside, "must stay");
        // Longer than the 4 bytes that replace it: writing over the old file without cutting it
        // would leave a rest of x characters.
        WriteFile(target + QStringLiteral("/top.txt"), QByteArray(10000, 'x'));
        QDir().mkpath(target + QStringLiteral("/with space"));
        // Opening the existing name for writing would follow this link and overwrite the file
        // outside the target. The link itself has to be replaced.
        QVERIFY(QFile::link(outside, target + QStringLiteral("/with space/f\u00efl\u00e9 \u00f1ame.txt")));

        OpenImage(image)->ExtractAllToFolder(target);

        QCOMPARE(ReadFile(target + QStringLiteral("/top.txt")), QByteArray("top\n"));
        const QFileInfo replaced(target + QStringLiteral("/with space/f\u00efl\u00e9 \u00f1ame.txt"));
        QVERIFY(!replaced.isSymLink());
        QCOMPARE(ReadFile(replaced.filePath()), QByteArray("accents\n"));
        QCOMPARE(ReadFile(outside), QByteArray("must stay"));
    }

    // A folder on the target that is a link to elsewhere does not take files
    // out of the target.
    void linkedFolderOnTargetRefused()
    {
        const QString target = NewTarget();
        const QString elsewhere = work.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QDir().mkpath(target));
        // The item a/b/c/deep.bin would land in elsewhere/b/c if the link were followed.
        QVERIFY(QFile::link(elsewhere, target + QStringLiteral("/a")));

        ComPtr<T7zInArchive> archive = OpenImage(image);
        const QString error = ErrorOf([&] { archive->ExtractAllToFolder(target); });
        QVERIFY2(
            error.contains(target + QStringLiteral("/a/b/c")) && error.contains(QStringLiteral("outside")),
            qPrintable(error));
        // Not even the folders b and c may have been made behind the link before the refusal.
        QVERIFY(QDir(elsewhere).isEmpty());
        CheckExtractionOver(*archive.get(), ItemIndex(*archive.get(), QStringLiteral("top.txt")));
    }

    void itemTargetPath_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("expected"); // empty: refused
        QTest::newRow("plain") << QStringLiteral("a/b.txt") << QStringLiteral("/t/a/b.txt");
        QTest::newRow("doubled delimiter") << QStringLiteral("a//b.txt") << QStringLiteral("/t/a/b.txt");
        // Only a component that consists of nothing but the dots is refused, not a name that
        // starts or ends with them.
        QTest::newRow("dots inside a name") << QStringLiteral("a/..b/c..") << QStringLiteral("/t/a/..b/c..");
        // Linux allows the backslash in names, so this is one component and no way up to a parent
        // folder.
        QTest::newRow("backslash is a character")
            << QStringLiteral("a\\..\\b") << QStringLiteral("/t/a\\..\\b");
        QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << QString();
        QTest::newRow("parent") << QStringLiteral("../x") << QString();
        QTest::newRow("parent inside") << QStringLiteral("a/../../x") << QString();
        QTest::newRow("parent at the end") << QStringLiteral("a/..") << QString();
        // Refused rather than dropped, unlike the doubled delimiter above.
        QTest::newRow("current folder") << QStringLiteral("a/./b") << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("only delimiters") << QStringLiteral("//") << QString();
    }
    void itemTargetPath()
    {
        QFETCH(QString, item);
        QFETCH(QString, expected);
        // A refusal becomes the empty string, which cannot be mistaken for an accepted path, as
        // those begin with /t/.
        QCOMPARE(ItemTargetPath(QStringLiteral("/t/"), item).value_or(QString()), expected);
    }

    void isInsideFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("inside");
        QTest::newRow("same") << QStringLiteral("/mnt/e") << QStringLiteral("/mnt/e") << true;
        QTest::newRow("below") << QStringLiteral("/mnt/e") << QStringLiteral("/mnt/e/a/b") << true;
        // Comparing the beginnings of the strings is not enough: /mnt/ex starts with /mnt/e but
        // lies beside it.
        QTest::newRow("sibling with the same start")
            << QStringLiteral("/mnt/e") << QStringLiteral("/mnt/ex") << false;
        QTest::newRow("parent") << QStringLiteral("/mnt/e") << QStringLiteral("/mnt") << false;
        // The root already ends in a delimiter; adding another before comparing would give // and
        // match nothing.
        QTest::newRow("root folder") << QStringLiteral("/") << QStringLiteral("/x") << true;
    }
    void isInsideFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, path);
        QFETCH(bool, inside);
        QCOMPARE(IsInsideFolder(folder, path), inside);
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        // The placeholder stands for the path, which the test builds from the kind and fills in
        // before comparing.
        QTest::newRow("missing file") << QStringLiteral("missing") << QStringLiteral("Cannot open file %1: ");
        // The file is a valid image of another format. The library answers S_FALSE, which is no
        // failure code by its sign, yet opening must treat it as an error.
        QTest::newRow("ISO 9660 without UDF")
            << QStringLiteral("iso9660") << QStringLiteral("S_FALSE (0x00000001)");
        QTest::newRow("empty file") << QStringLiteral("empty") << QStringLiteral("S_FALSE (0x00000001)");
    }
    void openFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        // No file is made for the kind "missing", so the path leads nowhere.
        const QString path = work.filePath(kind + QStringLiteral(".iso"));
        if (kind == QLatin1String("iso9660"))
            Run(QStringLiteral("genisoimage"), {"-quiet", "-o", path, source + QStringLiteral("/many")});
        else if (kind == QLatin1String("empty"))
            WriteFile(path, QByteArray());

        ComPtr<T7zInArchive> archive(new T7zInArchive(LoadedArchiveLibrary()));
        archive->SetClassID(UdfFormatClassID);
        const QString text = ErrorOf([&] { archive->OpenArchiveFile(path); });
        // Compares the beginning only, as further text may follow, such as the system's reason
        // after the colon.
        QVERIFY2(text.startsWith(error.replace(QStringLiteral("%1"), path)), qPrintable(text));
        // Nothing is open afterwards.
        QCOMPARE(ErrorOf([&] { archive->GetItemCount(); }), QStringLiteral("No archive is open"));
    }

    void operationsNeedAnOpenArchive()
    {
        // Has its format chosen but no file opened, which is the state the calls below must
        // refuse.
        ComPtr<I7zInArchive> archive = NewInArchive(LoadedArchiveLibrary(), UdfFormatClassID);
        const QString notOpen = QStringLiteral("No archive is open");
        QCOMPARE(ErrorOf([&] { archive->GetItemCount(); }), notOpen);
        QCOMPARE(ErrorOf([&] { archive->QueryItemPath(0); }), notOpen);
        QCOMPARE(ErrorOf([&] { archive->ExtractAllToFolder(NewTarget()); }), notOpen);
        QCOMPARE(ErrorOf([&] { archive->CloseArchive(); }), notOpen);

        // And again after a close.
        ComPtr<T7zInArchive> opened = OpenImage(image);
        QVERIFY(opened->GetItemCount() > 0);
        opened->CloseArchive();
        QCOMPARE(ErrorOf([&] { opened->GetItemCount(); }), notOpen);
        // A closed archive can be opened again, and the format chosen earlier still holds.
        opened->OpenArchiveFile(image);
        QVERIFY(opened->GetItemCount() > 0);
    }

    void itemQueries()
    {
        ComPtr<T7zInArchive> archive = OpenImage(image);
        // Items are found by path because their order in the image is up to the library.
        QMap<QString, std::uint32_t> byPath;
        for (std::uint32_t i = 0; i < archive->GetItemCount(); ++i)
            byPath.insert(archive->QueryItemPath(i), i);
        QVERIFY(byPath.contains(QStringLiteral("a/b/c/deep.bin")));
        const std::uint32_t deep = byPath.value(QStringLiteral("a/b/c/deep.bin"));
        QCOMPARE(archive->QueryItemSize(deep), std::int64_t(3 << 20));
        QVERIFY(!archive->QueryItemIsFolder(deep));
        QVERIFY(archive->QueryItemIsFolder(byPath.value(QStringLiteral("a/b"))));
        QVERIFY(byPath.contains(QStringLiteral("\u65e5\u672c\u8a9e.txt")));

        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        archive->ExtractItemToStream(deep, &buffer, false);
        QCOMPARE(buffer.data(), ReadFile(source + QStringLiteral("/a/b/c/deep.bin")));
        // The device belongs to the caller, and the extraction must leave it open.
        QVERIFY(buffer.isOpen());
        CheckExtractionOver(*archive.get(), ItemIndex(*archive.get(), QStringLiteral("top.txt")));
    }

    void progressStops_data()
    {
        QTest::addColumn<int>("stopAfterReports");
        // Stops before any amount is reported.
        QTest::newRow("at the total") << 0;
        QTest::newRow("in the middle") << 2;
    }
    void progressStops()
    {
        QFETCH(int, stopAfterReports);
        const QString target = NewTarget();
        ComPtr<T7zInArchive> archive = OpenImage(image);
        ProgressLog progress;
        progress.stopAfterReports = stopAfterReports;
        archive->AssignProgressCallback(&progress, LogProgress);
        QVERIFY(!ErrorOf([&] { archive->ExtractAllToFolder(target); }).isEmpty());
        // Fewer files than the reference shows that the stop took effect before the end.
        QVERIFY(FileTree(target).size() < FileTree(reference).size());
        if (stopAfterReports == 0)
            QCOMPARE(progress.reports, 0);
        // It stops at a file boundary: the files left are whole.
        const QMap<QString, QByteArray> whole = FileTree(reference);
        // Missing files are fine here, damaged ones are not. A path unknown to the reference
        // yields an empty value and fails unless the file is empty.
        for (const auto& [path, data] : FileTree(target).asKeyValueRange())
            QVERIFY2(data == whole.value(path), qPrintable(path));
        // LogProgress has reached its limit and would go on returning S_FALSE, stopping the
        // extraction in the check below as well.
        archive->AssignProgressCallback(nullptr, nullptr);
        CheckExtractionOver(*archive.get(), ItemIndex(*archive.get(), QStringLiteral("top.txt")));
    }

    // The binding's edge: an extraction's progress as a TProgress, its total
    // first and once, then the amounts done; a cancel, or a report that
    // raises, stops the library at that report and fails the extraction.
    void progressAsTProgress_data()
    {
        QTest::addColumn<int>("stopAt"); // the report that stops; -1: none
        QTest::addColumn<bool>("raises"); // by raising rather than by a cancel
        QTest::newRow("whole") << -1 << false;
        QTest::newRow("cancelled at the total") << 0 << false;
        QTest::newRow("cancelled in the middle") << 2 << false;
        QTest::newRow("a report raises") << 2 << true;
    }
    void progressAsTProgress()
    {
        QFETCH(int, stopAt);
        QFETCH(bool, raises);
        const QString target = NewTarget();
        ComPtr<T7zInArchive> archive = OpenImage(image);
        // Handed to the TProgress below and set from inside its report, so it is declared first
        // and outlives it.
        std::atomic<bool> cancelled {false};
        QList<qint64> done;
        QList<qint64> totals;
        TProgress progress(
            [&](qint64 Done, qint64 Total) {
                done << Done;
                totals << Total;
                // The newest report has the index size - 1. With stopAt 2, the reports 0 and 1
                // return here and the third one stops; -1 matches no index, so the extraction runs
                // through.
                if (done.size() - 1 != stopAt)
                    return;
                if (raises)
                    throw platform::Error(QStringLiteral("progress refused"));
                cancelled = true;
            },
            cancelled);
        QString error;
        {
            // The inner block ends the life of this object right after the extraction, which
            // detaches the progress from the archive; the last check of this test relies on that.
            const T7zProgress told(*archive.get(), progress);
            error = ErrorOf([&] { archive->ExtractAllToFolder(target); });
        }

        // The expected total is the sum of the file sizes; folders add nothing.
        qint64 bytes = 0;
        for (QDirIterator it(reference, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            bytes += it.nextFileInfo().size();
        QVERIFY(!done.isEmpty());
        QCOMPARE(done.first(), 0);
        // The total must be the same in each report: the list is compared with one of equal length
        // that holds only the expected number.
        QCOMPARE(totals, QList<qint64>(totals.size(), bytes));
        QVERIFY(std::is_sorted(done.begin(), done.end()));
        if (stopAt < 0) {
            QCOMPARE(error, QString());
            QCOMPARE(done.last(), bytes);
            QCOMPARE(FileTree(target), FileTree(reference));
        } else {
            // Nothing may be reported after the stop: with stopAt 2 there are exactly 3 reports,
            // the one with amount 0 included.
            QCOMPARE(done.size(), stopAt + 1);
            // An exception keeps its own text, while a cancel shows as the S_FALSE that ended the
            // library's work.
            if (raises)
                QCOMPARE(error, QStringLiteral("progress refused"));
            else
                QVERIFY2(error.startsWith(QStringLiteral("S_FALSE")), qPrintable(error));
            QVERIFY(FileTree(target).size() < FileTree(reference).size());
        }
        // Once the edge is gone, the archive's extractions report to no one.
        const qsizetype reports = done.size();
        // Goes to a new target and must also succeed after a cancel or an exception.
        archive->ExtractAllToFolder(NewTarget());
        QCOMPARE(done.size(), reports);
    }

    void callbackErrorsFailTheExtraction()
    {
        ComPtr<T7zInArchive> archive = OpenImage(image);
        // No sender is needed, as this callback ignores it.
        archive->AssignProgressCallback(nullptr, ThrowingProgress);
        QCOMPARE(
            ErrorOf([&] { archive->ExtractAllToFolder(NewTarget()); }), QStringLiteral("progress refused"));
        // Without this the extraction inside the check would throw again.
        archive->AssignProgressCallback(nullptr, nullptr);
        CheckExtractionOver(*archive.get(), ItemIndex(*archive.get(), QStringLiteral("top.txt")));
    }

    void outputFileCannotBeCreated()
    {
        const QString target = NewTarget();
        // A folder where the file "top.txt" belongs.
        QVERIFY(QDir().mkpath(target + QStringLiteral("/top.txt")));
        ComPtr<T7zInArchive> archive = OpenImage(image);
        const QString error = ErrorOf([&] { archive->ExtractAllToFolder(target); });
        // Named by its path inside the image.
        QCOMPARE(error, QStringLiteral("Cannot create file top.txt: File exists"));
        // top.txt is read into a counting device here, so the folder of that name on the target no
        // longer matters.
        CheckExtractionOver(*archive.get(), ItemIndex(*archive.get(), QStringLiteral("top.txt")));
        // The archive stays usable.
        archive->ExtractAllToFolder(NewTarget());
        // An empty path never means the root folder.
        QCOMPARE(ErrorOf([&] { archive->ExtractAllToFolder(QString()); }),
            QStringLiteral("No target folder given for the extraction"));
    }

    // A second item that reaches a file this extraction wrote (here through
    // a folder link on the target; on FAT32 through a name in other case)
    // fails the copy, naming both items; the first file keeps its content.
    void neverReplacesItsOwnFile()
    {
        const QString linked = work.filePath(QStringLiteral("linked"));
        WriteFile(linked + QStringLiteral("/A/x.txt"), "first\n");
        WriteFile(linked + QStringLiteral("/B/x.txt"), "second\n");
        const QString linkedImage = work.filePath(QStringLiteral("linked.iso"));
        Run(QStringLiteral("genisoimage"), {"-quiet", "-udf", "-o", linkedImage, linked});
        const QString target = NewTarget();
        QVERIFY(QDir().mkpath(target + QStringLiteral("/A")));
        // The relative link leads to A in the same target. Its destination is inside the target,
        // so the refusal of folders outside does not apply and the clash of the two files has to
        // be noticed separately.
        QVERIFY(QFile::link(QStringLiteral("A"), target + QStringLiteral("/B")));

        ComPtr<T7zInArchive> archive = OpenImage(linkedImage);
        QCOMPARE(ErrorOf([&] { archive->ExtractAllToFolder(target); }),
            QStringLiteral("Cannot create file B/x.txt: the copy wrote A/x.txt to the same file"));
        QCOMPARE(ReadFile(target + QStringLiteral("/A/x.txt")), QByteArray("first\n"));
        // Files that were there before the extraction are still replaced.
        QVERIFY(QFile::remove(target + QStringLiteral("/B")));
        WriteFile(target + QStringLiteral("/A/x.txt"), "old\n");
        // Same archive object as in the failed run: what that run noted about its files must not
        // count now, or A/x.txt could be refused.
        archive->ExtractAllToFolder(target);
        QCOMPARE(ReadFile(target + QStringLiteral("/A/x.txt")), QByteArray("first\n"));
        QCOMPARE(ReadFile(target + QStringLiteral("/B/x.txt")), QByteArray("second\n"));
    }

    void damagedItemFails()
    {
        const QString truncated = work.filePath(QStringLiteral("truncated.iso"));
        // Works on a copy, because other tests use the shared image.
        QVERIFY(QFile::copy(image, truncated));
        // Cut into the data of the large file.
        QVERIFY(QFile::resize(truncated, QFileInfo(image).size() - (4 << 20)));
        const QString target = NewTarget();
        ComPtr<T7zInArchive> archive = OpenImage(truncated);
        const QString error = ErrorOf([&] { archive->ExtractAllToFolder(target); });
        // Captures the item's path and then the reason in lower-case words. The reason is left
        // open, as is which file is hit first.
        const QRegularExpressionMatch match
            = QRegularExpression(QStringLiteral("^Item (.+) is damaged: ([a-z ]+)")).match(error);
        QVERIFY2(match.hasMatch(), qPrintable(error));
        // It names a file of the image, which came out short.
        const QString item = match.captured(1);
        QVERIFY2(FileTree(reference).contains(item), qPrintable(item));
        // Compares sizes only: part of the data may have been written before the damage was met.
        QVERIFY(QFileInfo(target + QLatin1Char('/') + item).size()
            < QFileInfo(reference + QLatin1Char('/') + item).size());
        CheckExtractionOver(*archive.get(), ItemIndex(*archive.get(), QStringLiteral("top.txt")));
    }

    void interfacesAnswered_data()
    {
        QTest::addColumn<GUID>("iid");
        QTest::addColumn<bool>("answered");
        QTest::newRow("IUnknown") << IUnknown::IID << true;
        QTest::newRow("I7zInArchive") << I7zInArchive::IID << true;
        QTest::newRow("IProgress") << IProgress::IID << true;
        // Callback interfaces are answered by the archive object itself, as the library asks for
        // them on the object it is given.
        QTest::newRow("IArchiveExtractCallback") << IArchiveExtractCallback::IID << true;
        QTest::newRow("IArchiveOpenCallback") << IArchiveOpenCallback::IID << true;
        QTest::newRow("ICryptoGetTextPassword") << ICryptoGetTextPassword::IID << true;
        QTest::newRow("IInStream") << IInStream::IID << false;
        // This interface belongs to the library's own archive and must not be reachable through
        // the binding's object.
        QTest::newRow("IInArchive") << IInArchive::IID << false;
    }
    void interfacesAnswered()
    {
        QFETCH(GUID, iid);
        QFETCH(bool, answered);
        ComPtr<I7zInArchive> archive = NewInArchive(LoadedArchiveLibrary(), UdfFormatClassID);
        // Starts out as a valid pointer, so the refused rows also prove that a failed query sets
        // it to null.
        void* object = archive.get();
        QCOMPARE(archive->QueryInterface(iid, &object), answered ? S_OK : E_NOINTERFACE);
        QCOMPARE(object != nullptr, answered);
        // A successful query added a reference, which has to be given back or the archive would
        // never be freed.
        if (object)
            static_cast<IUnknown*>(object)->Release();
    }

    void password()
    {
        ComPtr<T7zInArchive> archive(new T7zInArchive(LoadedArchiveLibrary()));
        BSTR text = nullptr;
        // With neither a password nor a callback the request is declined and no string is made.
        QCOMPARE(archive->CryptoGetTextPassword(&text), S_FALSE);
        QVERIFY(!text);

        // An empty password counts as none, so the callback assigned next is still asked.
        archive->AssignPassword(QString());
        QVERIFY(!archive->PasswordIsDefined());
        int asked = 0;
        archive->AssignPasswordCallback(&asked, GivePassword);
        // Asks twice: the first round goes to the callback, the second must be served from the
        // kept answer.
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(archive->CryptoGetTextPassword(&text), S_OK);
            QCOMPARE(BstrToString(text), QStringLiteral("s\u00e9same"));
            std::uint32_t bytes = 0;
            // A BSTR stores its length in bytes in the 4 bytes before its first character. Copying
            // them avoids reading an integer through a pointer of another type.
            std::memcpy(&bytes, reinterpret_cast<char*>(text) - 4, 4);
            // Six characters of 4 bytes each, the width of wchar_t on Linux, make 24; the
            // terminator is not counted.
            QCOMPARE(bytes, 6u * 4u);
            // Each call hands out a string of its own, which the caller has to free.
            SysFreeString(text);
        }
        // The answer is kept: the callback was asked once.
        QCOMPARE(asked, 1);
        QVERIFY(archive->PasswordIsDefined());
    }

    void hresultTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // The expected text ends at the colon where the wording after it is not fixed; the test
        // compares beginnings.
        QTest::newRow("S_FALSE") << int(S_FALSE) << QStringLiteral("S_FALSE (0x00000001): ");
        QTest::newRow("E_ABORT") << int(E_ABORT) << QStringLiteral("E_ABORT (0x80004004): Operation aborted");
        QTest::newRow("E_OUTOFMEMORY")
            << int(E_OUTOFMEMORY) << QStringLiteral("E_OUTOFMEMORY (0x8007000e): ");
        // Codes starting with 0x8007 carry a system error in the low 16 bits: 0x0002 is error 2,
        // no such file or directory.
        QTest::newRow("system error")
            << int(0x80070002) << QStringLiteral("0x80070002: No such file or directory");
        QTest::newRow("unknown") << int(0x80041234) << QStringLiteral("0x80041234: Unknown error");
    }
    void hresultTexts()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QVERIFY2(HResultText(code).startsWith(text), qPrintable(HResultText(code)));
        QCOMPARE(ErrorOf([&] { CheckHResult(code); }), HResultText(code));
        // Success must pass without an exception, which would end the test here.
        CheckHResult(S_OK);
    }

    // Item sizes and data past 4 GiB. The image is sparse: genisoimage reads
    // the holes as zeros, and its output is written back with holes.
    void itemOver4GiB()
    {
        // 4294967296 + 12345 = 4294979641. A size cut to 32 bits anywhere on the way would come
        // out as 12345.
        const std::int64_t size = (std::int64_t(4) << 30) + 12345;
        const QString bigSource = work.filePath(QStringLiteral("big"));
        QVERIFY(QDir().mkpath(bigSource));
        {
            QFile big(bigSource + QStringLiteral("/big.bin"));
            // Growing an empty file by resize leaves one hole, so the source takes hardly any disk
            // space.
            QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(size));
        }
        const QString bigImage = work.filePath(QStringLiteral("big.iso"));
        // The image goes through a pipe to cp, which turns runs of zeros back into holes. The
        // paths arrive as $0 and $1 rather than in the script text, so characters in them need no
        // escaping. ISO 9660 cannot show the full size of such a file; with -allow-limited-size
        // genisoimage accepts it and records the true size in UDF.
        Run(QStringLiteral("sh"),
            {"-c",
                "genisoimage -quiet -udf -allow-limited-size -o - \"$0\" | cp --sparse=always "
                "/dev/stdin \"$1\"",
                bigSource, bigImage});
        QFile::remove(bigSource + QStringLiteral("/big.bin"));

        ComPtr<T7zInArchive> archive = OpenImage(bigImage);
        // One file in the root folder gives one item, so index 0 below is certain to be big.bin.
        QCOMPARE(archive->GetItemCount(), 1u);
        QCOMPARE(archive->QueryItemSize(0), size);
        CountingDevice sink;
        const std::uint32_t item = 0;
        // Goes to the counting device, since an extracted copy would need the full 4 GiB on disk.
        archive->ExtractItemsWithCallback(&item, 1, false, &sink, StreamToCountingDevice);
        QCOMPARE(sink.written, size);
        CheckExtractionOver(*archive.get(), item);
    }
};

QTEST_GUILESS_MAIN(TestSevenZip)
#include "tst_sevenzip.moc"
