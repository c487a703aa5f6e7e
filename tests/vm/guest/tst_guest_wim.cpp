#include "tests/MainFormControls.h"
#include "tests/vm/guest/GuestWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

// A Windows installation image whose sources/install.wim is over FAT32's
// largest file, through the real main window on a real USB bus inside the
// test guest. Sticks, by USB serial: SWWIM (big enough for the image) and
// SWKEEP (only refused jobs). Images: VM_WIM_ISO (an LZX WIM over 4 GiB of
// an installation image's shape), VM_SMALLWIM_ISO (a WIM under the limit,
// for the timing per byte) and VM_FAKEWIM_ISO (sources/install.wim over
// 4 GiB that is no WIM). The temporary folder (TMPDIR) is on a disk with room
// for the WIM's temporary copy and parts; the jobs' times go to
// $VM_RESULTS/wim-times.txt.
namespace {

const QString WimIsoVar = QStringLiteral("VM_WIM_ISO");
const QString SmallWimIsoVar = QStringLiteral("VM_SMALLWIM_ISO");
const QString FakeWimIsoVar = QStringLiteral("VM_FAKEWIM_ISO");
const QString WimStick = QStringLiteral("SWWIM");
const QString KeepStick = QStringLiteral("SWKEEP");
// Over TCG the big job takes minutes.
constexpr int WimJobTimeoutMs = 1500000;

qint64 ImageBytes(const QString& isoVar)
{
    return QFileInfo(qEnvironmentVariable(qPrintable(isoVar))).size();
}

// The files and folders in the temporary folder: none once a job has ended.
QStringList TempFiles()
{
    return QDir(QDir::tempPath())
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

class TestGuestWim : public GuestWindowTest {
    Q_OBJECT

    QChar Letter(const QString& serial) const { return LetterOf.value(serial); }

    void WaitForJob()
    {
        QTRY_VERIFY_WITH_TIMEOUT(
            Controls(*Form).ButtonProcess->text() == QStringLiteral("Process"), WimJobTimeoutMs);
        Recorder->Take();
    }

    // A format and copy of the image onto the WIM stick, run to its end,
    // its confirmation telling of the set or not; its times go to the
    // results as "NAME IMAGE_BYTES MS HALF REST READBACK STILL LONGEST".
    void FormatAndCopy(const QString& isoVar, const QString& label, bool set, const char* name)
    {
        const QChar letter = Letter(WimStick);
        const qsizetype mark = Recorder->Mark();
        QElapsedTimer clock;
        clock.start();
        StartJob(WimStick, isoVar, label);
        if (QTest::currentTestFailed())
            return;
        WaitForJob();
        const qint64 ms = clock.elapsed();
        QCOMPARE(Boxes.size(), 1);
        QCOMPARE(Boxes[0].Caption, QStringLiteral("Are you sure?"));
        const QString setText = QStringLiteral(
            "\n\nsources/install.wim will be written as a set of parts (sources/install.swm, "
            "sources/install2.swm, ...), which Windows Setup reads in its place, as FAT32 cannot hold a file "
            "of its size.");
        QVERIFY2(Boxes[0].Text.endsWith(setText) == set, qPrintable(Boxes[0].Text));
        QVERIFY2(Boxes[0].Text.contains(QStringLiteral("set of parts")) == set, qPrintable(Boxes[0].Text));
        Boxes.clear();
        const QStringList texts = Recorder->StatusTexts(mark);
        QVERIFY2(texts.size() > 2, qPrintable(texts.join(QStringLiteral(" | "))));
        CheckCopyTexts(texts.mid(2), letter, CopiedText(letter));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(TempFiles(), QStringList());
        CheckGivenBack(WimStick, letter);
        // The phases, from the texts' times: the copy up to its first text
        // at or past half, the rest of the copy, the read-back and release;
        // and within the rest of the copy the time without a new text for
        // over 3 s.
        // And the longest time without a new text from the copy's first
        // text to the read-back's last, with the text it stood still at.
        const QRegularExpression progress(Progress(letter));
        qint64 half = -1, verifying = -1;
        qsizetype first = -1, last = -1;
        for (qsizetype i = mark; i < Recorder->Samples.size(); ++i) {
            const WindowRecorder::Sample& sample = Recorder->Samples[i];
            const QRegularExpressionMatch match = progress.match(sample.Status);
            if (half < 0 && match.hasMatch() && match.captured(1).toDouble() >= 50.0)
                half = sample.Ms;
            if (first < 0 && sample.Status.startsWith(QStringLiteral("Copying")))
                first = i;
            if (sample.Status.startsWith(QStringLiteral("Verifying"))) {
                if (verifying < 0)
                    verifying = sample.Ms;
                last = i;
            }
        }
        qint64 still = 0, longest = 0;
        QString longestAt;
        for (qsizetype i = mark; i < Recorder->Samples.size(); ++i) {
            const qint64 at = Recorder->Samples[i - 1].Ms, gap = Recorder->Samples[i].Ms - at;
            if (at >= half && Recorder->Samples[i].Ms <= verifying && gap > 3000)
                still += gap;
            if (i > first && i <= last && gap > longest) {
                longest = gap;
                longestAt = Recorder->Samples[i - 1].Status;
            }
        }
        qInfo("%s: longest time without a new text %lld ms, at \"%s\"", name, longest, qPrintable(longestAt));
        const qint64 start = Recorder->Samples[mark - 1].Ms;
        AddTime(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                    .arg(QLatin1String(name))
                    .arg(ImageBytes(isoVar))
                    .arg(ms)
                    .arg(half - start)
                    .arg(verifying - half)
                    .arg(Recorder->Samples.last().Ms - verifying)
                    .arg(still)
                    .arg(longest));
    }

    static void AddTime(const QString& line)
    {
        QFile times(qEnvironmentVariable("VM_RESULTS") + QStringLiteral("/wim-times.txt"));
        QVERIFY(times.open(QIODevice::Append));
        times.write(line.toUtf8() + '\n');
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VM_RESULTS"))
            QSKIP("runs only inside the test guest, which has the USB sticks");
        for (const char* var : {"VM_GUEST_LIB", "VM_WIM_ISO", "VM_SMALLWIM_ISO", "VM_FAKEWIM_ISO"})
            QVERIFY2(QFile::exists(qEnvironmentVariable(var)), var);
        QVERIFY2(QDir(QDir::tempPath()).exists(), qPrintable(QDir::tempPath()));
        QByteArray waited;
        GuestLib({QStringLiteral("vm_wait_sticks"), QStringLiteral("60"), WimStick, KeepStick}, waited);
        if (QTest::currentTestFailed())
            return;
        OpenWindow({});
        for (const QString& serial : {WimStick, KeepStick}) {
            const int index = IndexOf(serial);
            QVERIFY2(index >= 0, qPrintable(serial));
            LetterOf.insert(serial, Form->DriveInfoAt(index)->DriveLetter);
        }
    }

    void cleanupTestCase() { CloseWindow(); }

    // A file named like a WIM but without its header is refused as any
    // other file over 4 GiB - 1 byte, before anything is written.
    void refusesAnOversizedFileThatIsNoWim()
    {
        const QChar letter = Letter(KeepStick);
        StartJob(KeepStick, FakeWimIsoVar, QStringLiteral("NEVER"));
        if (QTest::currentTestFailed())
            return;
        WaitForIdle();
        QCOMPARE(Boxes.size(), 1);
        QCOMPARE(Boxes[0].Caption, QStringLiteral("Cannot Process"));
        QCOMPARE(Boxes[0].Text,
            QStringLiteral("These files are larger than 4 GB - 1 byte, the largest file FAT32 can hold:\n"
                           "    sources/install.wim (4.00 GB)\n\nDrive %1: is unchanged.")
                .arg(letter));
        Boxes.clear();
        QCOMPARE(Form->StatusText(), QString());
    }

    // The timing to compare with: a WIM under the limit, copied as it is.
    void copiesAWimUnderTheLimit()
    {
        FormatAndCopy(SmallWimIsoVar, QStringLiteral("SMALLWIM"), false, "plain");
    }

    // Cancel while the set is being written: the job stops, and the
    // temporary copy is gone.
    void cancelsWhileWritingTheSet()
    {
        const QChar letter = Letter(WimStick);
        const qsizetype mark = Recorder->Mark();
        StartJob(WimStick, WimIsoVar, false, {});
        if (QTest::currentTestFailed())
            return;
        // Past 40 %: the temporary copy (a third of the set) is made, and
        // wimlib writes the first part.
        const QRegularExpression progress(Progress(letter));
        QTRY_VERIFY_WITH_TIMEOUT(progress.match(Form->StatusText()).captured(1).toDouble() > 40.0
                || Controls(*Form).ButtonProcess->text() == QStringLiteral("Process"),
            WimJobTimeoutMs);
        QVERIFY2(Controls(*Form).ButtonProcess->text() == QStringLiteral("Cancel"),
            qPrintable(Recorder->StatusTexts(mark).join(QStringLiteral(" | "))));
        QTest::mouseClick(Controls(*Form).ButtonProcess, Qt::LeftButton);
        WaitForJob();
        QCOMPARE(Form->StatusText(),
            QStringLiteral("ISO copy process stopped. Drive %1: holds an incomplete copy.").arg(letter));
        QVERIFY(Boxes.isEmpty());
        QCOMPARE(TempFiles(), QStringList());
        CheckGivenBack(WimStick, letter);
    }

    // The set and the rest of the tree are checked on the host, from the
    // stick pulled at the outcome.
    void writesTheWimAsASet()
    {
        FormatAndCopy(WimIsoVar, QStringLiteral("WINSETUP"), true, "set");
        if (!QTest::currentTestFailed())
            Pull(WimStick);
    }
};

QTEST_MAIN(TestGuestWim)
#include "tst_guest_wim.moc"
