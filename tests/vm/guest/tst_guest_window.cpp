#include "tests/vm/guest/GuestWindow.h"

#include <QDirIterator>
#include <QFile>
#include <atomic>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The whole job on a real USB bus, inside the test guest: the real main
// window over the real system, driven through its controls. The sticks, by
// USB serial: SWSTICKA (an old GPT with one FAT32 partition), SWSTICKB and
// SWSLOW (an MBR with one FAT32 partition; SWSLOW's writes are throttled)
// and SWSTICKC, plugged in during the run. A virtio disk with a FAT32 volume
// is never listed. VM_SMALL_ISO and VM_BIG_ISO are the images; the slow stick's timings go to
// $VM_RESULTS/slow-stick.txt. A stick the test is done with is pulled (qemu
// device_del) right after the job's outcome: the host then checks that its
// file system is clean, which it is only when the program left it unmounted.
namespace {

const QString SmallIsoVar = QStringLiteral("VM_SMALL_ISO");
const QString BigIsoVar = QStringLiteral("VM_BIG_ISO");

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

// Flips one byte of the file's first block on the device itself, below the
// file system and its page cache: the data the program wrote is no longer
// what the stick holds.
QString AlterOnDevice(const QString& file, const QString& device)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    int block = 0, blockSize = 0;
    const bool mapped = fd >= 0 && ::ioctl(fd, FIBMAP, &block) == 0 && ::ioctl(fd, FIGETBSZ, &blockSize) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!mapped || block == 0)
        return QStringLiteral("cannot map %1: %2").arg(file, QString::fromLocal8Bit(strerror(errno)));
    const qint64 where = qint64(block) * blockSize + 100;
    const qint64 sector = where & ~qint64(4095);
    const int disk = ::open(QFile::encodeName(device).constData(), O_RDWR | O_DIRECT | O_CLOEXEC);
    void* buffer = std::aligned_alloc(4096, 4096);
    const bool done = disk >= 0 && ::pread(disk, buffer, 4096, sector) == 4096
        && (static_cast<char*>(buffer)[where - sector] ^= 0x5A, ::pwrite(disk, buffer, 4096, sector) == 4096)
        && ::fsync(disk) == 0;
    std::free(buffer);
    if (disk >= 0)
        ::close(disk);
    return done ? QString() : QStringLiteral("cannot change %1 on %2").arg(file, device);
}

} // namespace

class TestGuestWindow : public GuestWindowTest {
    Q_OBJECT

    // What the next job's read-back hook does, on the worker's thread: set
    // before the job starts, read after it ends.
    struct ReadBackHook {
        QString AlterFile; // relative to the drive's root; empty: nothing
        QString Device; // the stick's partition
        std::atomic<qint64> SectorsAtReadBack {-1};
        QString Failure;
    } Hook;

    void BeforeReadBack(const QString& root)
    {
        Hook.SectorsAtReadBack = SectorsRead(DiskOf(Hook.Device));
        if (!Hook.AlterFile.isEmpty())
            Hook.Failure = AlterOnDevice(root + u'/' + Hook.AlterFile, Hook.Device);
    }
    void ResetHook(const QString& device, const QString& alterFile = {})
    {
        Hook.Device = device;
        Hook.AlterFile = alterFile;
        Hook.SectorsAtReadBack = -1;
        Hook.Failure.clear();
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VM_RESULTS"))
            QSKIP("runs only inside the test guest, which has the USB sticks");
        for (const char* var : {"VM_GUEST_LIB", "VM_SMALL_ISO", "VM_BIG_ISO"})
            QVERIFY2(QFile::exists(qEnvironmentVariable(var)), var);
        TMainFormServices services;
        services.BeforeReadBack = [this](const QString& root) { BeforeReadBack(root); };
        OpenWindow(std::move(services));
    }

    void cleanupTestCase() { CloseWindow(); }

