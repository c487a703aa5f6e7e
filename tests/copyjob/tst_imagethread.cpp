#include "copy/uImageThread.h"
#include "platform/Error.h"
#include "platform/UniqueFd.h"
#include "tests/TestSupport.h"
#include "tests/drive/FixtureTree.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <linux/loop.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

Q_DECLARE_METATYPE(TCopyEnd)

namespace {

constexpr qint64 MiB = qint64(1) << 20;
// Not a whole number of the worker's 4 MiB blocks, nor of 4096-byte sectors:
// the last block is short and ends half-way into a 4096-byte sector.
constexpr qint64 ImageSize = 9 * MiB + 2048;
// What a stick holds before the write, beyond the image too.
constexpr char Blank = '\xEE';

QByteArray RandomBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

QString Errno(const QString& what)
{
    return what + QStringLiteral(": ") + platform::SystemErrorText(errno);
}

// Turns the byte at offset of a stick's backing file over, as a stick's
// flash that does not keep what it was given: the loop device reads the
// file anew, but the page cache of the loop device is not told, so only a
// read-back that bypasses the cache sees it. Empty, or what failed.
QString FlipByte(const QString& backing, qint64 offset)
{
    QFile file(backing);
    char byte = 0;
    if (!file.open(QIODevice::ReadWrite) || !file.seek(offset) || !file.getChar(&byte) || !file.seek(offset)
        || !file.putChar(char(~byte)) || !file.flush())
        return QStringLiteral("cannot flip a byte of ") + backing;
    return {};
}

// A stick: a loop device over a file of Blank bytes, a MiB larger than the
// image.
struct Stick {
    Stick(const QString& backing, int sectorSize, qint64 imageSize)
        : Backing(backing)
    {
        WriteFile(backing, QByteArray(imageSize + MiB, Blank));
        Loop = std::make_unique<fixture::LoopDevice>(
            backing, QStringList {QStringLiteral("--sector-size"), QString::number(sectorSize)});
    }

