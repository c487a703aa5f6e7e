/*
 * Checks what a progress bar shows at a given moment and which of its texts it picks for a given
 * width. ProgressBarLook turns a phase name, two byte counts, a time and a locale into a value in
 * thousandths, a tooltip and a list of texts that get shorter. FittingText then walks that list
 * with a test supplied by the caller. The elapsed time is a plain argument, so no row has to wait.
 */
#include "job/ProgressText.h"

#include <QTest>

// The progress bar's value, texts and tooltip over (done, total, elapsed),
// the clock being the table's, and the text the bar picks for its width.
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
        QTest::addColumn<QString>("toolTip");
        // Has to be 64 bits wide: 4000 * MiB is 4194304000, too much for a 32-bit int.
        constexpr qint64 MiB = 1 << 20;
        // A total of 0 must not be divided by: the value stays 0 and the texts are empty.
        QTest::newRow("no total yet") << "C" << qint64(0) << qint64(0) << qint64(0) << 0 << "";
        QTest::newRow("start") << "C" << qint64(0) << 100 * MiB << qint64(0) << 0
                               << "Copying 0.0 MB of 100.0 MB";
        // The value is 5 / 100 of 1000, thus 50. At 900 ms neither speed nor time left is shown
        // yet; rows from 1000 ms on have a speed.
        QTest::newRow("too early for a speed")
            << "C" << 5 * MiB << 100 * MiB << qint64(900) << 50 << "Copying 5.0 MB of 100.0 MB";
        // 25 MB in 1.25 s make 20 MB/s; the remaining 75 MB take 3.75 s, rounded up to 4.
        QTest::newRow("a quarter at 20 MB/s") << "C" << 25 * MiB << 100 * MiB << qint64(1250) << 250
                                              << "Copying 25.0 MB of 100.0 MB · 20.0 MB/s · 4 s left";
        // The amount stays in the total's unit all the way.
        QTest::newRow("minutes left") << "C" << 1000 * MiB << 4000 * MiB << qint64(100000) << 250
                                      << "Copying 0.98 GB of 3.91 GB · 10.0 MB/s · 5 min 0 s left";
        // 1 MB in 10 s is 102.4 KB/s, leaving 79990 s, or 22 h 13 min 10 s; the seconds are
        // dropped once hours are shown. The value, 0.125 of a thousandth, becomes 0.
        QTest::newRow("hours left") << "C" << MiB << 8000 * MiB << qint64(10000) << 0
                                    << "Copying 0.00 GB of 7.81 GB · 102.4 KB/s · 22 h 13 min left";
        QTest::newRow("part of a second rounds up") << "C" << 10 * MiB << 21 * MiB << qint64(1000) << 476
                                                    << "Copying 10.0 MB of 21.0 MB · 10.0 MB/s · 2 s left";
        QTest::newRow("small image") << "C" << qint64(300) << qint64(900) << qint64(2000) << 333
                                     << "Copying 300 bytes of 900 bytes · 150 bytes/s · 4 s left";
        // With nothing left to do, the time left is dropped and the speed stays.
        QTest::newRow("done") << "C" << 100 * MiB << 100 * MiB << qint64(5000) << 1000
                              << "Copying 100.0 MB of 100.0 MB · 20.0 MB/s";
        // The amount done is capped at the total before the speed is worked out: 100 MB in 5 s
        // give 20.0 MB/s, where 120 MB would give 24.0.
        QTest::newRow("more than the total") << "C" << 120 * MiB << 100 * MiB << qint64(5000) << 1000
                                             << "Copying 100.0 MB of 100.0 MB · 20.0 MB/s";
        QTest::newRow("German numbers") << "de_DE" << 1536 * MiB << 4096 * MiB << qint64(60000) << 375
                                        << "Copying 1,50 GB of 4,00 GB · 25,6 MB/s · 1 min 40 s left";
    }
    void look()
    {
        QFETCH(QString, locale);
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(qint64, elapsedMs);
        QFETCH(int, value);
        QFETCH(QString, toolTip);
        const TProgressBarLook look
            = ProgressBarLook(QStringLiteral("Copying"), done, total, elapsedMs, QLocale(locale));
        QCOMPARE(look.Value, value);
        QCOMPARE(look.ToolTip, toolTip);
        // The bar's longest text is the whole one.
        QCOMPARE(look.Texts.value(0), toolTip);
    }

    // The bar drops the phase's name, then the speed, then the time left,
    // before it elides the amount.
    void fitting_data()
    {
        QTest::addColumn<int>("width"); // in characters
        QTest::addColumn<QString>("shown");
        // The full text has 52 characters. Without the phase it has 42, without the speed 30, and
        // the amount alone 19; each width below lies between two of these.
        QTest::newRow("wide") << 60 << "Verifying 25.0 MB of 100.0 MB · 20.0 MB/s · 4 s left";
        QTest::newRow("no room for the phase") << 50 << "25.0 MB of 100.0 MB · 20.0 MB/s · 4 s left";
        QTest::newRow("no room for the speed") << 35 << "25.0 MB of 100.0 MB · 4 s left";
        QTest::newRow("the amount alone") << 25 << "25.0 MB of 100.0 MB";
        QTest::newRow("not even that, left to elide") << 5 << "25.0 MB of 100.0 MB";
    }
    void fitting()
    {
        QFETCH(int, width);
        QFETCH(QString, shown);
        constexpr qint64 MiB = 1 << 20;
        const TProgressBarLook look
            = ProgressBarLook(QStringLiteral("Verifying"), 25 * MiB, 100 * MiB, 1250, QLocale::c());
        // The caller decides what fits; here a count of characters stands in for measuring a font.
        // When no text passes, the last and shortest one comes back instead of an empty one.
        QCOMPARE(FittingText(look.Texts, [&](const QString& text) { return text.size() <= width; }), shown);
    }
};

QTEST_GUILESS_MAIN(TestProgressText)
#include "tst_progresstext.moc"
