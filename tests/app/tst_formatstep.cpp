/*
 * Checks the formatting step without touching a disk: the script text it builds, the temporary
 * file that holds it, and the result and status texts it reports. Before each test, init points
 * TMPDIR at a new folder, so a script file left behind shows up in TempScripts. The script tests
 * feed rows to FormatScriptLines and read back what SaveScript wrote. The step test runs the whole
 * of RunFormatStep against a small shell program from MakeCommand, which saves the script it was
 * handed, so the test can read it after the step has deleted its own file.
 */
#include "app/FormatStep.h"
#include "platform/Error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// A stand-in for the partitioning command: keeps a copy of the script it is
// given (its second argument) and prints `output`.
QString MakeCommand(const QTemporaryDir& folder, const QString& output)
{
    // The blank in the name checks that the command's path is used whole; split at blanks, it
    // would name a program that does not exist.
    const QString path = folder.filePath(QStringLiteral("fake diskpart"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // Both texts stand inside shell quotes, so `output` must hold no single quote. An empty
    // `output` still prints one line break, which is what the row without a word relies on.
    file.write(QStringLiteral("#!/bin/sh\ncp \"$2\" \"%1\"\necho '%2'\n")
                   .arg(folder.filePath(QStringLiteral("seen.txt")), output)
                   .toUtf8());
    // Without the owner's execute bit the command could not be started. The file closes when the
    // function returns, before the caller runs it; Linux refuses to run a file that is still open
    // for writing.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Looks in whatever folder TMPDIR names at the time of the call, so after init it sees the current
// test's files and not those of other programs.
QStringList TempScripts()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("~*.TMP")}, QDir::Files);
}

} // namespace