    // Moves the device's end to its start: every write and read from then on
    // fails, as on a stick that went away. Empty, or what failed.
    QString Shrink() const
    {
        if (::truncate(QFile::encodeName(Backing).constData(), 0) != 0)
            return Errno(QStringLiteral("truncate ") + Backing);
        const platform::UniqueFd fd(
            ::open(QFile::encodeName(Loop->path()).constData(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid() || ::ioctl(fd.get(), LOOP_SET_CAPACITY, 0) != 0)
            return Errno(QStringLiteral("resize ") + Loop->path());
        return {};
    }

    QString Backing;
    std::unique_ptr<fixture::LoopDevice> Loop;
};

// The job's side of the worker for a few sticks, lettered from C, and what
// the worker told: the disks are opened as the job opens them and closed
// when the worker is done with them. Calls and signals come on the worker's
// threads.
struct Job {
    Job(const QString& folder, const QList<int>& sectorSizes, const std::atomic<bool>& cancelRequested,
        const QString& image, qint64 imageSize = ImageSize)
        : Worker(cancelRequested)
    {
        QChar letter = u'C';
        for (const int sectorSize : sectorSizes) {
            Sticks.try_emplace(
                letter, QStringLiteral("%1/%2.img").arg(folder).arg(letter), sectorSize, imageSize);
            Worker.FDriveLetters << letter;
            letter = QChar(letter.unicode() + 1);
        }
        Worker.FISOFile = image;
        Worker.FOpenDisk = [this](QChar letter) {
            const QString device = Sticks.at(letter).Loop->path();
            platform::UniqueFd fd(::open(QFile::encodeName(device).constData(), O_RDWR | O_EXCL | O_CLOEXEC));
            if (!fd.valid())
                throw platform::Error(Errno(device));
            const std::lock_guard lock(Mutex);
            return (Fds[letter] = std::move(fd)).get();
        };
        Worker.FCloseDisk = [this](QChar letter) {
            const std::lock_guard lock(Mutex);
            Closed << letter;
            if (Fds[letter].valid() && (::fcntl(Fds[letter].get(), F_GETFL) & O_DIRECT) != 0)
                Direct << letter;
            Fds.erase(letter);
        };
        Worker.FDriveRemoved = [](QChar) { return false; };
        const auto direct = Qt::DirectConnection;
        QObject::connect(
            &Worker, &TImageThread::ProgressText, &Worker,
            [this](QChar letter, const QString& text) {
                const std::lock_guard lock(Mutex);
                Texts[letter] << text;
            },
            direct);
        QObject::connect(
            &Worker, &TImageThread::ProgressAmount, &Worker,
            [this](QChar letter, qint64 done, qint64 total) {
                const std::lock_guard lock(Mutex);
                Amounts[letter] = {done, total};
            },
            direct);
        QObject::connect(
            &Worker, &TImageThread::StageChanged, &Worker,
            [this](TJobStage stage) {
                const std::lock_guard lock(Mutex);
                Stages << stage;
            },
            direct);
        QObject::connect(
            &Worker, &TImageThread::DriveEnded, &Worker,
            [this](QChar letter, const QString& text, TCopyEnd end) {
                const std::lock_guard lock(Mutex);
                Outcomes[letter] = {text, end};
            },
            direct);
    }

    bool Valid() const
    {
        return std::all_of(
            Sticks.begin(), Sticks.end(), [](const auto& stick) { return stick.second.Loop->isValid(); });
    }
    bool Run()
    {
        Worker.start();
        return Worker.wait(120000);
    }
    QByteArray Bytes(QChar letter) const { return ReadFile(Sticks.at(letter).Backing); }

    std::map<QChar, Stick> Sticks;
    TImageThread Worker;
    std::mutex Mutex;
    std::map<QChar, platform::UniqueFd> Fds;
    QList<QChar> Closed;
    QList<QChar> Direct; // closed with O_DIRECT set
    std::map<QChar, QStringList> Texts;
    std::map<QChar, std::pair<qint64, qint64>> Amounts; // the last
    QList<TJobStage> Stages;
    std::map<QChar, std::pair<QString, TCopyEnd>> Outcomes;
};

QString Written(QChar letter)
{
    return QStringLiteral("Image successfully written to drive %1: Verified. The drive can be removed.")
        .arg(letter);
}

} // namespace

class TestImageThread : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(work_.isValid());
        image_ = RandomBytes(ImageSize);
        imagePath_ = work_.filePath(QStringLiteral("image.iso"));
        WriteFile(imagePath_, image_);
    }

    // The image is on every stick byte for byte, and nothing after it
    // changed, whatever the stick's sector size.
    void writes_data()
    {
        QTest::addColumn<QList<int>>("sectorSizes");
        QTest::newRow("one stick") << QList<int> {512};
        // The image ends inside a sector, which direct I/O cannot write alone.
        QTest::newRow("4096-byte sectors") << QList<int> {4096};
        QTest::newRow("two sticks") << QList<int> {512, 4096};
    }
    void writes()
    {
        QFETCH(QList<int>, sectorSizes);
        QTemporaryDir folder;
        const std::atomic<bool> cancelRequested {false};
        Job job(folder.path(), sectorSizes, cancelRequested, imagePath_);
        QVERIFY(job.Valid());
        QVERIFY(job.Run());

        QCOMPARE(job.Stages, QList<TJobStage> {TJobStage::ReadingBack});
        QCOMPARE(job.Closed.size(), sectorSizes.size());
        for (const QChar letter : job.Worker.FDriveLetters) {
            QCOMPARE(job.Outcomes[letter], std::pair(Written(letter), TCopyEnd::Copied));
            const QByteArray bytes = job.Bytes(letter);
            QVERIFY(bytes.left(ImageSize) == image_);
            QCOMPARE(bytes.mid(ImageSize), QByteArray(MiB, Blank));
            QVERIFY(job.Closed.contains(letter));
            QVERIFY(job.Direct.contains(letter));

            // The write's texts up to 100 %, then the read-back's.
            const QStringList texts = job.Texts[letter];
            const QString written = QStringLiteral("Writing the image to drive %1: (100.00%)...").arg(letter);
            const qsizetype full = texts.indexOf(written);
            QVERIFY2(full > 0, qPrintable(texts.join(u" | ")));
            for (qsizetype i = 0; i < texts.size(); ++i)
                QVERIFY2(texts[i].startsWith(i <= full
                                 ? QStringLiteral("Writing the image to drive %1: (").arg(letter)
                                 : QStringLiteral("Verifying drive %1: (").arg(letter)),
                    qPrintable(texts.join(u" | ")));
            QCOMPARE(texts.last(), QStringLiteral("Verifying drive %1: (100.00%)...").arg(letter));
            QCOMPARE(job.Amounts[letter], std::pair(ImageSize, ImageSize));
        }
    }