    void listsExactlyTheUsbVolumes()
    {
        const QStringList serials {
            QStringLiteral("SWSTICKA"), QStringLiteral("SWSTICKB"), QStringLiteral("SWSLOW")};
        QCOMPARE(Form->ComboBoxUSBDevice->count(), serials.size());
        const QRegularExpression letterInEntry(QStringLiteral("\\(([C-Z]):\\)"));
        for (const QString& serial : serials) {
            const int index = IndexOf(serial);
            QVERIFY2(index >= 0, qPrintable(serial));
            const QRegularExpressionMatch match
                = letterInEntry.match(Form->ComboBoxUSBDevice->itemText(index));
            QVERIFY2(match.hasMatch(), qPrintable(Form->ComboBoxUSBDevice->itemText(index)));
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
            for (int i = 0; i < Form->ComboBoxUSBDevice->count(); ++i)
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
        QCOMPARE(Form->ButtonProcess->text(), QStringLiteral("Cancel"));
        QVERIFY(Form->ButtonProcess->isEnabled());
        const qsizetype click = Recorder->Mark();
        QTest::mouseClick(Form->ButtonProcess, Qt::LeftButton);
        QVERIFY(!Form->ButtonProcess->isEnabled());
        QCOMPARE(Form->ButtonProcess->text(), QStringLiteral("Cancel"));
        WaitForIdle();

        const QString stopped
            = QStringLiteral("ISO copy process stopped. Drive %1: holds an incomplete copy.").arg(letter);
        QCOMPARE(Form->StatusText(), stopped);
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
        const QString entry = Form->ComboBoxUSBDevice->itemText(IndexOf(serial));
        const qsizetype mark = Recorder->Mark();
        StartJob(serial, SmallIsoVar, label);
        if (QTest::currentTestFailed())
            return;
        WaitForIdle();

        QCOMPARE(Boxes.size(), 1);
        QCOMPARE(Boxes[0].Caption, QStringLiteral("Are you sure?"));
        QCOMPARE(Boxes[0].Text,
            entry
                + QStringLiteral(
                    " will be formatted and all partitions in the drive will be deleted. Are you sure "
                    "to continue?"));
        QCOMPARE(Boxes[0].Icon, platform::MessageIcon::Question);
        QCOMPARE(Boxes[0].Buttons, platform::MessageButtons::YesNo);
        QCOMPARE(Boxes[0].DefaultButton, 1);
        QCOMPARE(Boxes[0].Owner, Form.get());
        Boxes.clear();

        QStringList texts = Recorder->StatusTexts(mark);
        const QStringList formatTexts {QStringLiteral("Formatting drive %1:...").arg(letter),
            QStringLiteral("Drive %1: successfully formatted.").arg(letter)};
        QVERIFY2(texts.mid(0, 2) == formatTexts, qPrintable(texts.join(QStringLiteral(" | "))));
        CheckCopyTexts(
            texts.mid(2), letter, QStringLiteral("ISO content successfully copied to drive %1:").arg(letter));
        QCOMPARE(Form->ButtonProcess->text(), QStringLiteral("Process"));
        QVERIFY(Form->ButtonProcess->isEnabled());
        CheckGivenBack(serial, letter);
        QCOMPARE(Form->DriveInfoAt(IndexOf(serial))->DriveLabel, label);
        CheckEntry(serial, letter);
        Pull(serial);
    }

    // The data of a file changes on the stick between the flush and the
    // read-back: the job fails and names the file.
    void readBackFindsAChangedFile()
    {
        const QString serial = QStringLiteral("SWSTICKB");
        const QChar letter = LetterOf.value(serial);
        StickFacts facts;
        Facts(serial, facts);
        if (QTest::currentTestFailed())
            return;
        const QString file = QStringLiteral("sources/Boot Image.WIM");
        ResetHook(facts.Device, file);
        StartJob(serial, SmallIsoVar);
        if (QTest::currentTestFailed())
            return;
        WaitForIdle();
        ResetHook({});
        QVERIFY2(Hook.Failure.isEmpty(), qPrintable(Hook.Failure));
        QCOMPARE(Form->StatusText(),
            QStringLiteral(
                "Error on copying ISO content to drive %1: The file /mnt/%2/%3 on the drive differs "
                "from the image.")
                .arg(letter)
                .arg(letter.toLower())
                .arg(file));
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
        QCOMPARE(Form->ButtonProcess->text(), QStringLiteral("Cancel"));
        QVERIFY(Form->ButtonProcess->isEnabled());
        WaitForIdle();
        QVERIFY(Boxes.isEmpty());
        CheckCopyTexts(Recorder->StatusTexts(mark), letter,
            QStringLiteral("ISO content successfully copied to drive %1:").arg(letter));
        CheckGivenBack(serial, letter);
        Pull(serial);
    }

    // The big image onto the write-throttled stick: the read-back reads the
    // whole copy from the stick itself (its sectors-read counter grows by at
    // least the data, all of which is in the page cache); the times of the
    // phases go to slow-stick.txt.
    void slowStickTakesItsTime()
    {
        const QString serial = QStringLiteral("SWSLOW");
        const QChar letter = LetterOf.value(serial);
        StickFacts facts;
        Facts(serial, facts);
        if (QTest::currentTestFailed())
            return;
        ResetHook(facts.Device);
        const qsizetype mark = Recorder->Mark();
        StartJob(serial, BigIsoVar);
        if (QTest::currentTestFailed())
            return;
        WaitForIdle();
        const qint64 sectors = SectorsRead(DiskOf(facts.Device)) - Hook.SectorsAtReadBack;
        const QStringList texts = Recorder->StatusTexts(mark);
        const QString success = QStringLiteral("ISO content successfully copied to drive %1:").arg(letter);
        CheckCopyTexts(texts, letter, success);
        CheckGivenBack(serial, letter);
        if (QTest::currentTestFailed())
            return;
        qint64 bytes = 0;
        QDirIterator files(qEnvironmentVariable("VM_BIG_TREE"), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext())
            bytes += QFileInfo(files.next()).size();
        QVERIFY(bytes > 90 << 20);
        QVERIFY2(Hook.SectorsAtReadBack >= 0 && sectors * 512 >= bytes,
            qPrintable(QStringLiteral("%1 sectors read back for %2 bytes").arg(sectors).arg(bytes)));

        const auto at = [&](const QString& text) { return Recorder->Samples[Recorder->Find(mark, text)].Ms; };
        const qsizetype firstVerify = texts.indexOf(QRegularExpression(VerifyProgress(letter)));
        const qint64 startMs = at(texts.first());
        const qint64 firstProgressMs = at(texts[1]);
        const qint64 verifyMs = at(texts[firstVerify]);
        const qint64 endMs = at(success);
        qInfo("slow stick: %lld bytes; job %lld ms; first progress to first read-back text %lld ms, then to "
              "the success text %lld ms; %lld sectors read back",
            bytes, endMs - startMs, verifyMs - firstProgressMs, endMs - verifyMs, sectors);
        QFile results(qEnvironmentVariable("VM_RESULTS") + QStringLiteral("/slow-stick.txt"));
        QVERIFY(results.open(QIODevice::WriteOnly));
        results.write(
            QStringLiteral("bytes=%1\njob_ms=%2\ncopy_ms=%3\nread_back_ms=%4\nsectors_read_back=%5\n")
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
        QTest::mouseClick(Form->ButtonProcess, Qt::LeftButton);
        WaitForIdle();
        QCOMPARE(Form->StatusText(),
            QStringLiteral("ISO copy process stopped. Drive %1: holds an incomplete copy.").arg(letter));
        CheckGivenBack(serial, letter);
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
        QTest::mouseClick(Form->SpeedButtonRefresh, Qt::LeftButton);
        // A, B and the slow stick were pulled.
        QCOMPARE(Form->ComboBoxUSBDevice->count(), 1);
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
        QCOMPARE(Form->ButtonProcess->text(), QStringLiteral("Process"));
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
        QCOMPARE(Form->ComboBoxUSBDevice->currentIndex(), now);
    }

    void pulledStickEndsTheCopyWithAnError()
    {
        const QString serial = QStringLiteral("SWSTICKC");
        const QChar letter = LetterOf.value(serial);
        const qsizetype mark = Recorder->Mark();
        StartJob(serial, BigIsoVar);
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
        QVERIFY(Boxes.isEmpty());
        QVERIFY2(Form->StatusText().startsWith(
                     QStringLiteral("Error on copying ISO content to drive %1: ").arg(letter)),
            qPrintable(Form->StatusText()));
        QCOMPARE(IndexOf(serial), -1);
        QCOMPARE(Form->ComboBoxUSBDevice->count(), 0);
        QVERIFY(Form->ComboBoxUSBDevice->isEnabled());
    }
};

QTEST_MAIN(TestGuestWindow)
#include "tst_guest_window.moc"