class TestFormatStep : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row too, so rows of one test share no leftovers.
    void init()
    {
        // Each test gets its own temporary folder, so leftovers are seen.
        qunsetenv("TMPDIR");
        // TMPDIR must be unset by now. Otherwise the new folder would be made inside the previous
        // one and deleted with it when the assignment drops the old pointer, or could not be made
        // at all after noTempFile, which leaves TMPDIR at /proc.
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
        qputenv("TMPDIR", QFile::encodeName(m_temp->path()));
    }

    void scriptBytes_data()
    {
        QTest::addColumn<quint64>("disk");
        QTest::addColumn<QChar>("letter");
        QTest::addColumn<QString>("label");
        // The script lines that vary with the input, counted from one and joined by "|": the disk,
        // the format and the letter.
        QTest::addColumn<QByteArray>("lines1and7and8");
        QTest::newRow("label") << quint64(2) << QChar(u'E') << QStringLiteral("BOOT")
                               << QByteArray(
                                      "SELECT DISK 2|FORMAT QUICK FS=FAT32 LABEL=\"BOOT\"|ASSIGN LETTER=E");
        QTest::newRow("empty label") << quint64(7) << QChar(u'Z') << QString()
                                     << QByteArray("SELECT DISK 7|FORMAT QUICK FS=FAT32|ASSIGN LETTER=Z");
        QTest::newRow("blank-only label")
            << quint64(7) << QChar(u'C') << QStringLiteral(" \t ")
            << QByteArray("SELECT DISK 7|FORMAT QUICK FS=FAT32|ASSIGN LETTER=C");
        QTest::newRow("11 characters")
            << quint64(1) << QChar(u'F') << QStringLiteral("MRVN_PE X64")
            << QByteArray("SELECT DISK 1|FORMAT QUICK FS=FAT32 LABEL=\"MRVN_PE X64\"|"
                          "ASSIGN LETTER=F");
        // Blanks go both before and after the cut: "abcdefghij klm" cut to 11 ends in a blank,
        // which is then trimmed, leaving ten letters.
        QTest::newRow("cut to 11, trimmed")
            << quint64(1) << QChar(u'F') << QStringLiteral("  abcdefghij klm")
            << QByteArray("SELECT DISK 1|FORMAT QUICK FS=FAT32 LABEL=\"ABCDEFGHIJ\"|"
                          "ASSIGN LETTER=F");
        // A quote kept in the label would end it early and leave CLEAN as a word of its own in the
        // script line.
        QTest::newRow("quotes cannot escape")
            << quint64(3) << QChar(u'G') << QStringLiteral("A\" CLEAN \"B")
            << QByteArray("SELECT DISK 3|FORMAT QUICK FS=FAT32 LABEL=\"A CLEAN B\"|ASSIGN LETTER=G");
        // A kept line break would start a second SELECT DISK command. It is dropped before the
        // cut, so "XSELECT DISK 0" becomes the 11 characters "XSELECT DIS".
        QTest::newRow("no new line") << quint64(3) << QChar(u'G') << QStringLiteral("X\r\nSELECT DISK 0")
                                     << QByteArray(
                                            "SELECT DISK 3|FORMAT QUICK FS=FAT32 LABEL=\"XSELECT DIS\"|"
                                            "ASSIGN LETTER=G");
        // Accented letters are dropped here, while SanitizeLabel spells them in ASCII for the
        // label field.
        QTest::newRow("non-ASCII and FAT-illegal dropped")
            << quint64(4) << QChar(u'H') << QStringLiteral("\u00c9t\u00e9*?.,;:/\\|+=<>[]-_!~")
            << QByteArray("SELECT DISK 4|FORMAT QUICK FS=FAT32 LABEL=\"T-_!~\"|ASSIGN LETTER=H");
        // The largest quint64: handled as a signed number it would come out as -1.
        QTest::newRow("lower-case letter, big disk number")
            << quint64(18446744073709551615ull) << QChar(u'k') << QString()
            << QByteArray("SELECT DISK 18446744073709551615|FORMAT QUICK FS=FAT32|ASSIGN LETTER=K");
    }
    void scriptBytes()
    {
        QFETCH(quint64, disk);
        QFETCH(QChar, letter);
        QFETCH(QString, label);
        QFETCH(QByteArray, lines1and7and8);
        const QList<QByteArray> varying = lines1and7and8.split('|');
        const QByteArray expected = varying[0]
            + "\r\nCLEAN\r\nCONVERT MBR\r\nCREATE PARTITION PRIMARY\r\nSELECT PARTITION 1\r\nACTIVE\r\n"
            + varying[1] + "\r\n" + varying[2] + "\r\nEXIT\r\n";

        const QString name = MakeTempFileName();
        QVERIFY(!name.isEmpty());
        SaveScript(name, FormatScriptLines(disk, letter, label));
        QFile saved(name);
        // Opened without text mode, so the CR LF at the end of each line is compared byte for
        // byte.
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), expected);
    }

    void badLetterThrows_data()
    {
        // A and B are refused although they are letters; C passes in scriptBytes. The non-ASCII
        // row is a letter in Unicode, so asking only whether the character is a letter would not
        // do.
        QTest::addColumn<QChar>("letter");
        QTest::newRow("A") << QChar(u'A');
        QTest::newRow("B") << QChar(u'B');
        QTest::newRow("digit") << QChar(u'1');
        QTest::newRow("quote") << QChar(u'"');
        QTest::newRow("non-ASCII") << QChar(u'\u00c4');
    }
    void badLetterThrows()
    {
        QFETCH(QChar, letter);
        QVERIFY_THROWS_EXCEPTION(platform::Error, FormatScriptLines(1, letter, QString()));
        // The whole step must refuse the letter as the script builder does, and leave no script
        // file behind.
        QVERIFY_THROWS_EXCEPTION(
            platform::Error, RunFormatStep(1, letter, QString(), {}, {}, QStringLiteral("/bin/true")));
        QVERIFY(TempScripts().isEmpty());
    }

    void tempFileName()
    {
        const QString first = MakeTempFileName();
        const QString second = MakeTempFileName();
        QVERIFY(!first.isEmpty());
        QVERIFY(first != second);
        const QFileInfo info(first);
        // Both paths are resolved first, because the temporary folder may be reached through a
        // symbolic link.
        QCOMPARE(info.dir().canonicalPath(), QDir(m_temp->path()).canonicalPath());
        QVERIFY(info.fileName().startsWith(u'~'));
        QVERIFY(info.fileName().endsWith(QStringLiteral(".TMP")));
        QCOMPARE(info.size(), 0);
        QCOMPARE(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
            QFile::Permissions());
    }

    // A temporary folder where nothing can be made, not even by root.
    void noTempFile()
    {
        qputenv("TMPDIR", "/proc");
        QVERIFY(MakeTempFileName().isEmpty());
        QStringList statuses;
        try {
            RunFormatStep(
                1, u'E', QString(), [&](const QString& s) { statuses << s; }, {},
                QStringLiteral("/bin/true"));
            QFAIL("no error");
        } catch (const platform::Error& error) {
            // The quotes are empty because MakeTempFileName returned no name. What follows in the
            // message is left open.
            QVERIFY2(error.message().startsWith(QStringLiteral("Cannot create file \"\".")),
                qPrintable(error.message()));
        }
        QVERIFY(statuses.isEmpty());
    }

    void step_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("startable");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("lastStatus");
        // The fake command exits with 0 in every row that starts it, so success has to be told
        // from the printed text, not from the exit code.
        QTest::newRow("success") << QStringLiteral("DiskPart successfully assigned the drive letter") << true
                                 << true << QStringLiteral("Drive E: successfully formatted.");
        // A failure's status ends in the command's own last line.
        QTest::newRow("failure")
            << QStringLiteral(
                   "Disk 2 is now the selected disk.\nDiskPart has encountered an error: it is busy.\n")
            << true << false
            << QStringLiteral("Error on formatting drive E: DiskPart has encountered an error: it is busy.");
        QTest::newRow("failure without a word")
            << QString() << true << false
            << QStringLiteral("Error on formatting drive E: the partitioning command gave no message");
        // step fills in %1, since the tool folder's name is known only once the row runs.
        QTest::newRow("never started")
            << QString() << false << false
            << QStringLiteral("Error on formatting drive E: Cannot start \"%1\": No such file or directory");
    }
    void step()
    {
        QFETCH(QString, output);
        QFETCH(bool, startable);
        QFETCH(bool, expected);
        QFETCH(QString, lastStatus);
        QTemporaryDir tools;
        QVERIFY(tools.isValid());
        const QString command
            = startable ? MakeCommand(tools, output) : tools.filePath(QStringLiteral("none"));
        if (!startable)
            lastStatus = lastStatus.arg(command);
        QStringList events;
        const bool formatted = RunFormatStep(
            2, u'e', QStringLiteral("boot"), [&](const QString& s) { events << s; },
            [&] {
                // How often the step repaints while it waits depends on timing, so repaints in a
                // row count as one event and the end of the list can be compared exactly.
                if (events.isEmpty() || events.last() != u"repaint")
                    events << QStringLiteral("repaint");
            },
            command);
        QCOMPARE(formatted, expected);
        QCOMPARE(events.first(), QStringLiteral("Formatting drive E:..."));
        // A repaint must follow the last status, so that the result is on screen when the step
        // returns.
        QCOMPARE(events.mid(events.size() - 2), (QStringList {lastStatus, QStringLiteral("repaint")}));
        QCOMPARE(events.count(QStringLiteral("Formatting drive E:...")), 1);
        QCOMPARE(events.count(lastStatus), 1);
        QVERIFY(TempScripts().isEmpty());
        // A command that never started has saved no copy to read.
        if (startable) {
            QFile seen(tools.filePath(QStringLiteral("seen.txt")));
            QVERIFY(seen.open(QIODevice::ReadOnly));
            QVERIFY(seen.readAll().contains("FORMAT QUICK FS=FAT32 LABEL=\"BOOT\"\r\nASSIGN LETTER=E\r\n"));
        }
    }

private:
    // Holds the current test's folder. Replacing or destroying the pointer deletes the folder with
    // its contents.
    std::unique_ptr<QTemporaryDir> m_temp;
};

QTEST_GUILESS_MAIN(TestFormatStep)
#include "tst_formatstep.moc"
