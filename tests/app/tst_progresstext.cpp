/*
 * Checks ProgressBarLook row by row: look_data fills the table, and Qt Test runs look once for
 * each row with its bytes, milliseconds and locale. The bar's value counts in thousandths, so 250
 * is a quarter. The tooltip is the text plus, once enough time has passed, the speed and the time
 * left.
 */
#include "app/ProgressText.h"

#include <QTest>

// The progress bar's value, text and tooltip over (done, total, elapsed): the
// clock is the table's.
class TestProgressText : public QObject {
    Q_OBJECT

private slots:
    void look_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toolTip");
        // 64-bit, since 4000 * MiB is beyond an int.
        constexpr qint64 MiB = 1 << 20;
        QTest::newRow("no total yet") << "C" << qint64(0) << qint64(0) << qint64(0) << 0 << ""
                                      << "";
        QTest::newRow("start") << "C" << qint64(0) << 100 * MiB << qint64(0) << 0 << "0 bytes of 100.0 MiB"
                               << "0 bytes of 100.0 MiB";
        // At 900 ms no speed is shown yet; the row with 1000 ms below has one.
        QTest::newRow("too early for a speed")
            << "C" << 5 * MiB << 100 * MiB << qint64(900) << 50 << "5.0 MiB of 100.0 MiB"
            << "5.0 MiB of 100.0 MiB";
        // 25 MiB in 1.25 s is 20 MiB/s; the other 75 MiB take 3.75 s, shown as 4.
        QTest::newRow("a quarter at 20 MiB/s")
            << "C" << 25 * MiB << 100 * MiB << qint64(1250) << 250 << "25.0 MiB of 100.0 MiB"
            << "25.0 MiB of 100.0 MiB, 20.0 MiB/s, 4 s left";
        QTest::newRow("minutes left")
            << "C" << 1000 * MiB << 4000 * MiB << qint64(100000) << 250 << "1000.0 MiB of 3.9 GiB"
            << "1000.0 MiB of 3.9 GiB, 10.0 MiB/s, 5 min 0 s left";
        // 7999 MiB at 10 s each are 79990 s: 22 h 13 min, with the last 10 s dropped. One part in
        // 8000 is below a thousandth, so the value stays 0.
        QTest::newRow("hours left") << "C" << MiB << 8000 * MiB << qint64(10000) << 0 << "1.0 MiB of 7.8 GiB"
                                    << "1.0 MiB of 7.8 GiB, 102.4 KiB/s, 22 h 13 min left";
        QTest::newRow("part of a second rounds up")
            << "C" << 10 * MiB << 21 * MiB << qint64(1000) << 476 << "10.0 MiB of 21.0 MiB"
            << "10.0 MiB of 21.0 MiB, 10.0 MiB/s, 2 s left";
        QTest::newRow("done") << "C" << 100 * MiB << 100 * MiB << qint64(5000) << 1000
                              << "100.0 MiB of 100.0 MiB"
                              << "100.0 MiB of 100.0 MiB, 20.0 MiB/s";
        // Done is cut to the total before the speed is worked out: 100 MiB in 5 s gives 20 MiB/s,
        // where 120 would give 24.
        QTest::newRow("more than the total")
            << "C" << 120 * MiB << 100 * MiB << qint64(5000) << 1000 << "100.0 MiB of 100.0 MiB"
            << "100.0 MiB of 100.0 MiB, 20.0 MiB/s";
        // The decimal point becomes a comma while the words stay English.
        QTest::newRow("German numbers")
            << "de_DE" << 1536 * MiB << 4096 * MiB << qint64(60000) << 375 << "1,5 GiB of 4,0 GiB"
            << "1,5 GiB of 4,0 GiB, 25,6 MiB/s, 1 min 40 s left";
    }
    void look()
    {
        QFETCH(QString, locale);
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(qint64, elapsedMs);
        QFETCH(int, value);
        QFETCH(QString, text);
        QFETCH(QString, toolTip);
        const TProgressBarLook look = ProgressBarLook(done, total, elapsedMs, QLocale(locale));
        QCOMPARE(look.Value, value);
        QCOMPARE(look.Text, text);
        QCOMPARE(look.ToolTip, toolTip);
    }
};

QTEST_GUILESS_MAIN(TestProgressText)
#include "tst_progresstext.moc"
