#include "copy/FatNames.h"
#include "copy/ImageCopy.h"
#include "copy/uISOThread.h"
#include "job/FormatStep.h"
#include "job/JobPhase.h"
#include "job/VolumeMount.h"
#include "platform/JobMounts.h"
#include "platform/MountTable.h"
#include "platform/UncachedFile.h"
#include "platform/UniqueFd.h"
#include "platform/Volumes.h"
#include "tests/MainFormControls.h"
#include "tests/copy/FatNameCases.h"
#include "tests/vm/guest/GuestWindow.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// The whole job on a real USB bus, inside the test guest: the real main
// window over the real system, driven through its controls. The sticks, by
// USB serial: SWSTICKA (an old GPT with one FAT32 partition), SWSTICKB,
// SWSLOW, SWKEEP and SWRO (an MBR with one FAT32 partition; SWSLOW's writes
// are throttled, SWRO is write-protected), SWBLANK (nothing on it), SWFLIP
// (FAT32, its reads throttled far below its writes), plugged in for a file
// changed before its read-back, and SWSTICKC, plugged in during the run and
// pulled during a copy, then
// SWNEXT (a partition without a file system) plugged in after it. Virtio
// disks are never listed; the second one (VM_NAMES_DISK) is a scratch FAT32
// volume for the driver's name rules. VM_SMALL_ISO,
// VM_BIG_ISO, VM_CASE_ISO (names FAT32 takes for one) and VM_HUGE_ISO (a
// 4 GiB file) are the images; the slow stick's timings go to
// $VM_RESULTS/slow-stick.txt. A stick the test has written is pulled (qemu
// device_del) right after its last job's outcome: the host then checks that
// its file system is clean, which it is only when the program left it
// unmounted.
namespace {

const QString SmallIsoVar = QStringLiteral("VM_SMALL_ISO");
const QString BigIsoVar = QStringLiteral("VM_BIG_ISO");
const QString CaseIsoVar = QStringLiteral("VM_CASE_ISO");
const QString HugeIsoVar = QStringLiteral("VM_HUGE_ISO");
// One file of exactly the room of a new volume on KEEP or BLANK, and one of a
// cluster more (VM_ROOM_BYTES: that room, as the host's mkfs.fat made it).
const QString RoomIsoVar = QStringLiteral("VM_ROOM_ISO");
const QString OverIsoVar = QStringLiteral("VM_OVER_ISO");
const QStringList FirstSticks {QStringLiteral("SWSTICKA"), QStringLiteral("SWSTICKB"),
    QStringLiteral("SWSLOW"), QStringLiteral("SWKEEP"), QStringLiteral("SWRO"), QStringLiteral("SWBLANK")};
// The confirmation before formatting the stick: the question, then the disk
// and the volumes that will be lost; for a disk that is no stick, a line
// naming it before all.
QString ExpectedConfirmation(const StickFacts& facts, QChar letter)
{
    const QString fixed = facts.Removable
        ? QString()
        : QStringLiteral("This is a USB hard disk or SSD, not a stick: %1 %2, %3 GB.\n\n")
              .arg(facts.Vendor, facts.Model, Gigabytes(facts.DiskBytes));
    return fixed + ExpectedEntry(facts, letter)
        + QStringLiteral(
            " will be formatted and all partitions in the drive will be deleted. Are you sure to "
            "continue?\n\nDisk: %1 %2, %3, %4 GB\nVolumes that will be lost: %5 (%6:)")
              .arg(facts.Vendor, facts.Model, facts.Disk, Gigabytes(facts.DiskBytes),
                  facts.Label.isEmpty() ? QStringLiteral("NO_LABEL") : facts.Label)
              .arg(letter);
}

// The last line of a refused job's box.
const QString Unchanged = QStringLiteral("\n\nDrive %1: is unchanged.");
const QString Rename = QStringLiteral("\n\nRename these items in the image.");

// Creates a file (O_EXCL) or a folder; 0 or the errno.
int Create(const QString& path, bool folder)
{
    const QByteArray name = QFile::encodeName(path);
    if (folder)
        return ::mkdir(name.constData(), 0755) == 0 ? 0 : errno;
    const int fd = ::open(name.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

std::optional<ino_t> Inode(const QString& path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return status.st_ino;
}

// Sectors read from a disk so far (the third field of /sys/block/<disk>/stat).
qint64 SectorsRead(const QString& disk)
{
    QFile stat(QStringLiteral("/sys/block/%1/stat").arg(disk));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    return stat.readAll().simplified().split(' ').value(2).toLongLong();
}

// The disk of a partition's device node: /dev/sdb1 -> sdb.
QString DiskOf(const QString& device)
{
    QString name = device.mid(device.lastIndexOf(u'/') + 1);
    while (!name.isEmpty() && name.back().isDigit())
        name.chop(1);
    return name;
}

// Where the partition is mounted, or empty.
QString MountPointOf(const QString& device)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    for (const platform::MountEntry& mount : platform::ParseMountInfo(table.readAll()))
        if (mount.source == device)
            return mount.mountPoint;
    return {};
}

// Writes the last sector of a file on the stick anew on the device itself,
// below the file system and its page cache: the image's bytes (Source) with
// one of them changed, so that the stick no longer holds what the program
// wrote there. The file's end, as a read-back reaches it last.
QString ChangeLastSector(const QString& file, const QString& source, const QString& device)
{
    constexpr qint64 Sector = 512;
    QFile original(source);
    const qint64 offset = original.size() - Sector;
    platform::AlignedBuffer buffer(platform::UncachedFile::Alignment);
    if (offset < 0 || !original.open(QIODevice::ReadOnly) || !original.seek(offset)
        || original.read(buffer.data(), Sector) != Sector)
        return QStringLiteral("cannot read %1").arg(source);
    buffer.data()[Sector - 100] ^= 0x5A;
    // FIBMAP counts in the file system's blocks (FIGETBSZ).
    const platform::UniqueFd mapped(::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC));
    int blockSize = 0;
    int block = 0;
    if (mapped.valid() && ::ioctl(mapped.get(), FIGETBSZ, &blockSize) == 0 && blockSize >= Sector) {
        block = int(offset / blockSize);
        if (::ioctl(mapped.get(), FIBMAP, &block) != 0)
            block = 0;
    }
    if (block == 0)
        return QStringLiteral("cannot map %1: %2").arg(file, QString::fromLocal8Bit(strerror(errno)));
    const qint64 where = qint64(block) * blockSize + offset % blockSize;
    const platform::UniqueFd disk(
        ::open(QFile::encodeName(device).constData(), O_WRONLY | O_DIRECT | O_CLOEXEC));
    if (!disk.valid() || ::pwrite(disk.get(), buffer.data(), Sector, where) != Sector)
        return QStringLiteral("cannot write %1 on %2: %3")
            .arg(file, device, QString::fromLocal8Bit(strerror(errno)));
    return {};
}

} // namespace

class TestGuestWindow : public GuestWindowTest {
    Q_OBJECT

    QString NamesRoot; // the scratch FAT32 volume, mounted the program's way
    QString PulledDevice; // the volume of the stick pulled during a copy

    // The sectors a stick has read when the next job's copy begins, taken on
    // the job's thread at that moment (see initTestCase). Device is set only
    // while no job runs.
    struct CopyStart {
        QString Device; // the stick's partition; empty: none taken
        std::atomic<qint64> Sectors {-1};
    } AtCopy;

    void CountReadsFromCopy(const QString& device)
    {
        AtCopy.Device = device;
        AtCopy.Sectors = -1;
    }

