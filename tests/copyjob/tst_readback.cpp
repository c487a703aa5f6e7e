#include "copy/ImageCopy.h"
#include "copy/SevenZip.h"
#include "copy/Verify.h"
#include "platform/UncachedFile.h"
#include "tests/TestSupport.h"
#include "tests/drive/FixtureTree.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <xxhash.h>

namespace {

// Sectors read from the disk that holds `path` (its /sys/block stat), or
// nothing when no block device holds it.
std::optional<qint64> SectorsRead(const QString& path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    QString device = QStringLiteral("/sys/dev/block/%1:%2").arg(major(info.st_dev)).arg(minor(info.st_dev));
    if (QFileInfo::exists(device + QStringLiteral("/partition")))
        device += QStringLiteral("/..");
    const QByteArray stat = ReadFile(device + QStringLiteral("/stat")).simplified();
    if (stat.isEmpty())
        return std::nullopt;
    return stat.split(' ').value(2).toLongLong();
}

} // namespace

// The digests the copy takes of what it writes, and the read-back that
// compares the drive's data with them.
class TestReadBack : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    std::unique_ptr<SevenZipLibrary> library_;
    QString source_;
    QString image_;
    const std::atomic<bool> notCancelled_ {false};
    TProgress unwatched_ {{}, notCancelled_};

    // The image copied into Folder, every file recorded.
    void Copy(const QString& folder, TWrittenFiles& files)
    {
        CopyImageToFolder(LoadedArchiveLibrary(), image_, folder, unwatched_, &files);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work_.isValid());
        library_ = std::make_unique<SevenZipLibrary>();
        source_ = work_.filePath(QStringLiteral("source"));
        WriteFile(source_ + QStringLiteral("/sources/install.wim"), PatternBytes(9 << 20));
        WriteFile(source_ + QStringLiteral("/boot/bcd"), QByteArray(5000, 'b'));
        WriteFile(source_ + QStringLiteral("/empty.txt"), QByteArray());
        image_ = work_.filePath(QStringLiteral("image.iso"));
        QVERIFY(fixture::Run(QStringLiteral("genisoimage"), {"-quiet", "-udf", "-o", image_, source_}));
    }
    void cleanupTestCase() { library_.reset(); }

    // Each file written is recorded once, with its size and the XXH3 of its
    // whole content.
    void copyRecordsEveryFile()
    {
        QTemporaryDir target;
        TWrittenFiles files;
        Copy(target.path(), files);
        QStringList paths;
        for (const TWrittenFile& file : files.Files()) {
            const QByteArray content = ReadFile(file.Path);
            QCOMPARE(file.Size, content.size());
            QCOMPARE(file.Digest, quint64(XXH3_64bits(content.constData(), size_t(content.size()))));
            paths << QDir(target.path()).relativeFilePath(file.Path);
        }
        paths.sort();
        QCOMPARE(paths, QStringList({"boot/bcd", "empty.txt", "sources/install.wim"}));
        QCOMPARE(files.TotalBytes(), qint64((9 << 20) + 5000));
    }

    void readBackFindsChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("error"); // %1: the file inside the image, %2 on the drive
        QTest::newRow("unchanged") << ""
                                   << "";
        QTest::newRow("one byte") << "byte"
                                  << "The file %1 on the drive differs from the image.";
        QTest::newRow("shorter") << "truncate"
                                 << "The file %1 on the drive differs from the image.";
        QTest::newRow("longer") << "append"
                                << "The file %1 on the drive differs from the image.";
        QTest::newRow("gone") << "remove"
                              << "Cannot read back file %2: No such file or directory";
        // As a counterfeit stick spoils them: the first one is named, and
        // the drive is suspected.
        QTest::newRow("two files") << "two"
                                   << "The file %3 on the drive differs from the image. Other files differ "
                                      "too: the drive may be counterfeit or failing.";
    }
    void readBackFindsChanges()
    {
        QFETCH(QString, change);
        QFETCH(QString, error);
        QTemporaryDir target;
        TWrittenFiles files;
        Copy(target.path(), files);
        const QString path = target.filePath(QStringLiteral("sources/install.wim"));
        QFile file(path);
        if (change == u"two") {
            QFile other(target.filePath(QStringLiteral("boot/bcd")));
            QVERIFY(other.open(QIODevice::ReadWrite) && other.write("spoilt") == 6);
        }
        if (change == u"byte" || change == u"two") {
            QVERIFY(file.open(QIODevice::ReadWrite) && file.seek(5 << 20));
            const char old = file.peek(1).at(0);
            QVERIFY(file.write(QByteArray(1, char(old ^ 0x20))) == 1);
        } else if (change == u"truncate") {
            QVERIFY(file.resize(file.size() - 1));
        } else if (change == u"append") {
            QVERIFY(file.open(QIODevice::Append) && file.write("x") == 1);
        } else if (change == u"remove") {
            QVERIFY(file.remove());
        }
        file.close();
        ::sync();

        qint64 last = 0;
        qint64 total = 0;
        TProgress progress(
            [&](qint64 done, qint64 all) {
                last = done;
                total = all;
            },
            notCancelled_);
        const QString raised = ErrorOf([&] { QVERIFY(ReadBackWrittenFiles(files, progress)); });
        // %3: the first of the two changed files in the order of writing.
        const auto bcd = std::find_if(files.Files().begin(), files.Files().end(),
            [](const TWrittenFile& written) { return written.Item == u"boot/bcd"_qs; });
        const auto wim = std::find_if(files.Files().begin(), files.Files().end(),
            [](const TWrittenFile& written) { return written.Item == u"sources/install.wim"_qs; });
        QVERIFY(bcd != files.Files().end() && wim != files.Files().end());
        QCOMPARE(raised,
            QString(error)
                .replace(u"%1"_qs, u"sources/install.wim"_qs)
                .replace(u"%2"_qs, path)
                .replace(u"%3"_qs, (bcd < wim ? bcd : wim)->Item));
        // The read-back is a phase of its own, of all the bytes written.
        QCOMPARE(total, files.TotalBytes());
        if (error.isEmpty())
            QCOMPARE(last, files.TotalBytes());
    }

    void readBackStopsWhenTold()
    {
        QTemporaryDir target;
        TWrittenFiles files;
        Copy(target.path(), files);
        // Cancelled at the second amount read.
        std::atomic<bool> cancelled {false};
        int amounts = 0;
        TProgress progress(
            [&](qint64 done, qint64) {
                if (done > 0 && ++amounts == 2)
                    cancelled = true;
            },
            cancelled);
        QVERIFY(!ReadBackWrittenFiles(files, progress));
        QCOMPARE(amounts, 2);
    }

    // The reads reach the device: its counter of sectors read grows by at
    // least the data read back, although all of it is in the page cache.
    void readBackReadsTheDevice()
    {
        QTemporaryDir target;
        TWrittenFiles files;
        Copy(target.path(), files);
        ReadFile(target.filePath(QStringLiteral("sources/install.wim")));
        const std::optional<qint64> before = SectorsRead(target.path());
        if (!before)
            QSKIP("no block device holds the temporary folder here");
        QVERIFY(platform::UncachedFile(files.Files().front().Path).Direct());
        QVERIFY(ReadBackWrittenFiles(files, unwatched_));
        QVERIFY2(*SectorsRead(target.path()) - *before >= files.TotalBytes() / 512,
            qPrintable(QStringLiteral("%1 sectors").arg(*SectorsRead(target.path()) - *before)));
    }

    // While the copy goes on, a file is read back as far as it is on the
    // device, not further: a change made before that is found, one made
    // after is the copy's own business; what is left when the copy ends is a
    // phase of its own.
    void readBackFollowsTheCopy()
    {
        QTemporaryDir target;
        TWrittenFiles files;
        TReadBack readBack(files);
        // Written as a copy writes them: recorded, filled, then on the device.
        const auto write = [&](const QString& name, const QByteArray& content) {
            const auto [record, index] = files.Add(target.filePath(name), name);
            WriteFile(record.Path, content);
            record.Size = content.size();
            record.Digest = XXH3_64bits(content.constData(), size_t(content.size()));
            return index;
        };
        const std::size_t first = write(QStringLiteral("first.bin"), PatternBytes(3 << 20));
        // Changed before it is on the device: the read-back sees the change.
        const std::size_t changed = write(QStringLiteral("changed.bin"), QByteArray(5000, 'a'));
        WriteFile(target.filePath(QStringLiteral("changed.bin")), QByteArray(5000, 'b'));
        const std::size_t last = write(QStringLiteral("last.bin"), QByteArray(7000, 'c'));
        // Its first window, then all of it.
        files.OnDevice(first, (1 << 20) + 100, false);
        QTRY_COMPARE(readBack.BytesRead(), qint64(1 << 20));
        files.OnDevice(first, 3 << 20, true);
        QTRY_COMPARE(readBack.BytesRead(), qint64(3 << 20));
        // Read back already: a later change is not looked for.
        WriteFile(target.filePath(QStringLiteral("first.bin")), QByteArray(10, 'x'));
        files.OnDevice(changed, 5000, true);
        files.OnDevice(last, 7000, true);
        QTRY_COMPARE(readBack.BytesRead(), qint64((3 << 20) + 5000 + 7000));
        files.AllOnDevice();

        QList<qint64> told;
        TProgress progress([&](qint64 done, qint64 total) { told << done << total; }, notCancelled_);
        QCOMPARE(ErrorOf([&] { readBack.Finish(progress); }),
            QStringLiteral("The file changed.bin on the drive differs from the image."));
        // Nothing was left to read when the copy ended.
        QCOMPARE(told.mid(0, 2), (QList<qint64> {0, 0}));
    }

    // A read-back that waits for the copy stops at once when told to.
    void readBackStopsWhileWaiting_data()
    {
        QTest::addColumn<bool>("cancel"); // the progress is cancelled, else the read-back goes
        QTest::newRow("cancelled") << true;
        QTest::newRow("destroyed") << false;
    }
    void readBackStopsWhileWaiting()
    {
        QFETCH(bool, cancel);
        QTemporaryDir target;
        TWrittenFiles files;
        std::optional<TReadBack> readBack(std::in_place, files);
        files.Add(target.filePath(QStringLiteral("never.bin")), QStringLiteral("never.bin"));
        QElapsedTimer clock;
        clock.start();
        if (cancel) {
            const std::atomic<bool> cancelled {true};
            TProgress progress({}, cancelled);
            QVERIFY(!readBack->Finish(progress));
        } else {
            readBack.reset();
        }
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    // A file system without direct I/O (ramfs) is read after the file's pages
    // are dropped; a change is still found.
    void fileSystemWithoutDirectIO()
    {
        if (geteuid() != 0)
            QSKIP("mounting ramfs needs root");
        QTemporaryDir target;
        QVERIFY(::mount("ramfs", QFile::encodeName(target.path()).constData(), "ramfs", 0, nullptr) == 0);
        const auto unmount
            = qScopeGuard([&] { ::umount2(QFile::encodeName(target.path()).constData(), MNT_DETACH); });
        TWrittenFiles files;
        Copy(target.path(), files);
        QVERIFY(!platform::UncachedFile(files.Files().front().Path).Direct());
        QVERIFY(ReadBackWrittenFiles(files, unwatched_));
        const QString path = target.filePath(QStringLiteral("boot/bcd"));
        WriteFile(path, QByteArray(5000, 'c'));
        QCOMPARE(ErrorOf([&] { ReadBackWrittenFiles(files, unwatched_); }),
            QStringLiteral("The file boot/bcd on the drive differs from the image."));
    }
};

QTEST_GUILESS_MAIN(TestReadBack)
#include "tst_readback.moc"
