#include "job/FormatStep.h"
#include "tests/vm/guest/GuestWindow.h"

// Counterfeit and failing sticks through the window, in the test guest (see
// scenarios/capacity.sh): SWWRAPS, SWDROPS and SWFAILS report 4 GiB and hold
// 1 GiB; past it their writes wrap onto the start, vanish, or their reads
// fail. SWHONEST holds what it reports. Each gets a format and a copy of the
// small image: the three are refused with the size found before anything is
// made or copied, the honest one is copied and verified.
class TestGuestCapacity : public GuestWindowTest {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VM_RESULTS"))
            QSKIP("runs only inside the test guest, which has the sticks");
        QVERIFY2(QFileInfo::exists(qEnvironmentVariable("VM_SMALL_ISO")), "VM_SMALL_ISO");
        OpenWindow({});
    }

    void cleanupTestCase() { CloseWindow(); }

    void formatAndCopy_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("counterfeit");
        QTest::newRow("writes wrap") << QStringLiteral("SWWRAPS") << true;
        QTest::newRow("writes vanish") << QStringLiteral("SWDROPS") << true;
        QTest::newRow("reads fail") << QStringLiteral("SWFAILS") << true;
        QTest::newRow("honest") << QStringLiteral("SWHONEST") << false;
    }
    void formatAndCopy()
    {
        QFETCH(QString, serial);
        QFETCH(bool, counterfeit);
        const int index = IndexOf(serial);
        QVERIFY2(index >= 0, qPrintable(serial));
        const QChar letter = Form->DriveInfoAt(index)->DriveLetter;
        const qsizetype mark = Recorder->Mark();
        QElapsedTimer clock;
        clock.start();
        StartJob(serial, QStringLiteral("VM_SMALL_ISO"), QStringLiteral("CAPACITY"));
        if (QTest::currentTestFailed())
            return;
        WaitForIdle();
        qInfo("%s: the job took %lld ms", qPrintable(serial), clock.elapsed());
        const QStringList texts = Recorder->StatusTexts(mark);
        const QString all = texts.join(QStringLiteral(" | "));
        QVERIFY2(texts.value(0) == QStringLiteral("Formatting drive %1:...").arg(letter), qPrintable(all));
        if (counterfeit) {
            QCOMPARE(texts,
                (QStringList {texts.first(),
                    QStringLiteral(
                        "Drive %1: reports 4.0 GB but holds only 1.0 GB: it is counterfeit or failing. "
                        "Nothing was copied.")
                        .arg(letter)}));
            return;
        }
        QVERIFY2(texts.value(1) == QStringLiteral("Drive %1: successfully formatted.").arg(letter),
            qPrintable(all));
        CheckCopyTexts(texts.mid(2), letter, CopiedText(letter));
    }

    // One script for two sticks, as a job of several sticks runs it: the
    // counterfeit one's finding ends its block only, the honest one's block
    // (which changes nothing) runs after it, and the exit status is the
    // finding's. Each stick's outcome is read from its own block.
    void severalSticksInOneScript()
    {
        StickFacts wraps;
        StickFacts honest;
        Facts(QStringLiteral("SWWRAPS"), wraps);
        Facts(QStringLiteral("SWHONEST"), honest);
        QVERIFY(wraps.DiskSeq != 0 && honest.DiskSeq != 0);
        const QStringList lines {QStringLiteral("SELECT DISK %1").arg(wraps.DiskSeq),
            QStringLiteral("CHECK CAPACITY"), QStringLiteral("SELECT DISK %1").arg(honest.DiskSeq),
            QStringLiteral("SELECT PARTITION 1"), QStringLiteral("EXIT")};
        const QByteArray phrase = "is now the selected partition";
        const ConsoleRun run = RunPartitionScript(lines, phrase, {});
        const QList<ConsoleRun> blocks
            = SplitFormatRun(run, {{wraps.DiskSeq, u'X'}, {honest.DiskSeq, u'Y'}}, phrase);
        QVERIFY2(run.ExitCode == 3, run.Lines.constData());
        QVERIFY2(!blocks[0].Succeeded && blocks[1].Succeeded, run.Lines.constData());
        QCOMPARE(CapacityFindingText(u'X', blocks[0].Message.toLocal8Bit(), QLocale::c()),
            QStringLiteral("Drive X: reports 4.0 GB but holds only 1.0 GB: it is counterfeit or failing. "
                           "Nothing was copied."));
        QCOMPARE(blocks[1].Message, QStringLiteral("Leaving DiskPart..."));
    }
};

QTEST_MAIN(TestGuestCapacity)
#include "tst_guest_capacity.moc"
