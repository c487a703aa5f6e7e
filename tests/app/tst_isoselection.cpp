#include "app/IsoSelection.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Makes each named entry in `folder`: names ending in "/" become folders.
static void MakeEntries(const QString& folder, const QStringList& names)
{
    for (const QString& name : names) {
        if (name.endsWith(u'/')) {
            QVERIFY(QDir(folder).mkdir(name.chopped(1)));
            continue;
        }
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
        QTest::newRow("family image before others")
            << QStringList {"other.iso", "MRVN_PE_x64.ISO", "mrvn.iso"} << QStringLiteral("MRVN_PE_x64.ISO");
        QTest::newRow("second pattern, case ignored")
            << QStringList {"a.iso", "mrvn_usb.iso"} << QStringLiteral("mrvn_usb.iso");
        QTest::newRow("any iso") << QStringList {"readme.txt", "ubuntu.iso"} << QStringLiteral("ubuntu.iso");
        QTest::newRow("folder matches like a file")
            << QStringList {"a.iso", "MRVN_PE.ISO/"} << QStringLiteral("MRVN_PE.ISO");
        QTest::newRow("hidden entry counts") << QStringList {".hidden.iso"} << QStringLiteral(".hidden.iso");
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
        if (QTest::currentTestFailed())
            return;
        const QString found = FindStartupIso(folder.path());
        QCOMPARE(found, expected.isEmpty() ? QString() : folder.path() + u'/' + expected);
    }

    void firstListedEntryWins()
    {
        // Within one pattern the listing's own order decides, never a sort.
        QCOMPARE(MatchStartupIso({"zeta.iso", "alpha.iso"}), QStringLiteral("zeta.iso"));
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
        QTest::newRow("x64 from folder")
            << QStringLiteral("/X64/MRVN.ISO") << QString() << QStringLiteral("MRVN PE X64");
        QTest::newRow("x32") << QStringLiteral("/m/MRVN_x32.iso") << QString()
                             << QStringLiteral("MRVN PE X32");
        QTest::newRow("x64 wins over x32")
            << QStringLiteral("/m/mrvn_x32_x64.iso") << QString() << QStringLiteral("MRVN PE X64");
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
    }

    void labelKeys()
    {
        for (char16_t code = 0; code < 0x3000; ++code) {
            const bool expected
                = code == 8 || code == 32 || (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
            QVERIFY2(LabelKeyAccepted(code) == expected, qPrintable(QString::number(code)));
        }
    }

    void sanitizeLabel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        QTest::newRow("letters upper-cased") << QStringLiteral("my stick") << QStringLiteral("MY STICK");
        QTest::newRow("derived label kept") << QStringLiteral("MRVN PE X64") << QStringLiteral("MRVN PE X64");
        QTest::newRow("quotes and line breaks dropped")
            << QStringLiteral("a\"b'c\nd\r\te`$(x)") << QStringLiteral("ABCDEX");
        QTest::newRow("accented dropped") << QStringLiteral("\u00e9t\u00e9") << QStringLiteral("T");
        QTest::newRow("cut at eleven") << QStringLiteral("abcdefghijklmno") << QStringLiteral("ABCDEFGHIJK");
        QTest::newRow("cut after dropping")
            << QStringLiteral("\"\"abcdefghijk\"l") << QStringLiteral("ABCDEFGHIJK");
    }
    void sanitizeLabel()
    {
        QFETCH(QString, text);
        QFETCH(QString, label);
        QCOMPARE(SanitizeLabel(text), label);
    }
};

QTEST_GUILESS_MAIN(TestIsoSelection)
#include "tst_isoselection.moc"