    // A new empty folder on the scratch FAT32 volume, which MountForJob
    // mounts the first time, as for a job.
    QString ScratchFolder()
    {
        if (NamesRoot.isEmpty()) {
            platform::Volumes& volumes = platform::Volumes::System();
            for (const QChar letter : volumes.Letters())
                if (const std::optional<platform::PresentVolume> volume = volumes.Find(letter);
                    volume && volume->devicePath == qEnvironmentVariable("VM_NAMES_DISK"))
                    NamesRoot = MountForJob(volumes, platform::JobMounts::System(), volume->id,
                        PartitionCommandPath(), platform::SystemPrivileges());
        }
        static int count = 0;
        const QString folder = NamesRoot + QStringLiteral("/t%1").arg(++count);
        [&] { QVERIFY2(!NamesRoot.isEmpty() && QDir().mkdir(folder), qPrintable(folder)); }();
        return folder;
    }

    // Plugs the stick in for the command line: its facts, and the letter
    // stickwright-cli lists its volume under ("F:"; empty when none).
    QString PlugInListed(const QString& serial, StickFacts& facts)
    {
        QByteArray output;
        GuestLib({QStringLiteral("vm_plug"), serial}, output);
        Facts(serial, facts);
        if (QTest::currentTestFailed())
            return {};
        QProcess list;
        list.start(
            qEnvironmentVariable("VM_CLI_PROGRAM"), {QStringLiteral("list"), QStringLiteral("--json")});
        if (!list.waitForFinished(30000) || list.exitCode() != 0)
            return {};
        for (const QJsonValue record : QJsonDocument::fromJson(list.readAllStandardOutput()).array())
            if (record[QStringLiteral("node")].toString() == facts.Disk)
                return record[QStringLiteral("drive")].toString();
        return {};
    }

    // Plugs the spare stick `serial` in, reads the list again (Refresh) and
    // what the system says of the stick.
    void PlugIn(const QString& serial, StickFacts& facts)
    {
        QByteArray output;
        GuestLib({QStringLiteral("vm_plug"), serial}, output);
        if (QTest::currentTestFailed())
            return;
        QTest::mouseClick(Controls(*Form).SpeedButtonRefresh, Qt::LeftButton);
        Facts(serial, facts);
    }

    // Starts the command line on Arguments, with no terminal; its JSON lines
    // are read by ReadEvents.
    void StartCommandLine(QProcess& program, const QStringList& arguments)
    {
        program.setStandardInputFile(QProcess::nullDevice());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(qEnvironmentVariable("VM_CLI_PROGRAM"), arguments);
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    }

    static void ReadEvents(QProcess& program, QList<QJsonObject>& events)
    {
        while (program.canReadLine())
            events << QJsonDocument::fromJson(program.readLine()).object();
    }

    // Whether the command line has copied Fraction of the image, or ended.
    static bool CopiedOrEnded(QProcess& program, QList<QJsonObject>& events, double fraction)
    {
        ReadEvents(program, events);
        for (const QJsonObject& event : events)
            if (event[QStringLiteral("event")] == QStringLiteral("progress")
                && event[QStringLiteral("phase")] == QStringLiteral("copying")
                && event[QStringLiteral("done")].toDouble()
                    >= fraction * event[QStringLiteral("total")].toDouble())
                return true;
        return program.state() == QProcess::NotRunning;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VM_RESULTS"))
            QSKIP("runs only inside the test guest, which has the USB sticks");
        for (const char* var : {"VM_GUEST_LIB", "VM_SMALL_ISO", "VM_BIG_ISO", "VM_CASE_ISO", "VM_HUGE_ISO",
                 "VM_ROOM_ISO", "VM_OVER_ISO", "VM_NAMES_DISK", "VM_DRIVEN_PROGRAM", "VM_CLI_PROGRAM"})
            QVERIFY2(QFile::exists(qEnvironmentVariable(var)), var);
        // Six sticks take the kernel a while to find.
        QByteArray waited;
        GuestLib(QStringList {QStringLiteral("vm_wait_sticks"), QStringLiteral("60")} + FirstSticks, waited);
        if (QTest::currentTestFailed())
            return;
        OpenWindow({});
        // Directly on the job's thread, before the copy writes anything.
        QObject::connect(Form.get(), &TMainForm::JobStarting, Form.get(), [this](TProcessJob& job) {
            QObject::connect(
                &job, &TProcessJob::PhaseChanged, &job,
                [this](TJobPhase phase) {
                    if (phase == TJobPhase::Copying && !AtCopy.Device.isEmpty())
                        AtCopy.Sectors = SectorsRead(DiskOf(AtCopy.Device));
                },
                Qt::DirectConnection);
        });
    }

    void cleanupTestCase() { CloseWindow(); }