    // A byte that the stick does not keep is found by the read-back and
    // named; the other stick is verified.
    void findsDifference_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("inside the second block") << 4 * MiB
                + 12345 << "Drive D: does not hold the image: its byte 4,206,649 differs from the image's.";
        QTest::newRow("the last byte")
            << ImageSize - 1
            << "Drive D: does not hold the image: its byte 9,439,231 differs from the "
               "image's.";
    }
    void findsDifference()
    {
        QFETCH(qint64, offset);
        QFETCH(QString, outcome);
        QTemporaryDir folder;
        const std::atomic<bool> cancelRequested {false};
        Job job(folder.path(), {512, 4096}, cancelRequested, imagePath_);
        QVERIFY(job.Valid());
        QString flipped = QStringLiteral("not flipped");
        // Between the write and the read-back, on the worker's thread.
        connect(
            &job.Worker, &TImageThread::StageChanged, this,
            [&](TJobStage) { flipped = FlipByte(job.Sticks.at(u'D').Backing, offset); },
            Qt::DirectConnection);
        QVERIFY(job.Run());
        QCOMPARE(flipped, QString());
        QCOMPARE(job.Outcomes[u'C'], std::pair(Written(u'C'), TCopyEnd::Copied));
        QCOMPARE(job.Outcomes[u'D'], std::pair(outcome, TCopyEnd::Failed));
        QCOMPARE(job.Closed.size(), 2);
    }

    // Stick D fails at one step: it ends with the reason (or its removal),
    // closed all the same, and stick C gets the image, verified.
    void oneStickFails_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<TCopyEnd>("end");
        QTest::newRow("open") << "open" << false
                              << "Drive D: the image could not be written: Not authorized to open the disk"
                              << TCopyEnd::Failed;
        QTest::newRow("write") << "write" << false
                               << "Drive D: the image could not be written: No space left on device"
                               << TCopyEnd::Failed;
        QTest::newRow("write, stick pulled")
            << "write" << true << "Drive D: was removed during the write. The image on it is incomplete."
            << TCopyEnd::Removed;
        QTest::newRow("read-back")
            << "read-back" << false
            << "Drive D: does not hold the image: its byte 0 cannot be read: the drive ends "
               "before it"
            << TCopyEnd::Failed;
        QTest::newRow("read-back, stick pulled")
            << "read-back" << true
            << "Drive D: was removed during the verification. The image on it was not checked."
            << TCopyEnd::Removed;
        // Once verified, a failed close is no incomplete image, even when
        // the stick is gone.
        QTest::newRow("close, stick pulled")
            << "close" << true
            << "Drive D: the image is written and verified, but the drive could not be closed: Device or "
               "resource busy"
            << TCopyEnd::Failed;
    }
    void oneStickFails()
    {
        QFETCH(QString, step);
        QFETCH(bool, removed);
        QFETCH(QString, outcome);
        QFETCH(TCopyEnd, end);
        QTemporaryDir folder;
        const std::atomic<bool> cancelRequested {false};
        Job job(folder.path(), {512, 4096}, cancelRequested, imagePath_);
        QVERIFY(job.Valid());
        const Stick& d = job.Sticks.at(u'D');
        QString shrunk;
        if (step == u"open") {
            job.Worker.FOpenDisk = [open = job.Worker.FOpenDisk](QChar letter) {
                if (letter == u'D')
                    throw platform::Error(QStringLiteral("Not authorized to open the disk"));
                return open(letter);
            };
        } else if (step == u"write") {
            // After D's first block.
            connect(
                &job.Worker, &TImageThread::ProgressText, this,
                [&](QChar letter) {
                    if (letter == u'D' && shrunk.isNull())
                        shrunk = d.Shrink();
                },
                Qt::DirectConnection);
        } else if (step == u"read-back") {
            connect(
                &job.Worker, &TImageThread::StageChanged, this, [&] { shrunk = d.Shrink(); },
                Qt::DirectConnection);
        } else {
            job.Worker.FCloseDisk = [close = job.Worker.FCloseDisk](QChar letter) {
                close(letter);
                if (letter == u'D')
                    throw platform::Error(QStringLiteral("Device or resource busy"));
            };
        }
        job.Worker.FDriveRemoved = [removed](QChar letter) { return removed && letter == u'D'; };
        QVERIFY(job.Run());

        QVERIFY2(shrunk.isEmpty(), qPrintable(shrunk));
        QCOMPARE(job.Outcomes[u'D'], std::pair(outcome, end));
        QCOMPARE(job.Outcomes[u'C'], std::pair(Written(u'C'), TCopyEnd::Copied));
        QVERIFY(job.Bytes(u'C').left(ImageSize) == image_);
        QCOMPARE(job.Closed.size(), 2);
    }

    // Cancel ends both sticks' work where it stands; both are closed.
    void cancel_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("before the start") << "start"
                                          << "Stopped.";
        QTest::newRow("during the write") << "write"
                                          << "Stopped. Drive %1: holds part of the image and will not start; "
                                             "write the image again or format "
                                             "the drive.";
        QTest::newRow("during the read-back") << "read-back"
                                              << "Stopped. The image on drive %1: was not checked.";
    }
    void cancel()
    {
        QFETCH(QString, when);
        QFETCH(QString, outcome);
        // Many blocks more than the worker holds for a stick, so that a
        // write that goes on after the cancel shows.
        const qint64 size = 40 * MiB + 2048;
        const QByteArray image = RandomBytes(size);
        const QString imagePath = work_.filePath(QStringLiteral("large.iso"));
        WriteFile(imagePath, image);
        QTemporaryDir folder;
        std::atomic<bool> cancelRequested {when == u"start"};
        Job job(folder.path(), {512, 512}, cancelRequested, imagePath, size);
        QVERIFY(job.Valid());
        if (when == u"write") {
            // Once both sticks have taken a block.
            connect(
                &job.Worker, &TImageThread::ProgressText, this,
                [&](QChar) {
                    const std::lock_guard lock(job.Mutex);
                    if (job.Texts.size() == 2)
                        cancelRequested = true;
                },
                Qt::DirectConnection);
        } else if (when == u"read-back") {
            connect(
                &job.Worker, &TImageThread::StageChanged, this, [&] { cancelRequested = true; },
                Qt::DirectConnection);
        }
        QVERIFY(job.Run());

        QCOMPARE(job.Stages.isEmpty(), when != u"read-back");
        for (const QChar letter : {u'C', u'D'}) {
            QCOMPARE(job.Outcomes[letter],
                std::pair(QString(outcome).replace(u"%1"_qs, letter), TCopyEnd::Cancelled));
            QVERIFY(job.Closed.contains(letter));
            const QByteArray bytes = job.Bytes(letter);
            QVERIFY((bytes.left(4 * MiB) == image.left(4 * MiB)) == (when != u"start"));
            // The write stopped long before the image's last block.
            QVERIFY((bytes.mid(size - 4 * MiB, 4 * MiB) == image.right(4 * MiB)) == (when == u"read-back"));
            QVERIFY(bytes.mid(size) == QByteArray(MiB, Blank));
        }
    }

private:
    QTemporaryDir work_;
    QByteArray image_;
    QString imagePath_;
};

QTEST_GUILESS_MAIN(TestImageThread)
#include "tst_imagethread.moc"
