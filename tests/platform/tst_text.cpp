/*
 * Checks trimming and case changes that act on ASCII alone, whatever the locale or Unicode rules
 * say. Trimming and lowering are run on a QString and on its bytes, and both forms must agree for
 * each row.
 */
#include "platform/Text.h"

#include <QTest>

class TestText : public QObject {
    Q_OBJECT

private slots:
    void trim_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blanks") << QStringLiteral("  E:\\a b.iso \t") << QStringLiteral("E:\\a b.iso");
        QTest::newRow("control codes") << QStringLiteral("\x01\r\nLABEL\x1f") << QStringLiteral("LABEL");
        QTest::newRow("only blanks") << QStringLiteral(" \t ") << QString();
        // Code 33 is the first one above the blank, so it marks the edge of what is trimmed.
        QTest::newRow("code 33 kept") << QStringLiteral("!x!") << QStringLiteral("!x!");
        // QString::trimmed() would remove these, as Unicode counts U+00A0 as a space.
        QTest::newRow("no-break space kept")
            << QStringLiteral("\u00a0x\u00a0") << QStringLiteral("\u00a0x\u00a0");
        QTest::newRow("inner blanks kept") << QStringLiteral(" a  b ") << QStringLiteral("a  b");
    }
    void trim()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(platform::Trim(input), expected);
        // Latin-1 keeps U+00A0 as one byte, so each row's characters survive the conversion.
        QCOMPARE(platform::Trim(input.toLatin1()), expected.toLatin1());
    }

    void casing_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("upper");
        QTest::addColumn<QString>("lower");
        QTest::newRow("ascii") << QStringLiteral("Mrvn_x64.Iso") << QStringLiteral("MRVN_X64.ISO")
                               << QStringLiteral("mrvn_x64.iso");
        QTest::newRow("accented untouched")
            << QStringLiteral("\u00e9t\u00c9") << QStringLiteral("\u00e9T\u00c9")
            << QStringLiteral("\u00e9t\u00c9");
        // Full Unicode upper-casing would give STRASSE, one character longer.
        QTest::newRow("sharp s untouched") << QStringLiteral("stra\u00dfe") << QStringLiteral("STRA\u00dfE")
                                           << QStringLiteral("stra\u00dfe");
    }
    void casing()
    {
        QFETCH(QString, input);
        QFETCH(QString, upper);
        QFETCH(QString, lower);
        QCOMPARE(platform::UpperCase(input), upper);
        QCOMPARE(platform::LowerCase(input), lower);
        // In UTF-8 an accented letter is two bytes above 127, and both must pass through
        // unchanged.
        QCOMPARE(platform::LowerCase(input.toUtf8()), lower.toUtf8());
    }
};

QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
