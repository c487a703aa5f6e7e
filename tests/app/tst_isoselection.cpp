/*
 * Checks the rules that choose an ISO image and a drive label, called as plain functions without a
 * window. The image side covers the search of a folder at startup and the paths a user drops; the
 * label side covers the label derived from an image's path, the keys the label field accepts and
 * the text it keeps. The startup searches work on real files in temporary folders, while the other
 * tests pass in names, strings or codes. Where a function may give no result, the test compares it
 * as an empty string, so an empty expected value means that nothing was taken or derived.
 */
#include "app/IsoSelection.h"
#include "platform/FatLabel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Makes each named entry in `folder`: names ending in "/" become folders.
static void MakeEntries(const QString& folder, const QStringList& names)
{
    for (const QString& name : names) {
        if (name.endsWith(u'/')) {
            // The ending slash only marks a folder: "MRVN_PE.ISO/" makes the folder "MRVN_PE.ISO".
            QVERIFY(QDir(folder).mkdir(name.chopped(1)));
            continue;
        }
        // The file stays empty, since the search goes by name and not by content.
        QFile file(folder + u'/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
}

class TestIsoSelection : public QObject {
    Q_OBJECT

private slots:
    void startupSearch_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("expected");
        // In each row at most one entry fits the pattern that decides, so the result does not
        // depend on the order in which the system lists the folder.
        QTest::newRow("family image before others")
            << QStringList {"other.iso", "MRVN_PE_x64.ISO", "mrvn.iso"} << QStringLiteral("MRVN_PE_x64.ISO");
        QTest::newRow("second pattern, case ignored")
            << QStringList {"a.iso", "mrvn_usb.iso"} << QStringLiteral("mrvn_usb.iso");
        QTest::newRow("any iso") << QStringList {"readme.txt", "ubuntu.iso"} << QStringLiteral("ubuntu.iso");
        QTest::newRow("folder matches like a file")
            << QStringList {"a.iso", "MRVN_PE.ISO/"} << QStringLiteral("MRVN_PE.ISO");
        QTest::newRow("hidden entry counts") << QStringList {".hidden.iso"} << QStringLiteral(".hidden.iso");
        // Near misses: the extension has to end the name, and "iso" without a dot is not an
        // extension.
        QTest::newRow("no iso") << QStringList {"x.iso.zip", "iso", "a.isox"} << QString();
        QTest::newRow("empty folder") << QStringList {} << QString();
    }
    void startupSearch()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, expected);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        MakeEntries(folder.path(), entries);
        // A failed QVERIFY in MakeEntries returns from that helper only, so the test has to stop
        // here itself before it searches a half-filled folder.
        if (QTest::currentTestFailed())
            return;
        const QString found = FindStartupIso(folder.path());
        QCOMPARE(found, expected.isEmpty() ? QString() : folder.path() + u'/' + expected);
    }

    void firstListedEntryWins()
    {
        // Within one pattern the listing's own order decides, never a sort.
        QCOMPARE(MatchStartupIso({"zeta.iso", "alpha.iso"}), QStringLiteral("zeta.iso"));
        // The pattern's rank comes before the listing's order: MRVN_b.iso stands first but fits
        // only a later pattern. Between the two MRVN_PE names the listing decides.
        QCOMPARE(MatchStartupIso({"MRVN_b.iso", "MRVN_PE_a.iso", "MRVN_PE_b.iso"}),
            QStringLiteral("MRVN_PE_a.iso"));
    }

    void startupSearchIgnoresCurrentDirectory()
    {
        QTemporaryDir program;
        QTemporaryDir elsewhere;
        MakeEntries(elsewhere.path(), {"MRVN_PE.iso"});
        const QString previous = QDir::currentPath();
        QDir::setCurrent(elsewhere.path());
        const QString found = FindStartupIso(program.path());
        // Put back before the comparison, because a failing QCOMPARE returns at once and would
        // leave later tests running in a deleted folder.
        QDir::setCurrent(previous);
        QCOMPARE(found, QString());
    }

    void droppedPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("taken");
        QTest::newRow("lower") << QStringLiteral("/home/u/a.iso") << QStringLiteral("/home/u/a.iso");
        QTest::newRow("upper") << QStringLiteral("/home/u/b.ISO") << QStringLiteral("/home/u/b.ISO");
        QTest::newRow("trimmed") << QStringLiteral(" /m/c.Iso\n") << QStringLiteral("/m/c.Iso");
        QTest::newRow("iso then zip") << QStringLiteral("/m/x.iso.zip") << QString();
        QTest::newRow("text file") << QStringLiteral("/m/a.txt") << QString();
        // Only the last part of the path counts, so a folder named like an image does not make its
        // content one.
        QTest::newRow("dot in folder only") << QStringLiteral("/m/disk.iso/image") << QString();
        QTest::newRow("no extension") << QStringLiteral("/m/iso") << QString();
        QTest::newRow("bare extension") << QStringLiteral("/m/.iso") << QStringLiteral("/m/.iso");
    }
    void droppedPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, taken);
        QCOMPARE(DroppedIsoPath(path).value_or(QString()), taken);
    }

    void deriveLabel_data()
    {
        QTest::addColumn<QString>("iso");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("derived"); // empty: the label field stays as it is
        QTest::newRow("not family") << QStringLiteral("/m/ubuntu.iso") << QString() << QString();
        QTest::newRow("family plain")
            << QStringLiteral("/m/mrvn_usb.iso") << QString() << QStringLiteral("MRVN PE");
        // The whole path is searched without regard to case, so the folder X64 is enough for the
        // X64 label.
        QTest::newRow("x64 from folder")
            << QStringLiteral("/X64/MRVN.ISO") << QString() << QStringLiteral("MRVN PE X64");
        QTest::newRow("x32") << QStringLiteral("/m/MRVN_x32.iso") << QString()
                             << QStringLiteral("MRVN PE X32");
        QTest::newRow("x64 wins over x32")
            << QStringLiteral("/m/mrvn_x32_x64.iso") << QString() << QStringLiteral("MRVN PE X64");
        // A label with text in it belongs to the user: the function gives no value, and the field
        // is left alone. Blanks alone do not count as text, as the next row shows.
        QTest::newRow("existing label kept")
            << QStringLiteral("/m/MRVN_x64.iso") << QStringLiteral("MY STICK") << QString();
        QTest::newRow("blank label replaced")
            << QStringLiteral("/m/MRVN_x64.iso") << QStringLiteral("   ") << QStringLiteral("MRVN PE X64");
        QTest::newRow("accented letters not folded")
            << QStringLiteral("/m/MRVN\u00ce.iso") << QString() << QStringLiteral("MRVN PE");
    }
    void deriveLabel()
    {
        QFETCH(QString, iso);
        QFETCH(QString, label);
        QFETCH(QString, derived);
        QCOMPARE(DeriveLabel(iso, label).value_or(QString()), derived);
        // A derived label is one the label rule leaves as it is.
        QCOMPARE(platform::FatLabel(derived), derived);
    }

    // ASCII keys: backspace, space and letters; digits and signs are not typed.
    void labelKeysAscii()
    {
        // This rule covers typed keys only. A digit can still reach the label by a paste or by
        // derivation, as in "MRVN PE X64".
        for (char16_t code = 0; code < 128; ++code) {
            const bool expected
                = code == 8 || code == 32 || (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
            QVERIFY2(LabelKeyAccepted(code) == expected, qPrintable(QString::number(code)));
        }
    }

    void labelKeysBeyondAscii_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("accepted");
        // The accepted codes are Latin letters that can be spelled in ASCII. Signs lie among them,
        // such as 0xd7 between the accented capitals, so a plain range check would let too much
        // through.
        QTest::newRow("accented letter") << 0xe9 << true;
        QTest::newRow("capital with diaeresis") << 0xdc << true;
        QTest::newRow("o with stroke") << 0xf8 << true;
        QTest::newRow("sharp s") << 0xdf << true;
        QTest::newRow("L with stroke") << 0x141 << true;
        QTest::newRow("ligature oe") << 0x153 << true;
        QTest::newRow("multiplication sign") << 0xd7 << false;
        QTest::newRow("no-break space") << 0xa0 << false;
        QTest::newRow("superscript two") << 0xb2 << false;
        QTest::newRow("micro sign") << 0xb5 << false;
        QTest::newRow("combining accent") << 0x301 << false;
        QTest::newRow("Cyrillic letter") << 0x416 << false;
        QTest::newRow("Greek letter") << 0x3a9 << false;
        QTest::newRow("Han character") << 0x4e2d << false;
        QTest::newRow("fullwidth digit") << 0xff11 << false;
        // A character beyond 16 bits arrives as two halves, and a half alone has no letter to
        // spell.
        QTest::newRow("surrogate half") << 0xd83d << false;
    }
    void labelKeysBeyondAscii()
    {
        QFETCH(int, code);
        QFETCH(bool, accepted);
        QCOMPARE(LabelKeyAccepted(char16_t(code)), accepted);
    }

    // The field's share of the rule: what it keeps around the cursor while
    // the user types or pastes.
    void sanitizeLabel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("labelCursor");
        QTest::newRow("letters upper-cased, cursor kept")
            << QStringLiteral("my stick") << 2 << QStringLiteral("MY STICK") << 2;
        // Trimming here, as the format script does, would eat the blank a user types before the
        // next word.
        QTest::newRow("blanks at the ends stay while typing")
            << QStringLiteral(" my ") << 4 << QStringLiteral(" MY ") << 4;
        // The cursor counts kept characters: of the four before it, the quote and the line break
        // go, which leaves it after "AB" at 2.
        QTest::newRow("dropped characters move the cursor")
            << QStringLiteral("a\"b\nc") << 4 << QStringLiteral("ABC") << 2;
        // One typed letter becomes two, so the cursor moves from 5 to 6.
        QTest::newRow("letter typed shown as its spelling")
            << QStringLiteral("stra\u00dfe") << 5 << QStringLiteral("STRASSE") << 6;
        QTest::newRow("twelfth character typed at the end")
            << QStringLiteral("abcdefghijkl") << 12 << QStringLiteral("ABCDEFGHIJK") << 11;
        // The text after the cursor has priority. "DEFGHIJK" takes 8 of the 11 places, so only 3
        // of the 4 characters before the cursor stay, and the typed one is lost.
        QTest::newRow("character typed into a full field")
            << QStringLiteral("ABCxDEFGHIJK") << 4 << QStringLiteral("ABCDEFGHIJK") << 3;
        // "CDEFGHI" takes 7 places and leaves 4 for "ABxyz", so the pasted z is cut and the cursor
        // ends at 4.
        QTest::newRow("paste into the middle cut to the room left")
            << QStringLiteral("ABxyzCDEFGHI") << 5 << QStringLiteral("ABXYCDEFGHI") << 4;
        // The spelling "SS" would make 12 characters; its second S is cut.
        QTest::newRow("sharp s at the end of a nearly full field")
            << QStringLiteral("ABCDEFGHIJ\u00df") << 11 << QStringLiteral("ABCDEFGHIJS") << 11;
        QTest::newRow("pasted accented words filtered, then cut")
            << QStringLiteral("\u00dcn\u00efc\u00f8d\u00e9 \u0141abel") << 13 << QStringLiteral("UNICODE LAB")
            << 11;
        // Cut first, the two quotes would use up places and only nine letters would remain.
        QTest::newRow("filtered before the cut")
            << QStringLiteral("\"\"abcdefghijk\"l") << 16 << QStringLiteral("ABCDEFGHIJK") << 11;
        // With nothing before the cursor, the text after it is itself too long and loses its end.
        QTest::newRow("too long after the cursor")
            << QStringLiteral("abcdefghijklm") << 0 << QStringLiteral("ABCDEFGHIJK") << 0;
    }
    void sanitizeLabel()
    {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(QString, label);
        QFETCH(int, labelCursor);
        // The call also moves `cursor`, so it has to come before the comparison below.
        QCOMPARE(SanitizeLabel(text, cursor), label);
        QCOMPARE(cursor, labelCursor);
    }
};

QTEST_GUILESS_MAIN(TestIsoSelection)
#include "tst_isoselection.moc"