    void listsExactlyTheUsbVolumes()
    {
        // The blank stick too: it can be formatted.
        const QStringList serials = FirstSticks;
        QCOMPARE(ListedDrives(), serials.size());
        const QRegularExpression letterInEntry(QStringLiteral("\\(([C-Z]):\\)"));
        for (const QString& serial : serials) {
            const int index = IndexOf(serial);
            QVERIFY2(index >= 0, qPrintable(serial));
            const QRegularExpressionMatch match
                = letterInEntry.match(Controls(*Form).ComboBoxUSBDevice->itemText(index));
            QVERIFY2(match.hasMatch(), qPrintable(Controls(*Form).ComboBoxUSBDevice->itemText(index)));
            const QChar letter = match.captured(1).at(0);
            QVERIFY2(!LetterOf.values().contains(letter), qPrintable(serial));
            LetterOf.insert(serial, letter);
            CheckEntry(serial, letter);
            if (QTest::currentTestFailed())
                return;
        }
        QByteArray disks;
        GuestLib({QStringLiteral("vm_disks")}, disks);
        bool sawOther = false;
        for (const QByteArray& line : disks.split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() < 2 || fields[1] != "other")
                continue;
            sawOther = true;
            QFile diskseq(QStringLiteral("/sys/block/%1/diskseq").arg(QString::fromUtf8(fields[0])));
            QVERIFY(diskseq.open(QIODevice::ReadOnly));
            const quint64 number = diskseq.readAll().trimmed().toULongLong();
            for (int i = 0; i < ListedDrives(); ++i)
                QVERIFY(Form->DriveInfoAt(i)->DeviceNumber != number);
        }
        QVERIFY2(sawOther, disks.constData());
    }

    // Copy only, the big image onto stick A's old volume, cancelled after the
    // first progress text. Stick A is formatted next, which proves that the
    // format removes what the cancelled copy left.
    void cancelStopsTheCopy()
    {
        const QChar letter = LetterOf.value(QStringLiteral("SWSTICKA"));
        const qsizetype mark = Recorder->Mark();
        StartJob(QStringLiteral("SWSTICKA"), BigIsoVar);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(Boxes.isEmpty());
        WaitForProgress(mark, letter);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(Controls(*Form).ButtonProcess->text(), QStringLiteral("Cancel"));
        QVERIFY(Controls(*Form).ButtonProcess->isEnabled());
        const qsizetype click = Recorder->Mark();
        QTest::mouseClick(Controls(*Form).ButtonProcess, Qt::LeftButton);
        QVERIFY(!Controls(*Form).ButtonProcess->isEnabled());
        QCOMPARE(Controls(*Form).ButtonProcess->text(), QStringLiteral("Cancel"));
        const QString stopping = QStringLiteral("Stopping the copy to drive %1:...").arg(letter);
        QCOMPARE(Form->StatusText(), stopping);
        WaitForIdle();

        const QString stopped
            = QStringLiteral("ISO copy process stopped. Drive %1: holds an incomplete copy.").arg(letter);
        QCOMPARE(Form->StatusText(), stopped);
        // Said at once, and no progress text after it.
        QCOMPARE(Recorder->StatusTexts(click), (QStringList {stopping, stopped}));
        // Disabled and "Cancel" from the click until the worker's last text.
        const qsizetype end = Recorder->Find(click, stopped);
        QVERIFY(end >= click);
        for (qsizetype i = click; i < end; ++i) {
            QCOMPARE(Recorder->Samples[i].Caption, QStringLiteral("Cancel"));
            QVERIFY(!Recorder->Samples[i].Enabled);
        }
        QVERIFY(Boxes.isEmpty());
        CheckGivenBack(QStringLiteral("SWSTICKA"), letter);
    }

    void formatsAndCopiesStickA()
    {
        const QString serial = QStringLiteral("SWSTICKA");
        const QChar letter = LetterOf.value(serial);
        const QString label = QStringLiteral("NEWLABEL");
        StickFacts before;
        Facts(serial, before);
        if (QTest::currentTestFailed())
            return;
        const qsizetype mark = Recorder->Mark();
        StartJob(serial, SmallIsoVar, label);
        if (QTest::currentTestFailed())
            return;
        WaitForIdle();

        QCOMPARE(Boxes.size(), 1);
        QCOMPARE(Boxes[0].Caption, QStringLiteral("Are you sure?"));
        QCOMPARE(Boxes[0].Text, ExpectedConfirmation(before, letter));
        QCOMPARE(Boxes[0].Icon, platform::MessageIcon::Question);
        QCOMPARE(Boxes[0].Buttons, platform::MessageButtons::YesNo);
        QCOMPARE(Boxes[0].DefaultButton, 1);
        QCOMPARE(Boxes[0].Owner, Form.get());
        Boxes.clear();

        QStringList texts = Recorder->StatusTexts(mark);
        const QStringList formatTexts {QStringLiteral("Formatting drive %1:...").arg(letter),
            QStringLiteral("Drive %1: successfully formatted.").arg(letter)};
        QVERIFY2(texts.mid(0, 2) == formatTexts, qPrintable(texts.join(QStringLiteral(" | "))));
        CheckCopyTexts(texts.mid(2), letter, CopiedText(letter));
        QCOMPARE(Controls(*Form).ButtonProcess->text(), QStringLiteral("Process"));
        QVERIFY(Controls(*Form).ButtonProcess->isEnabled());
        CheckGivenBack(serial, letter);
        QCOMPARE(Form->DriveInfoAt(IndexOf(serial))->DriveLabel, label);
        CheckEntry(serial, letter);
        Pull(serial);
    }

    // The data of a file change on the stick after they were written and
    // before they are read back, while later files are still being written:
    // the job fails and names the file. FLIP reads far slower than it writes.
    // Once part2.bin has grown well past two writeback windows, the whole of
    // part1.bin is on the device (the copy lets no more than two windows wait
    // for it); one byte of its last sector is changed there then.
    void readBackFindsAChangedFile()
    {
        const QString serial = QStringLiteral("SWFLIP");
        StickFacts facts;
        PlugIn(serial, facts);
        if (QTest::currentTestFailed())
            return;
        // Whatever the outcome, the later rows do not see this stick.
        const auto pull = qScopeGuard([&] { Pull(serial); });
        const int index = IndexOf(serial);
        QVERIFY2(index >= 0, qPrintable(serial));
        const QChar letter = Form->DriveInfoAt(index)->DriveLetter;
        const QString item = QStringLiteral("sources/part1.bin");
        const QString later = QStringLiteral("sources/part2.bin");
        const QString source = qEnvironmentVariable("VM_BIG_TREE") + u'/' + item;
        const qint64 bytes = QFileInfo(source).size();
        QVERIFY(bytes > (8 << 20));
        CountReadsFromCopy(facts.Device);
        QElapsedTimer clock;
        clock.start();
        StartJob(serial, BigIsoVar);
        if (QTest::currentTestFailed())
            return;

        QString root;
        const auto size = [&](const QString& path) { return QFileInfo(root + u'/' + path).size(); };
        const auto written = [&] {
            if (root.isEmpty())
                root = MountPointOf(facts.Device);
            return !root.isEmpty() && size(item) == bytes && size(later) >= (20 << 20);
        };
        QTRY_VERIFY_WITH_TIMEOUT(
            written() || Controls(*Form).ButtonProcess->text() == QStringLiteral("Process"), JobTimeoutMs);
        const bool due = written();
        const QString seen = QStringLiteral("on the stick at %1: %2 of %3 bytes of %4, %5 bytes of %6")
                                 .arg(root)
                                 .arg(size(item))
                                 .arg(bytes)
                                 .arg(item)
                                 .arg(size(later))
                                 .arg(later);
        const QString failure = due ? ChangeLastSector(root + u'/' + item, source, facts.Device) : QString();
        // Still copying after the change, and the stick has not yet read as
        // much as part1.bin (that its changed sector was read after the
        // change, the outcome shows).
        const QString status = Form->StatusText();
        const qint64 sectors = SectorsRead(DiskOf(facts.Device)) - AtCopy.Sectors;
        const qint64 changedMs = clock.elapsed();
        WaitForIdle();
        qInfo("changed file: %s; changed %lld ms after Process, then %lld sectors read since the copy began; "
              "the outcome %lld ms later",
            qPrintable(seen), changedMs, sectors, clock.elapsed() - changedMs);
        QVERIFY2(due, qPrintable(seen));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY2(status.startsWith(QStringLiteral("Copying ISO content to drive %1:").arg(letter)),
            qPrintable(status));
        QVERIFY2(AtCopy.Sectors >= 0 && sectors * 512 < bytes,
            qPrintable(QStringLiteral("%1 sectors read since the copy began").arg(sectors)));
        // The file is named by its path inside the image.
        QCOMPARE(Form->StatusText(),
            QStringLiteral(
                "Error on copying ISO content to drive %1: The file %2 on the drive differs from the "
                "image.")
                .arg(letter)
                .arg(item));
        CheckGivenBack(serial, letter);
    }

    void copiesOntoStickBWithoutAsking()
    {
        const QString serial = QStringLiteral("SWSTICKB");
        const QChar letter = LetterOf.value(serial);
        const qsizetype mark = Recorder->Mark();
        StartJob(serial, SmallIsoVar);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(Controls(*Form).ButtonProcess->text(), QStringLiteral("Cancel"));
        // Cancel can be pressed once the copy runs.
        QTRY_VERIFY_WITH_TIMEOUT(Controls(*Form).ButtonProcess->isEnabled(), JobTimeoutMs);
        WaitForIdle();
        QVERIFY(Boxes.isEmpty());
        CheckCopyTexts(Recorder->StatusTexts(mark), letter, CopiedText(letter));
        CheckGivenBack(serial, letter);
        Pull(serial);
    }

    // The big image onto the write-throttled stick: the read-back reads the
    // whole copy from the stick itself (from the copy's start to the job's
    // end its sectors-read counter grows by at least the data, although the
    // data went through the page cache); the times of the phases go to
    // slow-stick.txt.
    void slowStickTakesItsTime()
    {
        const QString serial = QStringLiteral("SWSLOW");
        const QChar letter = LetterOf.value(serial);
        StickFacts facts;
        Facts(serial, facts);
        if (QTest::currentTestFailed())
            return;
        CountReadsFromCopy(facts.Device);
        const qsizetype mark = Recorder->Mark();
        StartJob(serial, BigIsoVar);
        if (QTest::currentTestFailed())
            return;
        WaitForIdle();
        const qint64 sectors = SectorsRead(DiskOf(facts.Device)) - AtCopy.Sectors;
        const QStringList texts = Recorder->StatusTexts(mark);
        const QString success = CopiedText(letter);
        CheckCopyTexts(texts, letter, success);
        CheckGivenBack(serial, letter);
        if (QTest::currentTestFailed())
            return;
        qint64 bytes = 0;
        QDirIterator files(qEnvironmentVariable("VM_BIG_TREE"), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext())
            bytes += QFileInfo(files.next()).size();
        QVERIFY(bytes > 90 << 20);
        QVERIFY2(AtCopy.Sectors >= 0 && sectors * 512 >= bytes,
            qPrintable(QStringLiteral("%1 sectors read for %2 bytes").arg(sectors).arg(bytes)));

        const auto at = [&](const QString& text) { return Recorder->Samples[Recorder->Find(mark, text)].Ms; };
        const qsizetype firstVerify = texts.indexOf(QRegularExpression(VerifyProgress(letter)));
        const qint64 startMs = at(texts.first());
        const qint64 firstProgressMs = at(texts[1]);
        const qint64 verifyMs = at(texts[firstVerify]);
        const qint64 endMs = at(success);
        qInfo("slow stick: %lld bytes; job %lld ms; first progress to first read-back text %lld ms, then to "
              "the success text %lld ms; %lld sectors read from the copy's start",
            bytes, endMs - startMs, verifyMs - firstProgressMs, endMs - verifyMs, sectors);
        QFile results(qEnvironmentVariable("VM_RESULTS") + QStringLiteral("/slow-stick.txt"));
        QVERIFY(results.open(QIODevice::WriteOnly));
        results.write(QStringLiteral("bytes=%1\njob_ms=%2\ncopy_ms=%3\nread_back_ms=%4\nsectors_read=%5\n")
                          .arg(bytes)
                          .arg(endMs - startMs)
                          .arg(verifyMs - firstProgressMs)
                          .arg(endMs - verifyMs)
                          .arg(sectors)
                          .toUtf8());
    }

    // Cancelled over the finished copy: the stick is given back unmounted
    // with an incomplete copy, and pulled at once.
    void cancelledCopyLeavesACleanStick()
    {
        const QString serial = QStringLiteral("SWSLOW");
        const QChar letter = LetterOf.value(serial);
        const qsizetype mark = Recorder->Mark();
        StartJob(serial, BigIsoVar);
        if (QTest::currentTestFailed())
            return;
        WaitForProgress(mark, letter);
        if (QTest::currentTestFailed())
            return;
        QTest::mouseClick(Controls(*Form).ButtonProcess, Qt::LeftButton);
        WaitForIdle();
        QCOMPARE(Form->StatusText(),
            QStringLiteral("ISO copy process stopped. Drive %1: holds an incomplete copy.").arg(letter));
        CheckGivenBack(serial, letter);
        Pull(serial);
    }

    // Jobs that cannot finish are refused before the confirmation, with a box
    // that names the rule and the items; the stick is not touched (the host
    // compares its image afterwards), and a copy without format does not
    // even mount it.
    void refusedBeforeTheBox_data()
    {
        QTest::addColumn<QString>("isoVar");
        QTest::addColumn<bool>("format");
        QTest::addColumn<QString>("text"); // %1: the drive letter
        QTest::newRow("names in other case") << CaseIsoVar << true
                                             << "These items would land on the file or folder of another "
                                                "item, as FAT32 does not tell upper and "
                                                "lower case apart:\n    1LONGN~1.TXT (the short name of 1 "
                                                "long name.txt)\n    Dir/x.txt (same name "
                                                "as DIR/x.txt)\n    Readme.TXT (same name as README.txt)\n   "
                                                " readme.txt (same name as README.txt)"
                + Rename + Unchanged;
        const QString huge
            = QStringLiteral("These files are larger than 4 GB - 1 byte, the largest file FAT32 can "
                             "hold:\n    sources/install.wim (%2 GB)")
                  .arg(QLocale::system().toString(4.0, 'f', 2));
        QTest::newRow("a 4 GiB file") << HugeIsoVar << true << huge + Unchanged;
        // The image's one file is the room that mkfs.fat, run by the host with
        // the format step's geometry, gives a volume of KEEP's size, and one
        // cluster (512 bytes) more: the room predicted is that room exactly.
        // KEEP's room is some 60 MB, and 512 bytes read as 0.0005 MB: four
        // decimals.
        const qint64 room = qEnvironmentVariable("VM_ROOM_BYTES").toLongLong();
        QVERIFY2(room > (1 << 20) && room < (1 << 30), qPrintable(QString::number(room)));
        QLocale locale = QLocale::system();
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        const auto megabytes
            = [&](qint64 bytes) { return locale.toString(double(bytes) / double(1 << 20), 'f', 4) + " MB"; };
        QTest::newRow("one cluster over the room") << OverIsoVar << true
                                                   << QStringLiteral("The files need ")
                + megabytes(room + 512) + QStringLiteral(" on drive %1:, but the new FAT32 volume holds ")
                + megabytes(room) + QStringLiteral(" (") + megabytes(512)
                + QStringLiteral(" short). Use a drive of at least 1 GB.") + Unchanged;
        QTest::newRow("a 4 GiB file, copy only") << HugeIsoVar << false << huge + Unchanged;
    }
    void refusedBeforeTheBox()
    {
        QFETCH(QString, isoVar);
        QFETCH(bool, format);
        QFETCH(QString, text);
        const QString serial = QStringLiteral("SWKEEP");
        const QChar letter = LetterOf.value(serial);
        StartJob(serial, isoVar, format, QStringLiteral("NEVER"));
        if (QTest::currentTestFailed())
            return;
        WaitForIdle();
        QCOMPARE(Boxes.size(), 1);
        QCOMPARE(Boxes[0].Caption, QStringLiteral("Cannot Process"));
        QCOMPARE(Boxes[0].Text, text.arg(letter));
        QCOMPARE(Boxes[0].Icon, platform::MessageIcon::Warning);
        Boxes.clear();
        QCOMPARE(Form->StatusText(), QString());
        QCOMPARE(Controls(*Form).ComboBoxUSBDevice->currentIndex(), IndexOf(serial));
        QCOMPARE(Form->SelectedDriveInfo()->DriveLabel, QStringLiteral("KEEP"));
        StickFacts facts;
        Facts(serial, facts);
        QVERIFY2(!Mounted(facts.Device), qPrintable(facts.Device));
    }

    // The write-protected stick: the format fails with the partitioning
    // command's message, and no copy starts.
    void failedFormatStopsTheJob()
    {
        const QString serial = QStringLiteral("SWRO");
        const QChar letter = LetterOf.value(serial);
        const qsizetype mark = Recorder->Mark();
        StartJob(serial, SmallIsoVar, QStringLiteral("NEVER"));
        if (QTest::currentTestFailed())
            return;
        WaitForIdle();
        QCOMPARE(Boxes.size(), 1);
        QCOMPARE(Boxes[0].Caption, QStringLiteral("Are you sure?"));
        Boxes.clear();
        const QStringList texts = Recorder->StatusTexts(mark);
        const QString all = texts.join(QStringLiteral(" | "));
        const QString failed = QStringLiteral("Error on formatting drive %1: ").arg(letter);
        QVERIFY2(texts.size() == 2 && texts[0] == QStringLiteral("Formatting drive %1:...").arg(letter)
                && texts[1].startsWith(failed) && texts[1].size() > failed.size(),
            qPrintable(all));
        qInfo("write-protected stick: %s", qPrintable(texts[1]));
        QCOMPARE(Form->StatusText(), texts[1]);
        QCOMPARE(Controls(*Form).ButtonProcess->text(), QStringLiteral("Process"));
        QCOMPARE(Controls(*Form).ComboBoxUSBDevice->currentIndex(), IndexOf(serial));
    }

    // A stick with nothing on it is listed; a copy alone is refused, a
    // format and copy makes it a stick like the others, of the size
    // predicted, and an image of exactly the room predicted fills it.
    void blankStickIsFormattedAndCopiedOnto()
    {
        const QString serial = QStringLiteral("SWBLANK");
        const QChar letter = LetterOf.value(serial);
        StickFacts before;
        Facts(serial, before);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(Form->DriveInfoAt(IndexOf(serial))->DriveFileSystem, QString());

        StartJob(serial, SmallIsoVar, false, {});
        if (QTest::currentTestFailed())
            return;
        WaitForIdle();
        ExpectOneBox(
            QStringLiteral("Drive %1: has no file system. Tick \"Format Selected USB Device\" to give it one "
                           "first.")
                .arg(letter)
            + Unchanged.arg(letter));

        const qsizetype mark = Recorder->Mark();
        StartJob(serial, RoomIsoVar, QStringLiteral("BLANKED"));
        if (QTest::currentTestFailed())
            return;
        WaitForIdle();
        QCOMPARE(Boxes.size(), 1);
        QCOMPARE(Boxes[0].Text, ExpectedConfirmation(before, letter));
        Boxes.clear();
        const QStringList texts = Recorder->StatusTexts(mark);
        QVERIFY2(texts.mid(0, 2)
                == (QStringList {QStringLiteral("Formatting drive %1:...").arg(letter),
                    QStringLiteral("Drive %1: successfully formatted.").arg(letter)}),
            qPrintable(texts.join(QStringLiteral(" | "))));
        CheckCopyTexts(texts.mid(2), letter, CopiedText(letter));
        QCOMPARE(Form->DriveInfoAt(IndexOf(serial))->DriveLabel, QStringLiteral("BLANKED"));
        CheckEntry(serial, letter);
        CheckGivenBack(serial, letter);

        // The room the check counted on is the room the format made: the data
        // clusters the new volume's boot sector gives.
        StickFacts after;
        Facts(serial, after);
        QFile volume(after.Device);
        QVERIFY2(volume.open(QIODevice::ReadOnly), qPrintable(after.Device));
        const QByteArray boot = volume.read(512);
        QCOMPARE(boot.size(), 512);
        const auto field = [&boot](int offset, int size) {
            qint64 value = 0;
            for (int i = size - 1; i >= 0; --i)
                value = value << 8 | quint8(boot[offset + i]);
            return value;
        };
        const qint64 sectorsPerCluster = field(13, 1);
        const qint64 dataSectors = field(32, 4) - field(14, 2) - field(16, 1) * field(36, 4);
        const qint64 dataBytes = dataSectors / sectorsPerCluster * sectorsPerCluster * field(11, 2);
        const TFatVolume predicted = FatFormatVolume(before.DiskBytes - (1 << 20));
        const qint64 predictedBytes = predicted.FreeBytes + predicted.ClusterSize;
        qInfo("blank stick: FAT32 data area %lld bytes, predicted %lld", dataBytes, predictedBytes);
        QCOMPARE(sectorsPerCluster * field(11, 2), predicted.ClusterSize);
        QCOMPARE(dataBytes, predictedBytes);
        // The image filled the volume to its last cluster.
        QCOMPARE(predicted.FreeBytes, qEnvironmentVariable("VM_ROOM_BYTES").toLongLong());
        Pull(serial);
    }

    void refreshShowsAnAddedStick()
    {
        const QString serial = QStringLiteral("SWSTICKC");
        QCOMPARE(IndexOf(serial), -1);
        QByteArray output;
        GuestLib({QStringLiteral("vm_plug"), serial}, output);
        if (QTest::currentTestFailed())
            return;
        QTest::mouseClick(Controls(*Form).SpeedButtonRefresh, Qt::LeftButton);
        // A, B, the slow stick and BLANK were pulled; KEEP and RO stay.
        QCOMPARE(ListedDrives(), 3);
        const int index = IndexOf(serial);
        QVERIFY(index >= 0);
        // Letters are bound to kernel names: C may take the name, and so the
        // letter, of a stick pulled before.
        const QChar letter = Form->DriveInfoAt(index)->DriveLetter;
        LetterOf.insert(serial, letter);
        CheckEntry(serial, letter);
    }

    // Stick C gets a new volume serial behind the window's back.
    void swappedVolumeIsNotFound()
    {
        const QString serial = QStringLiteral("SWSTICKC");
        StickFacts facts;
        Facts(serial, facts);
        if (QTest::currentTestFailed())
            return;
        const int index = IndexOf(serial);
        QVERIFY(index >= 0);
        QVERIFY(Form->DriveInfoAt(index)->VolumeSerialNumber != 0x5EC0A2D5u);
        QCOMPARE(
            QProcess::execute(QStringLiteral("mkfs.fat"),
                {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-i"), QStringLiteral("5EC0A2D5"),
                    QStringLiteral("-n"), QStringLiteral("SWAPPED"), facts.Device}),
            0);
        StartJob(serial, SmallIsoVar);
        if (QTest::currentTestFailed())
            return;
        WaitForIdle();
        QCOMPARE(Boxes.size(), 1);
        QCOMPARE(Boxes[0].Caption, QStringLiteral("Device Not Found"));
        QCOMPARE(Boxes[0].Text,
            QStringLiteral("Selected device not found. Please refresh the device list and try again."));
        QCOMPARE(Boxes[0].Icon, platform::MessageIcon::Warning);
        QCOMPARE(Boxes[0].Buttons, platform::MessageButtons::Ok);
        Boxes.clear();
        QCOMPARE(Form->StatusText(), QString());
        // The list was read again: the stick is there with its new volume.
        const int now = IndexOf(serial);
        QVERIFY(now >= 0);
        QCOMPARE(Form->DriveInfoAt(now)->VolumeSerialNumber, 0x5EC0A2D5u);
        QCOMPARE(Form->DriveInfoAt(now)->DriveLabel, QStringLiteral("SWAPPED"));
        QCOMPARE(Controls(*Form).ComboBoxUSBDevice->currentIndex(), now);
    }

    // The big image formatted and copied onto C, C pulled after the first
    // progress text: the outcome says that the stick was removed, and no
    // mount of its volume is left (the partitioning command's mount at the
    // letter's folder, released although its device is gone), so that the
    // letter can be mounted again.
    void pulledStickEndsTheCopyWithAnError()
    {
        const QString serial = QStringLiteral("SWSTICKC");
        const QChar letter = LetterOf.value(serial);
        StickFacts facts;
        Facts(serial, facts);
        if (QTest::currentTestFailed())
            return;
        PulledDevice = facts.Device;
        const QSize size = Form->size();
        const qsizetype mark = Recorder->Mark();
        StartJob(serial, BigIsoVar, QStringLiteral("PULLED"));
        if (QTest::currentTestFailed())
            return;
        WaitForProgress(mark, letter);
        if (QTest::currentTestFailed())
            return;
        QByteArray output;
        GuestLib({QStringLiteral("vm_unplug"), serial}, output);
        if (QTest::currentTestFailed())
            return;
        WaitForIdle();
        QCOMPARE(Boxes.size(), 1);
        QCOMPARE(Boxes.takeFirst().Caption, QStringLiteral("Are you sure?"));
        QCOMPARE(Form->StatusText(),
            QStringLiteral("Drive %1: was removed during the copy. The copy on it is incomplete.")
                .arg(letter));
        QCOMPARE(IndexOf(serial), -1);
        QCOMPARE(ListedDrives(), 2);
        QVERIFY(Controls(*Form).ComboBoxUSBDevice->isEnabled());
        // The window keeps its size, and no drive takes the pulled one's
        // place: Process waits for the user's pick.
        QCOMPARE(Form->size(), size);
        QCOMPARE(Controls(*Form).ComboBoxUSBDevice->currentIndex(), -1);
        QVERIFY(!Controls(*Form).ButtonProcess->isEnabled());
        QFile table(QStringLiteral("/proc/self/mountinfo"));
        QVERIFY(table.open(QIODevice::ReadOnly));
        const QString folder = QStringLiteral("/mnt/") + letter.toLower();
        QStringList left;
        for (const platform::MountEntry& mount : platform::ParseMountInfo(table.readAll()))
            if (mount.source == PulledDevice || mount.mountPoint == folder)
                left << mount.source + QStringLiteral(" at ") + mount.mountPoint;
        QCOMPARE(left, QStringList());
    }

    // A blank stick (a partition without a file system) plugged in after C
    // was pulled takes C's kernel name, which is free again, and so C's
    // letter; a format and copy onto it ends as any other.
    void nextStickTakesThePulledOnesLetter()
    {
        const QString serial = QStringLiteral("SWNEXT");
        StickFacts facts;
        PlugIn(serial, facts);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(facts.Device, PulledDevice);
        const int index = IndexOf(serial);
        QVERIFY(index >= 0);
        const QChar letter = LetterOf.value(QStringLiteral("SWSTICKC"));
        QCOMPARE(Form->DriveInfoAt(index)->DriveLetter, letter);
        LetterOf.insert(serial, letter);

        const qsizetype mark = Recorder->Mark();
        StartJob(serial, SmallIsoVar, QStringLiteral("NEXT"));
        if (QTest::currentTestFailed())
            return;
        WaitForIdle();
        QCOMPARE(Boxes.size(), 1);
        QCOMPARE(Boxes.takeFirst().Caption, QStringLiteral("Are you sure?"));
        const QStringList texts = Recorder->StatusTexts(mark);
        QVERIFY2(texts.mid(0, 2)
                == (QStringList {QStringLiteral("Formatting drive %1:...").arg(letter),
                    QStringLiteral("Drive %1: successfully formatted.").arg(letter)}),
            qPrintable(texts.join(QStringLiteral(" | "))));
        CheckCopyTexts(texts.mid(2), letter, CopiedText(letter));
        CheckGivenBack(serial, letter);
        Pull(serial);
    }

    // The driver's name rules, measured once and kept as the check's tables,
    // still hold: each name alone, then names one after the other.
    void driverKeepsNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");
        int row = 0;
        for (const TFatNameCase& test : FatNameCases())
            QTest::addRow("%d %s", row++, qPrintable(test.Name.left(16).toUtf8().toPercentEncoding()))
                << test.Name << test.Stored;
    }
    void driverKeepsNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, stored);
        const QString folder = ScratchFolder();
        if (QTest::currentTestFailed())
            return;
        const int error = Create(folder + u'/' + name, false);
        QCOMPARE(error == 0, !stored.isEmpty());
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
            stored.isEmpty() ? QStringList() : QStringList {stored});
    }

    void driverMeetsNames_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("meets");
        for (const TFatSequenceCase& test : FatSequenceCases())
            QTest::newRow(test.Title) << test.Names << test.Meets;
    }
    void driverMeetsNames()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, meets);
        const QString folder = ScratchFolder();
        if (QTest::currentTestFailed())
            return;
        QStringList seen;
        for (const QString& entry : names) {
            const bool isFolder = entry.endsWith(u'/');
            const QString path = folder + u'/' + (isFolder ? entry.chopped(1) : entry);
            const std::optional<ino_t> found = Inode(path);
            const int error = Create(path, isFolder);
            if (!found && error == 0) {
                seen << QStringLiteral("new");
                continue;
            }
            if (!found && error == EEXIST) {
                seen << QStringLiteral("short ?");
                continue;
            }
            qsizetype other = -1;
            for (qsizetype i = 0; i < seen.size() && found; ++i)
                if (seen[i] == u"new" && Inode(folder + u'/' + QString(names[i]).remove(u'/')) == found)
                    other = i;
            seen << QStringLiteral("same %1").arg(other);
        }
        // Which name holds the short name is not to be seen from here.
        for (QString& meet : meets)
            if (meet.startsWith(u"short"))
                meet = QStringLiteral("short ?");
        QCOMPARE(seen, meets);
    }

    // The copy never replaces a file it wrote: the image's second name for
    // one file on FAT32 (here a short name) fails the copy, naming both.
    void copyNeverReplacesItsOwnFile()
    {
        const QString folder = ScratchFolder();
        if (QTest::currentTestFailed())
            return;
        QString error;
        const std::atomic<bool> cancelled {false};
        TProgress progress({}, cancelled);
        try {
            CopyImageToFolder(LoadedArchiveLibrary(), qEnvironmentVariable("VM_CASE_ISO"), folder, progress);
        } catch (const platform::Error& caught) {
            error = caught.message();
        }
        QCOMPARE(error,
            QStringLiteral(
                "Cannot create file 1LONGN~1.TXT: the copy wrote 1 long name.txt to the same file"));
        QFile first(folder + QStringLiteral("/1 long name.txt"));
        QVERIFY(first.open(QIODevice::ReadOnly));
        QCOMPARE(first.readAll(), QByteArray("1 long name.txt\n"));
    }

    // Copy only onto a stick that holds the ISO file itself, at the path of
    // one of its items in other case (the host put the small image there as
    // README.TXT; the test mounts the stick as a desktop would): refused,
    // naming the item, before anything is written; the host finds the stick
    // unchanged.
    void isoOnTheStickItselfIsRefused()
    {
        const QString serial = QStringLiteral("SWISO");
        StickFacts facts;
        PlugIn(serial, facts);
        if (QTest::currentTestFailed())
            return;
        const QString mountPoint = QStringLiteral("/run/isostick");
        QVERIFY(QDir().mkpath(mountPoint));
        // Without noatime the job's read of the image would date the file's
        // access on the stick, a change the host's check would lay on the job.
        QCOMPARE(QProcess::execute(QStringLiteral("mount"),
                     {QStringLiteral("-t"), QStringLiteral("vfat"), QStringLiteral("-o"),
                         QStringLiteral("noatime"), facts.Device, mountPoint}),
            0);
        const QString iso = mountPoint + QStringLiteral("/README.TXT");
        qputenv("VM_ISO_ON_STICK", iso.toUtf8());
        QTest::mouseClick(Controls(*Form).SpeedButtonRefresh, Qt::LeftButton);
        const QChar letter = Form->DriveInfoAt(IndexOf(serial))->DriveLetter;
        StartJob(serial, QStringLiteral("VM_ISO_ON_STICK"), false, {});
        if (!QTest::currentTestFailed())
            WaitForIdle();
        const int unmounted = QProcess::execute(QStringLiteral("umount"), {mountPoint});
        if (QTest::currentTestFailed())
            return;
        ExpectOneBox(
            QStringLiteral("The ISO file itself (%1) is on drive %2:, where the copy would write these "
                           "items over it:\n    readme.txt\n\nMove the ISO file to another drive first.")
                .arg(iso)
                .arg(letter)
            + Unchanged.arg(letter));
        QCOMPARE(unmounted, 0);
        Pull(serial);
    }

    // A signal to end the program during a format and copy through the
    // window (the program's own main(), driven by guest/job_driver.cpp):
    // SIGTERM (a logout, a shutdown) or SIGHUP at about 30 % of the copy
    // stops it as Cancel does; the program gives the stick back (flushed,
    // unmounted) and ends, by that signal, within 10 s. A second signal
    // ends it at once. The host then checks the sticks of the first two:
    // clean, active, the files written whole and the copy marked incomplete.
    void signalEndsTheJob_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second"); // 0: none
        QTest::newRow("SIGTERM") << "SWTERM" << SIGTERM << 0;
        QTest::newRow("SIGHUP") << "SWHUP" << SIGHUP << 0;
        QTest::newRow("a second signal") << "SWTWICE" << SIGTERM << SIGINT;
    }
    void signalEndsTheJob()
    {
        QFETCH(QString, serial);
        QFETCH(int, first);
        QFETCH(int, second);
        QByteArray output;
        GuestLib({QStringLiteral("vm_plug"), serial}, output);
        if (QTest::currentTestFailed())
            return;
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VM_DRIVE_SERIAL"), serial);
        environment.insert(QStringLiteral("VM_DRIVE_ISO"), qEnvironmentVariable("VM_BIG_ISO"));
        environment.insert(QStringLiteral("VM_DRIVE_LABEL"), serial);
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(qEnvironmentVariable("VM_DRIVEN_PROGRAM"), QStringList());
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
        const auto stop = qScopeGuard([&] {
            program.kill();
            program.waitForFinished();
        });

        // Read into one list: the condition is evaluated more than once.
        QStringList lines;
        const QRegularExpression progress(
            QStringLiteral("^status Copying ISO content to drive ([C-Z]): \\((\\d+)\\.\\d\\d%\\)\\.\\.\\.$"));
        QChar letter;
        const auto readLines = [&] {
            while (program.canReadLine())
                lines << QString::fromUtf8(program.readLine()).trimmed();
            for (const QString& line : lines)
                if (const QRegularExpressionMatch match = progress.match(line);
                    match.hasMatch() && match.captured(2).toInt() >= 30) {
                    letter = match.captured(1).at(0);
                    return true;
                }
            return program.state() == QProcess::NotRunning;
        };
        QTRY_VERIFY_WITH_TIMEOUT(readLines(), JobTimeoutMs);
        QVERIFY2(!letter.isNull(), qPrintable(lines.join(u" | ")));

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(::kill(program.processId(), first), 0);
        if (second) {
            QTest::qWait(200);
            QVERIFY(program.state() == QProcess::Running);
            clock.restart();
            QCOMPARE(::kill(program.processId(), second), 0);
        }
        QVERIFY(program.waitForFinished(second ? 2000 : 10000));
        const qint64 ms = clock.elapsed();
        readLines();
        qInfo("%s: ended %lld ms after the %s signal; %s", QTest::currentDataTag(), ms,
            second ? "second" : "first", qPrintable(lines.last()));
        // Ended by the signal, as without the program's handling.
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        QCOMPARE(program.exitCode(), second ? second : first);
        StickFacts facts;
        Facts(serial, facts);
        if (!second) {
            QCOMPARE(lines.last(),
                QStringLiteral("status ISO copy process stopped. Drive %1: holds an incomplete copy.")
                    .arg(letter));
            QVERIFY2(!Mounted(facts.Device), qPrintable(facts.Device));
        }
        Pull(serial);
    }

    // Without --yes, on a terminal, the command line asks before the format
    // and takes anything but y or yes as no: exit status 4, and the stick as
    // it was (the host checks it).
    void commandLineAsksOnTheTerminal()
    {
        const QString serial = QStringLiteral("SWCLINO");
        StickFacts facts;
        const QString drive = PlugInListed(serial, facts);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(!drive.isEmpty(), qPrintable(facts.Disk));
        QStringList command {qEnvironmentVariable("VM_CLI_PROGRAM"), QStringLiteral("write"),
            QStringLiteral("--iso"), qEnvironmentVariable("VM_SMALL_ISO"), QStringLiteral("--drive"), drive};
        for (QString& argument : command)
            argument = u'\'' + argument + u'\'';
        // script gives the command a terminal of its own, fed from the pipe.
        QProcess terminal;
        terminal.start(QStringLiteral("script"),
            {QStringLiteral("-qec"), command.join(u' '), QStringLiteral("/dev/null")});
        QVERIFY2(terminal.waitForStarted(), qPrintable(terminal.errorString()));
        terminal.write("n\n");
        terminal.closeWriteChannel();
        QVERIFY(terminal.waitForFinished(60000));
        const QByteArray shown = terminal.readAll();
        QVERIFY2(shown.contains("will be formatted") && shown.contains("[y/N]"), shown.constData());
        QCOMPARE(terminal.exitCode(), 4);
        Pull(serial);
    }

    // stickwright-cli as a script runs it (--yes --json, no terminal) beside
    // the window: a whole job; one stopped by Ctrl+C at about 30 % of the
    // copy, which gives the stick back unmounted; one whose stick is pulled
    // then. Each ends with its exit status and one "end" line of its result
    // and text. The host checks the first two sticks. The first stick gets
    // the letter whose folder still holds the mount of the stick of the
    // second signal above (its program ended at once, then it was pulled):
    // the format takes the letter all the same.
    void commandLine_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("image"); // the variable that names it
        QTest::addColumn<QString>("interruption"); // at 30 % of the copy: "", "SIGINT" or "pull"
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("text");
        QTest::newRow("ready")
            << "SWCLI"
            << "VM_SMALL_ISO"
            << "" << 0 << "ready"
            << "ISO content successfully copied to drive %1: Verified; the drive can be removed.";
        QTest::newRow("Ctrl+C") << "SWCLISTOP"
                                << "VM_BIG_ISO"
                                << "SIGINT" << 4 << "cancelled"
                                << "ISO copy process stopped. Drive %1: holds an incomplete copy.";
        QTest::newRow("pulled") << "SWCLIPULL"
                                << "VM_BIG_ISO"
                                << "pull" << 1 << "removed"
                                << "Drive %1: was removed during the copy. The copy on it is incomplete.";
    }
    void commandLine()
    {
        QFETCH(QString, serial);
        QFETCH(QString, image);
        QFETCH(QString, interruption);
        QFETCH(int, status);
        QFETCH(QString, result);
        QFETCH(QString, text);
        StickFacts facts;
        const QString drive = PlugInListed(serial, facts);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(!drive.isEmpty(), qPrintable(facts.Disk));
        QProcess program;
        QList<QJsonObject> events;
        StartCommandLine(program,
            {QStringLiteral("write"), QStringLiteral("--iso"), qEnvironmentVariable(image.toUtf8()),
                QStringLiteral("--drive"), drive, QStringLiteral("--label"), serial.mid(2),
                QStringLiteral("--yes"), QStringLiteral("--json")});
        const auto stop = qScopeGuard([&] {
            program.kill();
            program.waitForFinished();
        });
        if (!interruption.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(CopiedOrEnded(program, events, 0.3), JobTimeoutMs);
            QVERIFY2(program.state() == QProcess::Running,
                events.isEmpty() ? "no JSON line" : QJsonDocument(events.last()).toJson().constData());
            if (interruption == QStringLiteral("pull"))
                Pull(serial);
            else
                QCOMPARE(::kill(program.processId(), SIGINT), 0);
        }
        // The pull's wait may have seen it end already.
        QVERIFY(program.state() == QProcess::NotRunning || program.waitForFinished(JobTimeoutMs));
        ReadEvents(program, events);
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(!events.isEmpty(), "no JSON line");
        const QJsonObject end = events.last();
        QCOMPARE(end[QStringLiteral("event")].toString(), QStringLiteral("end"));
        QCOMPARE(end[QStringLiteral("drive")].toString(), drive);
        QVERIFY2(end[QStringLiteral("result")].toString() == result, QJsonDocument(end).toJson().constData());
        QCOMPARE(end[QStringLiteral("text")].toString(), text.arg(drive.front()));
        QCOMPARE(program.exitCode(), status);
        if (interruption == QStringLiteral("pull"))
            return;
        Facts(serial, facts);
        QVERIFY2(!Mounted(facts.Device), qPrintable(facts.Device));
        Pull(serial);
    }

    // Four sticks in one job, from one read of the image: a slower one sets
    // the pace, one pulled during the copy ends with its reason, and the
    // other three are ready (the host checks them as they were pulled).
    void commandLineManySticks()
    {
        const QStringList serials {QStringLiteral("SWMANY1"), QStringLiteral("SWMANY2"),
            QStringLiteral("SWMANY3"), QStringLiteral("SWMANY4")};
        QStringList drives;
        QStringList arguments {QStringLiteral("write"), QStringLiteral("--iso"),
            qEnvironmentVariable("VM_BIG_ISO"), QStringLiteral("--label"), QStringLiteral("MANY"),
            QStringLiteral("--yes"), QStringLiteral("--json")};
        for (const QString& serial : serials) {
            StickFacts facts;
            drives << PlugInListed(serial, facts);
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(!drives.last().isEmpty(), qPrintable(facts.Disk));
            arguments << QStringLiteral("--drive") << drives.last();
        }

        QProcess program;
        QList<QJsonObject> events;
        StartCommandLine(program, arguments);
        const auto stop = qScopeGuard([&] {
            program.kill();
            program.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(CopiedOrEnded(program, events, 0.3), JobTimeoutMs);
        QVERIFY(program.state() == QProcess::Running);
        Pull(serials.last());
        QVERIFY(program.state() == QProcess::NotRunning || program.waitForFinished(JobTimeoutMs));
        ReadEvents(program, events);
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);

        QHash<QString, QJsonObject> ends;
        for (const QJsonObject& event : events)
            if (event[QStringLiteral("event")] == QStringLiteral("end"))
                ends.insert(event[QStringLiteral("drive")].toString(), event);
        QCOMPARE(ends.size(), drives.size());
        const QString pulled = drives.last();
        QCOMPARE(ends[pulled][QStringLiteral("result")].toString(), QStringLiteral("removed"));
        QCOMPARE(ends[pulled][QStringLiteral("text")].toString(),
            QStringLiteral("Drive %1 was removed during the copy. The copy on it is incomplete.")
                .arg(pulled));
        for (qsizetype i = 0; i + 1 < drives.size(); ++i) {
            const QJsonObject& end = ends[drives[i]];
            QVERIFY2(end[QStringLiteral("result")].toString() == QStringLiteral("ready"),
                QJsonDocument(end).toJson().constData());
            StickFacts facts;
            Facts(serials[i], facts);
            QVERIFY2(!Mounted(facts.Device), qPrintable(facts.Device));
            Pull(serials[i]);
        }
    }

    // Four sticks through the window in one job: the entry of every drive,
    // one confirmation naming each disk, a row per stick; the one pulled
    // during the copy ends with its reason, and the three others are ready
    // (the host checks them as they were pulled).
    void windowManySticks()
    {
        // The sticks left from the rows before go: the job is for the four.
        while (ListedDrives() > 0) {
            Pull(Form->DriveInfoAt(0)->SerialNumber);
            if (QTest::currentTestFailed())
                return;
            QTest::mouseClick(Controls(*Form).SpeedButtonRefresh, Qt::LeftButton);
        }
        const QStringList serials {QStringLiteral("SWWIN1"), QStringLiteral("SWWIN2"),
            QStringLiteral("SWWIN3"), QStringLiteral("SWWIN4")};
        QHash<QString, QChar> letters;
        for (const QString& serial : serials) {
            StickFacts facts;
            PlugIn(serial, facts);
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(IndexOf(serial) >= 0, qPrintable(serial));
            letters.insert(serial, Form->DriveInfoAt(IndexOf(serial))->DriveLetter);
        }
        QCOMPARE(ListedDrives(), 4);
        Controls(*Form).ComboBoxUSBDevice->setCurrentIndex(4);
        QCOMPARE(Controls(*Form).ComboBoxUSBDevice->currentText(), QStringLiteral("All 4 USB drives"));
        Tick(Controls(*Form).CheckBoxFormatSelectedUSBDevice, true);
        Tick(Controls(*Form).CheckBoxCopyISOContentToUSBDevice, true);
        Type(Controls(*Form).EditISOFile, qEnvironmentVariable(qPrintable(BigIsoVar)));
        Type(Controls(*Form).EditNewDriveLabel, QStringLiteral("WINMANY"));
        QTest::mouseClick(Controls(*Form).ButtonProcess, Qt::LeftButton);

        // The pulled stick's row shows its copy under way.
        const QTreeWidget* view = Controls(*Form).TreeWidgetDrives;
        const QString pulled = serials.last();
        // A row names its drive first.
        const auto rowOf = [&](const QString& serial) -> const QTreeWidgetItem* {
            for (int row = 0; row < view->topLevelItemCount(); ++row)
                if (view->topLevelItem(row)->text(0).startsWith(QString(letters[serial]) + u':'))
                    return view->topLevelItem(row);
            return nullptr;
        };
        const QRegularExpression progress(Progress(letters[pulled]));
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(pulled) && progress.match(rowOf(pulled)->text(1)).hasMatch()
                && progress.match(rowOf(pulled)->text(1)).captured(1).toDouble() >= 30,
            JobTimeoutMs);
        Pull(pulled);
        if (QTest::currentTestFailed())
            return;
        WaitForIdle();

        QCOMPARE(Boxes.size(), 1);
        const platform::MessageBoxRequest box = Boxes.takeFirst();
        QCOMPARE(box.Caption, QStringLiteral("Are you sure?"));
        QVERIFY2(
            box.Text.startsWith(QStringLiteral("These 4 drives will be formatted")), qPrintable(box.Text));
        QCOMPARE(box.Text.count(QStringLiteral("\nDisk: ")), 4);
        QCOMPARE(Form->StatusText(), QStringLiteral("3 of 4 drives are ready."));
        QVERIFY(rowOf(pulled));
        QCOMPARE(rowOf(pulled)->text(1),
            QStringLiteral("Drive %1: was removed during the copy. The copy on it is incomplete.")
                .arg(letters[pulled]));
        for (const QString& serial : serials.first(3)) {
            QVERIFY(rowOf(serial));
            QCOMPARE(rowOf(serial)->text(1),
                QStringLiteral(
                    "ISO content successfully copied to drive %1: Verified; the drive can be removed.")
                    .arg(letters[serial]));
            StickFacts facts;
            Facts(serial, facts);
            QVERIFY2(!Mounted(facts.Device), qPrintable(facts.Device));
            Pull(serial);
        }
    }
};

QTEST_MAIN(TestGuestWindow)
#include "tst_guest_window.moc"
