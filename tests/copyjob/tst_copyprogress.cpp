/*
 * Checks how the amounts of a copy become percentages, when a percentage is worth a new text, and
 * how the steps of a job share one count. throttle() feeds a row of totals and amounts, with their
 * ticks, through one TCopyProgressState and compares what NextProgressText gives for each.
 * format() turns such a result into digits with the given decimal point. steps() records what a
 * TProgress tells its callback while two steps follow each other and a cancel comes between.
 */
#include "copy/CopyProgress.h"
#include "copy/Progress.h"

#include <QStringList>
#include <QTest>
#include <atomic>

namespace {

// One call of NextProgressText and its expected result. With total set, value is a new total,
// otherwise the amount done. tick counts milliseconds and shown counts ten-thousandths of a
// percent, so 1000000 is 100 %.
struct Report {
    bool total;
    qint64 value;
    quint32 tick;
    qint64 shown; // -1: the text stays as it is
};

} // namespace

Q_DECLARE_METATYPE(QList<Report>)

class TestCopyProgress : public QObject {
    Q_OBJECT

private slots:
    void throttle_data()
    {
        QTest::addColumn<QList<Report>>("reports");
        // Totals of 10000 make one unit of value one hundredth of a percent.
        QTest::newRow("first report shown") << QList<Report> {{true, 10000, 5000, -1}, {false, 1, 5001, 100}};
        // A zero total leaves nothing to divide by, so no amount in the row yields a text, not
        // even 0 of 0.
        QTest::newRow("total of zero shows nothing")
            << QList<Report> {{true, 0, 5000, -1}, {false, 10, 6000, -1}, {false, 0, 7000, -1}};
        QTest::newRow("same percentage 600 ms later not shown")
            << QList<Report> {{true, 10000, 1000, -1}, {false, 50, 2000, 5000}, {false, 50, 2600, -1}};
        QTest::newRow("100 % shown 10 ms after the last text") << QList<Report> {
            {true, 10000, 1000, -1}, {false, 9000, 2000, 900000}, {false, 10000, 2010, 1000000}};
        QTest::newRow("skipped value becomes the last one") << QList<Report> {{true, 10000, 1000, -1},
            {false, 10, 2000, 1000}, {false, 20, 2300, -1}, // changed, but within 500 ms
            {false, 20, 3000, -1}, // same as the skipped one
            {false, 30, 3001, 3000}};
        QTest::newRow("exactly 500 ms is still too soon") << QList<Report> {
            {true, 10000, 0, -1}, {false, 10, 1000, 1000}, {false, 20, 1500, -1}, {false, 30, 1501, 3000}};
        // Taken as unsigned 32-bit differences, 0xFFFFFF00 to 0x80 is 384 ms, too soon, and to
        // 0x300 is 1024 ms, long enough. Comparing the ticks directly would take the later one for
        // the earlier.
        QTest::newRow("tick count wraps around") << QList<Report> {{true, 10000, 0, -1},
            {false, 10, 0xFFFFFF00u, 1000}, {false, 20, 0x00000080u, -1}, {false, 30, 0x00000300u, 3000}};
        // The second 10 comes 200 ms after the last text and with the same percentage; it shows
        // only because the new total clears both limits.
        QTest::newRow("a new total resets the last percentage") << QList<Report> {
            {true, 10000, 0, -1}, {false, 10, 1000, 1000}, {true, 10000, 1100, -1}, {false, 10, 1200, 1000}};
        // 1 of 2000000 is half a unit and goes down to 0, 3 is one and a half and goes up to 2.
        // The 0 is a text to show, unlike -1.
        QTest::newRow("ties round to even")
            << QList<Report> {{true, 2000000, 0, -1}, {false, 1, 1000, 0}, {false, 3, 2000, 2}};
        QTest::newRow("sizes over 4 GiB")
            << QList<Report> {{true, 8LL << 30, 0, -1}, {false, 3LL << 30, 1000, 375000}};
    }
    void throttle()
    {
        QFETCH(QList<Report>, reports);
        // One state serves the whole row, as each result depends on the reports before it.
        TCopyProgressState state;
        for (qsizetype i = 0; i < reports.size(); ++i) {
            const Report& r = reports[i];
            const std::optional<qint64> shown = NextProgressText(state, r.total, r.value, r.tick);
            QVERIFY2(shown.value_or(-1) == r.shown,
                qPrintable(QStringLiteral("report %1: got %2").arg(i).arg(shown.value_or(-1))));
        }
    }

    void format_data()
    {
        QTest::addColumn<qint64>("progress");
        QTest::addColumn<QString>("point");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "."
                              << "0.00";
        QTest::newRow("hundred") << qint64(1000000) << "."
                                 << "100.00";
        QTest::newRow("comma") << qint64(123456) << ","
                               << "12,35";
        QTest::newRow("round down") << qint64(123449) << "."
                                    << "12.34";
        QTest::newRow("small") << qint64(51) << "."
                               << "0.01";
    }
    void format()
    {
        QFETCH(qint64, progress);
        QFETCH(QString, point);
        QFETCH(QString, text);
        QCOMPARE(FormatProgress(progress, point.at(0)), text);
    }

    // One progress for a job of several steps, as the copy makes it: the
    // job's total once, each step's amounts after those before it, a step's
    // own total telling only where it starts; one cancel for all.
    void steps()
    {
        std::atomic<bool> cancelled {false};
        QStringList told; // "done/total"
        TProgress job(
            [&](qint64 Done, qint64 Total) { told << QStringLiteral("%1/%2").arg(Done).arg(Total); },
            cancelled);
        job.SetTotal(100);
        {
            TProgress files = job.Step(0);
            files.SetTotal(40);
            files.SetDone(25);
            files.SetDone(40);
            QCOMPARE(files.Total(), 40);
        }
        // Starts where the first step ended, so its own total is told as 40/100 and its 30 done as
        // 70/100.
        TProgress set = job.Step(40);
        set.SetTotal(60);
        set.SetDone(30);
        QVERIFY(!set.Cancelled());
        cancelled = true;
        QVERIFY(set.Cancelled() && job.Cancelled());
        // A set cancel flag does not silence the amounts: this one is still told, as the last
        // 100/100 below.
        set.SetDone(60);
        QCOMPARE(told, (QStringList {"0/100", "0/100", "25/100", "40/100", "40/100", "70/100", "100/100"}));
        QCOMPARE(job.Total(), 100);
        QCOMPARE(job.Done(), 100);

        // A new phase: nothing done of its total.
        job.SetTotal(50);
        QCOMPARE(told.last(), QStringLiteral("0/50"));
        QCOMPARE(job.Done(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCopyProgress)
#include "tst_copyprogress.moc"
