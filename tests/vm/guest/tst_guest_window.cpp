#include "tests/vm/guest/GuestWindow.h"

#include <QFile>

// The whole job on a real USB bus, inside the test guest: the real main
// window over the real system, driven through its controls. The sticks, by
// USB serial: SWSTICKA (an old GPT with one FAT32 partition), SWSTICKB and
// SWSLOW (an MBR with one FAT32 partition; SWSLOW's writes are throttled)
// and SWSTICKC, plugged in during the run. A virtio disk with a FAT32 volume
// is never listed. VM_SMALL_ISO and VM_BIG_ISO are the images; the slow stick's timings go to
// $VM_RESULTS/slow-stick.txt.
namespace {

const QString SmallIsoVar = QStringLiteral("VM_SMALL_ISO");
const QString BigIsoVar = QStringLiteral("VM_BIG_ISO");

} // namespace

class TestGuestWindow : public GuestWindowTest {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VM_RESULTS"))
            QSKIP("runs only inside the test guest, which has the USB sticks");
        for (const char* var : {"VM_GUEST_LIB", "VM_SMALL_ISO", "VM_BIG_ISO"})
            QVERIFY2(QFile::exists(qEnvironmentVariable(var)), var);
        OpenWindow();
    }

    void cleanupTestCase()
    {
        CloseWindow();
        // The guest powers off without unmounting; the host's checks want
        // the sticks' file systems closed.
        QProcess::execute(
            QStringLiteral("umount"), {QStringLiteral("-a"), QStringLiteral("-t"), QStringLiteral("vfat")});
    }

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

        const QString stopped = QStringLiteral("ISO copy process stopped.");
        QCOMPARE(Form->StatusText(), stopped);
        // Disabled and "Cancel" from the click until the worker's last text.
        const qsizetype end = Recorder->Find(click, stopped);
        QVERIFY(end >= click);
        for (qsizetype i = click; i < end; ++i) {
            QCOMPARE(Recorder->Samples[i].Caption, QStringLiteral("Cancel"));
            QVERIFY(!Recorder->Samples[i].Enabled);
        }
        QVERIFY(Boxes.isEmpty());
        QCOMPARE(Form->DriveInfoAt(Form->ComboBoxUSBDevice->currentIndex())->SerialNumber,
            QStringLiteral("SWSTICKA"));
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
        QCOMPARE(Form->ComboBoxUSBDevice->currentIndex(), IndexOf(serial));
        QCOMPARE(Form->DriveInfoAt(IndexOf(serial))->DriveLabel, label);
        CheckEntry(serial, letter);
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
        QCOMPARE(Form->ComboBoxUSBDevice->currentIndex(), IndexOf(serial));
    }

    // The big image onto the write-throttled stick: the time from the last
    // progress text to the success text is what the user waits at "100 %".
    void slowStickTakesItsTime()
    {
        const QString serial = QStringLiteral("SWSLOW");
        const QChar letter = LetterOf.value(serial);
        const qsizetype mark = Recorder->Mark();
        StartJob(serial, BigIsoVar);
        if (QTest::currentTestFailed())
            return;
        WaitForIdle();
        const QStringList texts = Recorder->StatusTexts(mark);
        const QString success = QStringLiteral("ISO content successfully copied to drive %1:").arg(letter);
        CheckCopyTexts(texts, letter, success);

        const qsizetype start = Recorder->Find(mark, texts.first());
        const qsizetype last = Recorder->Find(mark, texts[texts.size() - 2]);
        const qsizetype end = Recorder->Find(mark, success);
        const qint64 copyMs = Recorder->Samples[end].Ms - Recorder->Samples[start].Ms;
        const qint64 gapMs = Recorder->Samples[end].Ms - Recorder->Samples[last].Ms;
        qInfo("slow stick: whole copy %lld ms, from the last progress text to the success text %lld ms",
            copyMs, gapMs);
        QFile results(qEnvironmentVariable("VM_RESULTS") + QStringLiteral("/slow-stick.txt"));
        QVERIFY(results.open(QIODevice::WriteOnly));
        results.write(
            QStringLiteral("copy_ms=%1\nlast_progress_to_success_ms=%2\n").arg(copyMs).arg(gapMs).toUtf8());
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
        QCOMPARE(Form->ComboBoxUSBDevice->count(), 4);
        const int index = IndexOf(serial);
        QVERIFY(index >= 0);
        const QChar letter = Form->DriveInfoAt(index)->DriveLetter;
        QVERIFY(!LetterOf.values().contains(letter));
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
        QCOMPARE(Form->StatusText(), QStringLiteral("Error on copying ISO content to drive %1:").arg(letter));
        QCOMPARE(IndexOf(serial), -1);
        QCOMPARE(Form->ComboBoxUSBDevice->count(), 3);
        QVERIFY(Form->ComboBoxUSBDevice->isEnabled());
    }
};

QTEST_MAIN(TestGuestWindow)
#include "tst_guest_window.moc"
