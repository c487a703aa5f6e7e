/*
 * Checks the two steps that turn free text into a FAT volume label. FatLabelCharacters converts to
 * upper case, spells letters in ASCII where it can and drops the rest; FatLabel also trims blanks
 * and cuts to 11 characters. Each row gives both results, so a failure shows which step went
 * wrong. The order of filtering, trimming and cutting matters, and several rows exist to pin it
 * down.
 */
#include "platform/FatLabel.h"

#include <QTest>

// The label rule, for every kind of character a user may paste or type.
class TestFatLabel : public QObject {
    Q_OBJECT

private slots:
    void rule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("characters"); // FatLabelCharacters: neither trimmed nor cut
        QTest::addColumn<QString>("label"); // FatLabel
        QTest::newRow("pasted accented words")
            << QStringLiteral("\u00dcn\u00efc\u00f8d\u00e9 \u0141abel") << QStringLiteral("UNICODE LABEL")
            << QStringLiteral("UNICODE LAB");
        QTest::newRow("lower case upper-cased")
            << QStringLiteral("my stick") << QStringLiteral("MY STICK") << QStringLiteral("MY STICK");
        QTest::newRow("derived label kept") << QStringLiteral("MRVN PE X64") << QStringLiteral("MRVN PE X64")
                                            << QStringLiteral("MRVN PE X64");
        // All 15 signs survive the filter; the cut to 11 then ends at the caret.
        QTest::newRow("punctuation the script carries")
            << QStringLiteral("!#$%&'()-@^_{}~") << QStringLiteral("!#$%&'()-@^_{}~")
            << QStringLiteral("!#$%&'()-@^");
        QTest::newRow("FAT-illegal dropped")
            << QStringLiteral("a*?.,;:/\\|+=<>[]b") << QStringLiteral("AB") << QStringLiteral("AB");
        QTest::newRow("quotes, line breaks, backtick dropped")
            << QStringLiteral("a\"b\r\nc\td`e\x01\x7f") << QStringLiteral("ABCDE") << QStringLiteral("ABCDE");
        QTest::newRow("accents split off")
            << QStringLiteral("\u00e9\u00e8\u00ea\u00eb\u00e0\u00e7\u00f1\u00c5\u0160")
            << QStringLiteral("EEEEACNAS") << QStringLiteral("EEEEACNAS");
        QTest::newRow("combining accent")
            << QStringLiteral("e\u0301te\u0308") << QStringLiteral("ETE") << QStringLiteral("ETE");
        // These letters have no Unicode decomposition, so splitting off accents would not reach
        // them and they need spellings of their own.
        QTest::newRow("letters without decomposition")
            << QStringLiteral(
                   "\u0141\u0142\u00d8\u00f8\u0110\u0111\u00d0\u00f0\u0126\u0127\u0131\u0166\u0167")
            << QStringLiteral("LLOODDDDHHITT") << QStringLiteral("LLOODDDDHHI");
        // Six letters become 12 characters, so the cut falls inside the last TH and keeps its T.
        QTest::newRow("two-letter spellings")
            << QStringLiteral("\u00c6\u00e6\u0152\u0153\u00de\u00fe") << QStringLiteral("AEAEOEOETHTH")
            << QStringLiteral("AEAEOEOETHT");
        QTest::newRow("sharp s doubled, cut after")
            << QStringLiteral("stra\u00dfe \u1e9e\u00df\u00df") << QStringLiteral("STRASSE SSSSSS")
            << QStringLiteral("STRASSE SSS");
        // Full-width letters, the fi ligature, the no-break space and the trade mark sign have
        // ASCII equivalents. The ohm sign turns into a Greek omega, which has none, and is
        // dropped.
        QTest::newRow("compatibility forms") << QStringLiteral("\uff21\uff22\ufb01\u00a0\u2126\u2122")
                                             << QStringLiteral("ABFI TM") << QStringLiteral("ABFI TM");
        QTest::newRow("no ASCII spelling dropped")
            << QStringLiteral("\u0416\u03a9\u4e2d\U0001F600x\u00d7\u00b5\u00a9") << QStringLiteral("X")
            << QStringLiteral("X");
        // Cutting first would spend three of the 11 places on blanks and leave only ABCDEFGH.
        QTest::newRow("trimmed before the cut")
            << QStringLiteral("   abcdefghijk") << QStringLiteral("   ABCDEFGHIJK")
            << QStringLiteral("ABCDEFGHIJK");
        // The eleventh character is the blank, so the cut leaves one at the end and a second trim
        // is needed.
        QTest::newRow("trimmed after the cut")
            << QStringLiteral("abcdefghij klm") << QStringLiteral("ABCDEFGHIJ KLM")
            << QStringLiteral("ABCDEFGHIJ");
        // Dropped quotes take up no places: 12 letters remain and the cut removes only the L.
        QTest::newRow("filtered before the cut")
            << QStringLiteral("\"\"abcdefghijk\"l") << QStringLiteral("ABCDEFGHIJKL")
            << QStringLiteral("ABCDEFGHIJK");
        // Dropping the quote brings a blank to the front, which only FatLabel trims. The line
        // break goes without leaving a blank, so the X joins the word before it.
        QTest::newRow("quote dropped, blank kept inside")
            << QStringLiteral("\" & reboot\r\nX") << QStringLiteral(" & REBOOTX")
            << QStringLiteral("& REBOOTX");
        // The tab is dropped rather than turned into a blank, so two blanks remain, and trimming
        // them leaves an empty label.
        QTest::newRow("blanks only") << QStringLiteral(" \t ") << QStringLiteral("  ") << QString();
        QTest::newRow("nothing kept") << QStringLiteral("\u0416\"") << QString() << QString();
    }
    void rule()
    {
        QFETCH(QString, text);
        QFETCH(QString, characters);
        QFETCH(QString, label);
        QCOMPARE(platform::FatLabelCharacters(text), characters);
        QCOMPARE(platform::FatLabel(text), label);
        // The label is its own label: the partitioning command takes it as it is.
        QCOMPARE(platform::FatLabel(label), label);
    }
};

QTEST_GUILESS_MAIN(TestFatLabel)
#include "tst_fatlabel.moc"
