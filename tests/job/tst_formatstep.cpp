/*
 * Exercises the formatting of drives and the mounting of a job's volumes, both done by handing a
 * script file to an external partitioning command. Small shell scripts take the place of that
 * command and of pkexec: they record what they are given and print a chosen answer, so a test can
 * compare the script sent with the outcome drawn from the output. Data runs from the drives and
 * label to script lines, to a temporary file, to the command's printed lines, and back as one
 * result and one closing status per drive. The tests depend on init() having pointed TMPDIR at a
 * fresh folder, since the search for leftover scripts looks there.
 */
#include "job/FormatStep.h"
#include "job/MountRelease.h"
#include "job/VolumeMount.h"
#include "platform/Error.h"
#include "platform/UDisks.h"
#include "tests/TestSupport.h"
#include "tests/drive/FixtureTree.h"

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
    // The blank in the name is deliberate test input: the path works only where it is passed on as
    // one argument and is not split by a shell.
    const QString path = folder.filePath(QStringLiteral("fake diskpart"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // The two-argument arg() fills both places in one pass, so a "%1" within `output` would stay
    // as it is. `output` ends up between single quotes and must not contain one. The script ends
    // with echo and so exits with 0 even when it prints an error, which means the failure rows can
    // only be recognised by their text.
    file.write(QStringLiteral("#!/bin/sh\ncp \"$2\" \"%1\"\necho '%2'\n")
                   .arg(folder.filePath(QStringLiteral("seen.txt")), output)
                   .toUtf8());
    // Without the execute bit the command could not be started. The file is closed when `file`
    // goes out of scope, so the whole script is on disk before a caller runs it.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Lists the script files still lying in the temporary folder. QDir::tempPath() reads TMPDIR at the
// time of the call, so this looks in the folder that init() made. Only files directly in it are
// listed, not those in the tools folders that the tests create below it. An empty list means the
// step removed its script.
QStringList TempScripts()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("~*.TMP")}, QDir::Files);
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row, with init() before each run.
class TestFormatStep : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // Each test gets its own temporary folder, so leftovers are seen.
        qunsetenv("TMPDIR");
        // TMPDIR has to be unset before this line. The new folder is made first, and only then
        // does the assignment delete the old one with its contents. With TMPDIR still naming the
        // old folder, the new one would be created inside it and deleted along with it.
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
        // Set in the environment of the process, so the code under test and the commands it starts
        // use this folder too.
        qputenv("TMPDIR", QFile::encodeName(m_temp->path()));
    }

    void scriptBytes_data()
    {
        QTest::addColumn<quint64>("disk");
        QTest::addColumn<QChar>("letter");
        QTest::addColumn<QString>("label");
        // The three lines that differ between rows, joined by '|': the disk selection, the format
        // and the letter, which stand first, eighth and ninth in the ten-line script.
        QTest::addColumn<QByteArray>("lines1and7and8");
        QTest::newRow("label") << quint64(2) << QChar(u'E') << QStringLiteral("BOOT")
                               << QByteArray(
                                      "SELECT DISK 2|FORMAT QUICK FS=FAT32 LABEL=\"BOOT\"|ASSIGN LETTER=E");
        // With no label the LABEL= part is left out entirely, rather than written with empty
        // quotes.
        QTest::newRow("empty label") << quint64(7) << QChar(u'Z') << QString()
                                     << QByteArray("SELECT DISK 7|FORMAT QUICK FS=FAT32|ASSIGN LETTER=Z");
        // Blanks and tabs are trimmed away, so this counts as no label.
        QTest::newRow("blank-only label")
            << quint64(7) << QChar(u'C') << QStringLiteral(" \t ")
            << QByteArray("SELECT DISK 7|FORMAT QUICK FS=FAT32|ASSIGN LETTER=C");
        // Exactly 11 characters, the most a FAT volume label can hold: nothing is cut, and the
        // blank in the middle stays.
        QTest::newRow("11 characters")
            << quint64(1) << QChar(u'F') << QStringLiteral("MRVN_PE X64")
            << QByteArray("SELECT DISK 1|FORMAT QUICK FS=FAT32 LABEL=\"MRVN_PE X64\"|"
                          "ASSIGN LETTER=F");
        // Trimming is needed both before and after the cut. Without the two leading blanks the
        // text is "abcdefghij klm"; its first 11 characters are "abcdefghij " with a blank at the
        // end, and trimming that leaves the ten letters. Cutting first would have lost the "j".
        QTest::newRow("cut to 11, trimmed")
            << quint64(1) << QChar(u'F') << QStringLiteral("  abcdefghij klm")
            << QByteArray("SELECT DISK 1|FORMAT QUICK FS=FAT32 LABEL=\"ABCDEFGHIJ\"|"
                          "ASSIGN LETTER=F");
        // A quote within the label would end the quoted text early and let the rest of the label
        // be read as further words of the FORMAT line, so quotes are dropped.
        QTest::newRow("quotes cannot escape")
            << quint64(3) << QChar(u'G') << QStringLiteral("A\" CLEAN \"B")
            << QByteArray("SELECT DISK 3|FORMAT QUICK FS=FAT32 LABEL=\"A CLEAN B\"|ASSIGN LETTER=G");
        // A line break in the label would start a new script line, here one that selects another
        // disk. The breaks are dropped before the cut: "XSELECT DISK 0" gives the 11 characters
        // "XSELECT DIS", whereas cutting first would have left "XSELECT D".
        QTest::newRow("no new line") << quint64(3) << QChar(u'G') << QStringLiteral("X\r\nSELECT DISK 0")
                                     << QByteArray(
                                            "SELECT DISK 3|FORMAT QUICK FS=FAT32 LABEL=\"XSELECT DIS\"|"
                                            "ASSIGN LETTER=G");
        // The accented letters lose their accent and keep the base letter, so three letters
        // remain. The 15 characters after them are dropped, and the last four are kept. The input
        // has 22 characters, so the final four survive only because dropping comes before the cut
        // to 11.
        QTest::newRow("accents split off, FAT-illegal dropped")
            << quint64(4) << QChar(u'H') << QStringLiteral("\u00c9t\u00e9*?.,;:/\\|+=<>[]-_!~")
            << QByteArray("SELECT DISK 4|FORMAT QUICK FS=FAT32 LABEL=\"ETE-_!~\"|ASSIGN LETTER=H");
        // The largest 64-bit unsigned number must come out in full, which it would not if it
        // passed through a signed or narrower type. The letter is written in upper case.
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
        // Gives the selection, format and letter lines as items 0, 1 and 2. The expected text must
        // therefore not contain a '|' of its own.
        const QList<QByteArray> varying = lines1and7and8.split('|');
        // The complete file, with a carriage return and line feed after every line, the last one
        // included. The steps between selecting and formatting are the same for every row.
        const QByteArray expected = varying[0]
            + "\r\nCHECK CAPACITY\r\nCLEAN\r\nCONVERT MBR\r\nCREATE PARTITION PRIMARY\r\nSELECT PARTITION "
              "1\r\nACTIVE\r\n"
            + varying[1] + "\r\n" + varying[2] + "\r\nEXIT\r\n";

        // Goes through the real file rather than comparing the list of lines, so the line ends and
        // the encoding are checked as well.
        const QString name = MakeTempFileName();
        QVERIFY(!name.isEmpty());
        SaveScript(name, FormatScriptLines(disk, letter, label));
        QFile saved(name);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), expected);
    }

    // The command's finding on a counterfeit or failing disk, as the job
    // tells it for the drive.
    void capacityFinding_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text");
        // Lines that come before the error, so the finding must be picked out of a longer output
        // and not expected at its start.
        const QByteArray selected
            = "Disk 4 is now the selected disk (/dev/sdb).\nDiskPart successfully cleaned the disk.\n";
        // The locale is given explicitly, so the expected numbers do not depend on the machine the
        // test runs on.
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        // One GB is counted as 1073741824 bytes: 68719476736 / 1073741824 = 64.0 and 8589934592 /
        // 1073741824 = 8.0. The device name in the command's line gives way to the drive letter.
        QTest::newRow("holds less") << selected
                + "DiskPart has encountered an error: /dev/sdb reports 68719476736 bytes "
                  "but holds only 8589934592 bytes: it is counterfeit or failing.\n"
                                    << english
                                    << QStringLiteral("Drive E: reports 64.0 GB but holds only 8.0 GB: it is "
                                                      "counterfeit or failing. Nothing was copied.");
        // 1074790400 bytes are about 1.001 GB and are rounded to one decimal. The locale changes
        // only the decimal sign; the sentence stays English.
        QTest::newRow("holds less, German")
            << selected
                + "DiskPart has encountered an error: /dev/sdb reports 4294967296 "
                  "bytes but holds only 1074790400 bytes: it is counterfeit or failing.\n"
            << QLocale(QLocale::German, QLocale::Germany)
            << QStringLiteral("Drive E: reports 4,0 GB but holds only 1,0 GB: it is "
                              "counterfeit or failing. Nothing was copied.");
        // The byte position is turned into a size like the capacity: 2147483648 / 1073741824 =
        // 2.0. The system's reason in brackets is carried over as it stands.
        QTest::newRow("cannot be written")
            << selected
                + "DiskPart has encountered an error: /dev/sdb reports 8589934592 bytes but cannot be "
                  "written "
                  "at byte 2147483648 (Input/output error): it is counterfeit or failing.\n"
            << english
            << QStringLiteral(
                   "Drive E: reports 8.0 GB but cannot be written at 2.0 GB (Input/output error): it is "
                   "counterfeit or failing. Nothing was copied.");
        // An error that is not about capacity gives an empty text, which tells the caller to fall
        // back to the ordinary failure message.
        QTest::newRow("another failure") << selected
                + "DiskPart has encountered an error: Cannot open /dev/sdb: Device "
                  "or resource busy\n" << english
                                         << QString();
    }
    void capacityFinding()
    {
        QFETCH(QByteArray, output);
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        // The letter is passed in lower case while the expected texts say "E:", so the
        // upper-casing is covered here too.
        QCOMPARE(CapacityFindingText(u'e', output, locale), text);
    }

    void badLetterThrows_data()
    {
        // A and B are refused although they are plain letters, while C and Z are accepted in the
        // rows of scriptBytes. The last row is a letter in Unicode but not in ASCII, so a check by
        // letter category alone would let it through.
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
        // A bad letter has to leave RunFormatSteps as an exception, not as a false entry in the
        // result, and it must not leave a script file behind.
        QVERIFY_THROWS_EXCEPTION(
            platform::Error, RunFormatSteps({{1, letter}}, QString(), {}, {}, QStringLiteral("/bin/true")));
        QVERIFY(TempScripts().isEmpty());
    }

    void tempFileName()
    {
        const QString first = MakeTempFileName();
        const QString second = MakeTempFileName();
        QVERIFY(!first.isEmpty());
        QVERIFY(first != second);
        const QFileInfo info(first);
        // Both sides are made canonical, because the temporary folder may be reached through a
        // symbolic link.
        QCOMPARE(info.dir().canonicalPath(), QDir(m_temp->path()).canonicalPath());
        QVERIFY(info.fileName().startsWith(u'~'));
        // TempScripts() searches for this same pattern. If the names changed and the pattern did
        // not, its list would be empty and the leftover checks in the other tests would pass
        // without testing anything.
        QVERIFY(info.fileName().endsWith(QStringLiteral(".TMP")));
        QCOMPARE(info.size(), 0);
        // Masks out the bits that would let the group or others read the file, or others write it,
        // and expects none to be set.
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
            RunFormatSteps(
                {{1, u'E'}}, QString(), [&](QChar, const QString& s) { statuses << s; }, {},
                QStringLiteral("/bin/true"));
            QFAIL("no error");
        } catch (const platform::Error& error) {
            // The quotes are empty because MakeTempFileName() gave no name, and that empty name is
            // what the error reports.
            QVERIFY2(error.message().startsWith(QStringLiteral("Cannot create file \"\".")),
                qPrintable(error.message()));
        }
        // The script file is needed before the first status is told. A failure this early is
        // reported by the exception alone, so no drive is left showing "Formatting".
        QVERIFY(statuses.isEmpty());
    }

    void step_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("startable");
        QTest::addColumn<QString>(
            "pkexec"); // "root": no pkexec needed; "none": not installed; else its script
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("lastStatus");
        // The line that marks a format as successful: assigning the letter is the last step of a
        // drive's block, so it is printed only once the earlier steps are done.
        const QString success = QStringLiteral("DiskPart successfully assigned the drive letter");
        const QString busy = QStringLiteral(
            "Disk 2 is now the selected disk.\nDiskPart has encountered an error: it is busy.\n");
        const QString root = QStringLiteral("root");
        const QString granting = QStringLiteral("exec \"$@\"");
        const QString formatted = QStringLiteral("Drive E: successfully formatted.");
        const QString failed = QStringLiteral("Error on formatting drive E: ");
        QTest::newRow("success") << success << true << root << true << formatted;
        // A failure's status ends in the command's own last line.
        QTest::newRow("failure") << busy << true << root << false
                                 << failed + QStringLiteral("DiskPart has encountered an error: it is busy.");
        // The command exits with 0 here but prints nothing. Without the success line this still
        // counts as a failure, and a fixed text fills in for the missing message.
        QTest::newRow("failure without a word")
            << QString() << true << root << false
            << failed + QStringLiteral("the partitioning command gave no message");
        // The %1 stays open in the table, because the path lies in a folder that step() creates
        // for each run.
        QTest::newRow("never started")
            << QString() << false << root << false
            << failed + QStringLiteral("Cannot start \"%1\": No such file or directory");
        // A user's run goes through pkexec; when pkexec runs nothing, its reason.
        QTest::newRow("through pkexec") << success << true << granting << true << formatted;
        QTest::newRow("failure through pkexec")
            << busy << true << granting << false
            << failed + QStringLiteral("DiskPart has encountered an error: it is busy.");
        // This answer comes on standard output with exit code 126, the next two on standard error
        // with 127, so both streams have to be read for the reason.
        QTest::newRow("authorisation dismissed")
            << success << true
            << QStringLiteral("echo 'Error executing command as another user: Request dismissed'; exit 126")
            << false << failed + QStringLiteral("the authorisation was cancelled.");
        // The telling line is followed by a blank line and a remark. Taking the last line, as for
        // the command's own failures, would report the remark instead of the refusal.
        QTest::newRow("not authorised")
            << success << true
            << QStringLiteral("printf 'Error executing command as another user: Not authorized\\n\\nThis "
                              "incident has been reported.\\n' >&2; exit 127")
            << false << failed + QStringLiteral("the authorisation was refused.");
        // A message from pkexec that is neither a dismissal nor a refusal is passed on word for
        // word after a general introduction.
        QTest::newRow("no authentication agent")
            << success << true
            << QStringLiteral("echo 'Error creating textual authentication agent: no tty' >&2; exit 127")
            << false
            << failed
                + QStringLiteral("administrator rights could not be obtained: Error creating textual "
                                 "authentication agent: no tty");
        // "none" leaves the privileges with neither root nor a path to pkexec, so the step has no
        // way to run the command.
        QTest::newRow("pkexec not installed") << success << true << QStringLiteral("none") << false
                                              << failed
                + QStringLiteral("pkexec is not installed, so administrator rights cannot be asked for.");
    }
    void step()
    {
        QFETCH(QString, output);
        QFETCH(bool, startable);
        QFETCH(QString, pkexec);
        QFETCH(bool, expected);
        QFETCH(QString, lastStatus);
        QTemporaryDir tools;
        QVERIFY(tools.isValid());
        // For a command that cannot start, the path names a file that is never created.
        const QString command
            = startable ? MakeCommand(tools, output) : tools.filePath(QStringLiteral("none"));
        // Only the row for the unstartable command has a place to fill; calling arg() on a text
        // without one would make Qt print a warning.
        if (!startable)
            lastStatus = lastStatus.arg(command);
        platform::Privileges privileges {pkexec == u"root", {}};
        if (!privileges.root && pkexec != u"none") {
            // Keeps what it was asked to run, then answers as pkexec would.
            privileges.pkexec = tools.filePath(QStringLiteral("pkexec"));
            // The arguments are written one per line before the row's own text runs. They have to
            // come first, because the granting row ends in exec and nothing after that would be
            // reached.
            WriteFile(privileges.pkexec,
                QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n%2\n")
                    .arg(tools.filePath(QStringLiteral("pkexec-arguments")), pkexec)
                    .toUtf8());
            QFile::setPermissions(privileges.pkexec, QFile::ReadOwner | QFile::ExeOwner);
        }
        // Statuses and repaints go into one list, so their order can be checked as well.
        QStringList events;
        const bool formatted = RunFormatSteps(
            {{2, u'e'}}, QStringLiteral("boot"), [&](QChar, const QString& s) { events << s; },
            [&] {
                // Repaints in a row are recorded as one. How many happen while the command runs
                // depends on timing, and the checks below must not.
                if (events.isEmpty() || events.last() != u"repaint")
                    events << QStringLiteral("repaint");
            },
            command, {}, privileges)
                                   .front();
        QCOMPARE(formatted, expected);
        QCOMPARE(events.first(), QStringLiteral("Formatting drive E:..."));
        // The closing status must be followed by a repaint, so the two stand last in this order.
        QCOMPARE(events.mid(events.size() - 2), (QStringList {lastStatus, QStringLiteral("repaint")}));
        QCOMPARE(events.count(QStringLiteral("Formatting drive E:...")), 1);
        QCOMPARE(events.count(lastStatus), 1);
        QVERIFY(TempScripts().isEmpty());

        // The command ran exactly when it was authorised (only the granting
        // pkexec runs it); nothing else was touched.
        QFile seen(tools.filePath(QStringLiteral("seen.txt")));
        // The recorded script shows whether the command ran. With "root" it runs directly; of the
        // pkexec rows, only the one starting with "exec" passes the call on.
        QCOMPARE(seen.exists(), startable && (privileges.root || pkexec.startsWith(u"exec")));
        if (seen.exists()) {
            QVERIFY(seen.open(QIODevice::ReadOnly));
            QVERIFY(seen.readAll().contains("FORMAT QUICK FS=FAT32 LABEL=\"BOOT\"\r\nASSIGN LETTER=E\r\n"));
        }
        if (!privileges.pkexec.isEmpty()) {
            const QStringList asked
                = QString::fromUtf8(ReadFile(tools.filePath(QStringLiteral("pkexec-arguments"))))
                      .split(u'\n', Qt::SkipEmptyParts);
            // Exactly three arguments: the command, "/s" and the script's path. The command's path
            // contains a blank, so a call joined into one string and split again would give more
            // lines.
            QCOMPARE(asked.size(), 3);
            QCOMPARE(asked.mid(0, 2), (QStringList {command, QStringLiteral("/s")}));
            // Only the name is checked, because the script itself has already been removed by now.
            QVERIFY2(QFileInfo(asked[2]).fileName().startsWith(u'~'), qPrintable(asked[2]));
        }
    }

    // What the job makes of the command's end: a text after the success
    // text, or a failure that the drive's removal explains (asked only of a
    // failed step).
    void outcomeAfterTheCommand_data()
    {
        QTest::addColumn<bool>("commandSucceeds");
        QTest::addColumn<bool>("endRaises"); // CommandEnded raises (the new volume is not there)
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("formatted") << true << false << false
                                   << "Drive E: successfully formatted. The drive can be removed.";
        // Asked only of a failure: a drive pulled after a success is the next step's to tell.
        QTest::newRow("formatted, drive gone since")
            << true << false << true << "Drive E: successfully formatted. The drive can be removed.";
        QTest::newRow("failed") << false << false << false
                                << "Error on formatting drive E: DiskPart has encountered an error.";
        QTest::newRow("failed, drive removed")
            << false << false << true << "Drive E: was removed during the format.";
        // The command reported success, but the callback after it raised an error. That makes the
        // step a failure, and only then is the removal asked about, which replaces the error's
        // text.
        QTest::newRow("new volume missing, drive removed")
            << true << true << true << "Drive E: was removed during the format.";
        // With the drive still present, the message of the raised error becomes the reason in the
        // status.
        QTest::newRow("new volume missing")
            << true << true << false << "Error on formatting drive E: No volume has the drive letter E:";
    }
    void outcomeAfterTheCommand()
    {
        QFETCH(bool, commandSucceeds);
        QFETCH(bool, endRaises);
        QFETCH(bool, removed);
        QFETCH(QString, outcome);
        QTemporaryDir tools;
        const QString command = MakeCommand(tools,
            commandSucceeds ? QStringLiteral("DiskPart successfully assigned the drive letter")
                            : QStringLiteral("DiskPart has encountered an error."));
        QStringList statuses;
        int asked = 0;
        const bool formatted = RunFormatSteps(
            {{2, u'E'}}, QString(), [&](QChar, const QString& s) { statuses << s; }, {}, command,
            [&](QChar, bool) {
                if (endRaises)
                    throw platform::Error(QStringLiteral("No volume has the drive letter E:"));
                // Added directly after the success text, hence the leading blank. In the rows
                // where the command fails, this text is returned too but does not appear in the
                // status.
                return QStringLiteral(" The drive can be removed.");
            },
            platform::Privileges {true, {}},
            [&](QChar) {
                ++asked;
                return removed;
            }).front();
        QCOMPARE(formatted, commandSucceeds && !endRaises);
        // Compares the whole list, so an extra status between the opening and the closing one
        // would be noticed.
        QCOMPARE(statuses, (QStringList {QStringLiteral("Formatting drive E:..."), outcome}));
        // The question whether the drive was removed is put once after a failure and not at all
        // after a success, even in the row where the answer would be yes.
        QCOMPARE(asked, formatted ? 0 : 1);
    }

    // Each disk's part of the output of one run for two disks (8 and 9).
    void splitRun_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QStringList>("outcomes"); // per disk: "+" or "-", then its message
        const QByteArray first = "Script lines 1-9: disk 8.\nDisk 8 is now the selected disk (/dev/sdb).\n";
        const QByteArray second
            = "Script lines 10-19: disk 9.\nDisk 9 is now the selected disk (/dev/sdc).\n";
        const QByteArray assigned = "DiskPart successfully assigned the drive letter or mount point.\n";
        const QByteArray busy = "DiskPart has encountered an error: Cannot open /dev/sdb: busy\n";
        // Success is looked for in all lines of a block, while the message is its last line. The
        // second block therefore succeeds through its assignment line but carries the closing
        // "Leaving DiskPart..." as its message.
        QTest::newRow("both formatted")
            << first + assigned + second + assigned + "Leaving DiskPart...\n"
            << QStringList {QStringLiteral("+") + assigned.trimmed(), QStringLiteral("+Leaving DiskPart...")};
        // The first disk's error must not spill over to the second, whose own block holds the
        // success line.
        QTest::newRow("the first fails")
            << first + busy + second + assigned
            << QStringList {QStringLiteral("-") + busy.trimmed(), QStringLiteral("+") + assigned.trimmed()};
        QTest::newRow("the second refused")
            << first + assigned
                + "Script lines 10-19: disk 9.\nDiskPart has encountered an error: There is no "
                  "disk 9.\n"
            << QStringList {QStringLiteral("+") + assigned.trimmed(),
                   QStringLiteral("-DiskPart has encountered an error: There is no disk 9.")};
        // Only the next disks' headings start a block; a heading of disk 8
        // again, or of another disk, is a line of the block it stands in.
        QTest::newRow("headings out of turn")
            << first + "Script lines 1-9: disk 7.\n" + second + "Script lines 1-9: disk 8.\n"
            << QStringList {QStringLiteral("-Script lines 1-9: disk 7."),
                   QStringLiteral("-Script lines 1-9: disk 8.")};
        // Without a heading there is no block to assign to a disk, so both drives fail with the
        // message of the run as a whole.
        QTest::newRow("the whole script refused")
            << QByteArray("DiskPart has encountered an error: Line 10 selects disk 8 a second time.\n")
            << QStringList {QStringLiteral("-the run's message"), QStringLiteral("-the run's message")};
    }
    void splitRun()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QStringList, outcomes);
        // The run is marked as failed, yet rows expect single disks to succeed: a disk's result
        // comes from its block, not from the whole. The last member keeps the line breaks that the
        // split relies on; the one before it has the same text with its white space folded.
        const ConsoleRun run {false, QStringLiteral("the run's message"), 1, lines.simplified(), lines};
        const QList<ConsoleRun> split = SplitFormatRun(run, {{8, u'E'}, {9, u'F'}});
        QCOMPARE(split.size(), 2);
        for (qsizetype i = 0; i < split.size(); ++i) {
            // The first character of an expected outcome says whether the disk succeeded, and the
            // rest is its message.
            QCOMPARE(split[i].Succeeded, outcomes[i].startsWith(u'+'));
            QCOMPARE(split[i].Message, outcomes[i].mid(1));
            QCOMPARE(split[i].ExitCode, 1);
        }
        // One disk: the run as it is.
        const QList<ConsoleRun> one = SplitFormatRun(run, {{8, u'E'}});
        QCOMPARE(one.size(), 1);
        QCOMPARE(one[0].Message, run.Message);
        QCOMPARE(one[0].Lines, lines);
    }

    // Two disks formatted with one run of the command: each drive's texts
    // and outcome come from its own block of the output.
    void severalDisks_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("pkexec"); // empty: run as root; else its script
        QTest::addColumn<QStringList>("outcomes"); // per drive: "+" when formatted, then its last status
        const QString first = QStringLiteral("Script lines 1-9: disk 8.\nDisk 8 is now the selected disk.\n");
        const QString second
            = QStringLiteral("Script lines 10-19: disk 9.\nDisk 9 is now the selected disk.\n");
        const QString assigned = QStringLiteral("DiskPart successfully assigned the drive letter.\n");
        const QString busy
            = QStringLiteral("DiskPart has encountered an error: Cannot open /dev/sdb: busy\n");
        const QString formatted
            = QStringLiteral("Drive %1: successfully formatted. The drive can be removed.");
        const QString failed = QStringLiteral("Error on formatting drive %1: ");
        // The drives are independent: the failure of the first neither stops the second from being
        // reported as formatted nor changes its text.
        QTest::newRow("first fails, second formatted")
            << first + busy + second + assigned + QStringLiteral("Leaving DiskPart...") << QString()
            << QStringList {
                   u'-' + failed.arg(QChar(u'E')) + busy.trimmed(), u'+' + formatted.arg(QChar(u'F'))};
        // RunFormatSteps is not given a locale, so the expected sizes are written with the
        // system's, and the row also holds where the decimal sign is a comma. 4294967296 bytes
        // make 4.0 GB and 1073741824 bytes make 1.0 GB.
        const QLocale locale = QLocale::system();
        QTest::newRow("first formatted, second counterfeit")
            << first + assigned + second
                + QStringLiteral(
                    "DiskPart has encountered an error: /dev/sdc reports 4294967296 bytes but holds "
                    "only 1073741824 bytes: it is counterfeit or failing.")
            << QString()
            << QStringList {u'+' + formatted.arg(QChar(u'E')),
                   QStringLiteral(
                       "-Drive F: reports %1 GB but holds only %2 GB: it is counterfeit or failing. "
                       "Nothing was copied.")
                       .arg(locale.toString(4.0, 'f', 1), locale.toString(1.0, 'f', 1))};
        QTest::newRow("whole script refused")
            << QStringLiteral("DiskPart has encountered an error: There is no disk 8.") << QString()
            << QStringList {u'-' + failed.arg(QChar(u'E'))
                       + QStringLiteral("DiskPart has encountered an error: There is "
                                        "no disk 8."),
                   u'-' + failed.arg(QChar(u'F'))
                       + QStringLiteral("DiskPart has encountered an error: There is no "
                                        "disk 8.")};
        // The command would report success for both disks, but pkexec does not run it. One refusal
        // thus has to fail both drives.
        QTest::newRow("authorisation refused")
            << first + assigned + second + assigned
            << QStringLiteral("echo 'Error executing command as another user: Not authorized' >&2; exit 127")
            << QStringList {u'-' + failed.arg(QChar(u'E')) + QStringLiteral("the authorisation was refused."),
                   u'-' + failed.arg(QChar(u'F')) + QStringLiteral("the authorisation was refused.")};
    }
    void severalDisks()
    {
        QFETCH(QString, output);
        QFETCH(QString, pkexec);
        QFETCH(QStringList, outcomes);
        QTemporaryDir tools;
        const QString command = MakeCommand(tools, output);
        platform::Privileges privileges {pkexec.isEmpty(), {}};
        if (!pkexec.isEmpty()) {
            privileges.pkexec = tools.filePath(QStringLiteral("pkexec"));
            WriteFile(privileges.pkexec, QStringLiteral("#!/bin/sh\n%1\n").arg(pkexec).toUtf8());
            QFile::setPermissions(privileges.pkexec, QFile::ReadOwner | QFile::ExeOwner);
        }
        QStringList events;
        QStringList asked;
        // The first letter is given in lower case, and the callbacks are expected to receive it as
        // "E", in line with the script and the statuses.
        const std::vector<bool> formatted = RunFormatSteps(
            {{8, u'e'}, {9, u'F'}}, QStringLiteral("boot"),
            [&](QChar letter, const QString& status) { events << letter + QStringLiteral(": ") + status; },
            {}, command,
            [&](QChar letter, bool done) {
                asked << QStringLiteral("ended %1 %2").arg(letter).arg(done);
                return QStringLiteral(" The drive can be removed.");
            },
            privileges,
            [&](QChar letter) {
                asked << QStringLiteral("removed %1").arg(letter);
                return false;
            });

        // One run covers both drives, so both are announced before either outcome can be known.
        QStringList expectedEvents {
            QStringLiteral("E: Formatting drive E:..."), QStringLiteral("F: Formatting drive F:...")};
        QStringList expectedAsked;
        for (qsizetype i = 0; i < outcomes.size(); ++i) {
            const QChar letter = i == 0 ? u'E' : u'F';
            const bool done = outcomes[i].startsWith(u'+');
            QCOMPARE(formatted.at(size_t(i)), done);
            expectedEvents << letter + QStringLiteral(": ") + outcomes[i].mid(1);
            // The end of the command is told for each drive, failed ones included, and the
            // question about removal follows only after a failure. When the first drive fails and
            // the second succeeds, the order is: ended E, removed E, ended F.
            expectedAsked << QStringLiteral("ended %1 %2").arg(letter).arg(done);
            if (!done)
                expectedAsked << QStringLiteral("removed %1").arg(letter);
        }
        QCOMPARE(formatted.size(), size_t(2));
        QCOMPARE(events, expectedEvents);
        QCOMPARE(asked, expectedAsked);
        QVERIFY(TempScripts().isEmpty());

        // One script, a block for each disk, one EXIT at its end.
        QFile seen(tools.filePath(QStringLiteral("seen.txt")));
        QCOMPARE(seen.exists(), pkexec.isEmpty());
        if (seen.exists()) {
            QVERIFY(seen.open(QIODevice::ReadOnly));
            const QByteArray block = "\r\nCHECK CAPACITY\r\nCLEAN\r\nCONVERT MBR\r\nCREATE PARTITION "
                                     "PRIMARY\r\nSELECT PARTITION 1\r\nACTIVE\r\nFORMAT QUICK FS=FAT32 "
                                     "LABEL=\"BOOT\"\r\nASSIGN LETTER=";
            // Compares the complete script: the blocks stand in the order of the drives, and a
            // single EXIT follows the last, since an EXIT after the first block would end the run
            // before disk 9.
            QCOMPARE(
                seen.readAll(), "SELECT DISK 8" + block + "E\r\nSELECT DISK 9" + block + "F\r\nEXIT\r\n");
        }
    }

    void assignScript_data()
    {
        QTest::addColumn<int>("partition");
        QTest::addColumn<QChar>("letter");
        QTest::addColumn<QByteArray>("script");
        // The script holds no CLEAN and no FORMAT line, so giving a volume its letter leaves the
        // contents alone.
        QTest::newRow("partition")
            << 1 << QChar(u'e')
            << QByteArray("SELECT DISK 7\r\nSELECT PARTITION 1\r\nASSIGN LETTER=E\r\nEXIT\r\n");
        // Partition 0 stands for a volume that fills the disk without a partition table, so there
        // is no partition to select.
        QTest::newRow("whole disk") << 0 << QChar(u'Z')
                                    << QByteArray("SELECT DISK 7\r\nASSIGN LETTER=Z\r\nEXIT\r\n");
    }
    void assignScript()
    {
        QFETCH(int, partition);
        QFETCH(QChar, letter);
        QFETCH(QByteArray, script);
        const QString name = MakeTempFileName();
        SaveScript(name, AssignScriptLines(7, partition, letter));
        QCOMPARE(ReadFile(name), script);
        // The same rule for letters holds here as in the format script.
        QVERIFY_THROWS_EXCEPTION(platform::Error, AssignScriptLines(7, 1, u'B'));
    }

    // Without udisksd, a user's job has the partitioning command mount a
    // volume mounted nowhere, through pkexec, with a script that only assigns
    // the letter. That mount is the program's own: asked again, the job gets
    // it; at the release the command removes the letter again.
    void userMountWithoutUDisks_data()
    {
        QTest::addColumn<QString>("pkexec");
        QTest::addColumn<QString>("error"); // empty: mounted; %1 the device, %2 the letter's folder
        QTest::newRow("authorised") << QStringLiteral("exec \"$@\"") << QString();
        QTest::newRow("refused") << QStringLiteral(
            "echo 'Error executing command as another user: Not authorized' >&2; exit 127")
                                 << QStringLiteral(
                                        "%1 cannot be mounted at %2: the authorisation was refused.");
    }
    void userMountWithoutUDisks()
    {
        QFETCH(QString, pkexec);
        QFETCH(QString, error);
        if (platform::UDisksRunning())
            QSKIP("udisksd runs here: a user's job mounts through it");
        fixture::FixtureTree tree;
        const QString partition = tree.AddUsbStick(QStringLiteral("sdb"), 9, QStringLiteral("STICK"));
        QVERIFY(!partition.isEmpty());
        const QString folder = tree.MountFolder(u'C');
        // The device's major and minor number, which the line in the mount table needs. It is
        // trimmed because the line feed at the end of the file would break that line in two.
        const QString device = QString::fromUtf8(
            ReadFile(tree.roots().sys + QStringLiteral("/block/sdb/") + partition + QStringLiteral("/dev")))
                                   .trimmed();
        // Stands in for the command: keeps the scripts it is given and mounts
        // or unmounts in the made-up mount table.
        QTemporaryDir tools;
        const QString seen = tools.filePath(QStringLiteral("seen.txt"));
        const QString table = tree.roots().mountInfo;
        const QString command = tools.filePath(QStringLiteral("fake diskpart"));
        // Scripts are appended to the record, so a second run shows up as well. Assigning adds a
        // line in the format of Linux's mountinfo, and removing filters that line out again. The
        // blanks around the folder in the grep pattern make it match the whole field only. A
        // semicolon before mv matters, because grep reports failure when no line is left over.
        WriteFile(command,
            QStringLiteral("#!/bin/sh\ncat \"$2\" >>'%1'\n"
                           "if grep -q REMOVE \"$2\"; then grep -v ' %2 ' '%3' >'%3.new'; mv '%3.new' '%3';\n"
                           "  echo 'DiskPart successfully removed the drive letter.'\n"
                           "else echo '200 1 %4 / %2 rw - vfat %5 rw' >>'%3';\n"
                           "  echo 'DiskPart successfully assigned the drive letter.'; fi\n")
                .arg(seen, folder, table, device, tree.NodePath(partition))
                .toUtf8());
        QFile::setPermissions(command, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString fakePkexec = tools.filePath(QStringLiteral("pkexec"));
        WriteFile(fakePkexec, QStringLiteral("#!/bin/sh\n%1\n").arg(pkexec).toUtf8());
        QFile::setPermissions(fakePkexec, QFile::ReadOwner | QFile::ExeOwner);
        const platform::Privileges user {false, fakePkexec};

        platform::Volumes volumes(tree.roots());
        platform::JobMounts mounts(tree.roots());
        const platform::VolumeId volume {9, 1};
        if (!error.isEmpty()) {
            // The error names the device node and the folder it was meant for, followed by the
            // reason. A refused attempt must leave no trace: no script seen by the command, no
            // owner recorded and no temporary file.
            QCOMPARE(ErrorOf([&] { MountForJob(volumes, mounts, volume, command, user); }),
                error.arg(tree.NodePath(partition), folder));
            QVERIFY(!QFileInfo::exists(seen));
            QCOMPARE(mounts.OwnerOf(volume), platform::MountOwner::None);
            QVERIFY(TempScripts().isEmpty());
            return;
        }
        QCOMPARE(MountForJob(volumes, mounts, volume, command, user), folder);
        // The second call must find the mount that the first one made and return the same folder,
        // without asking for rights again.
        QCOMPARE(MountForJob(volumes, mounts, volume, command, user), folder);
        // Two calls, but only one script was recorded.
        QCOMPARE(
            ReadFile(seen), QByteArray("SELECT DISK 9\r\nSELECT PARTITION 1\r\nASSIGN LETTER=C\r\nEXIT\r\n"));
        // The owner, letter and folder are kept with the mount; the owner tells the program's own
        // mount apart from one it must leave alone, and the letter is the one in the REMOVE line
        // at the release.
        const std::optional<platform::OwnMount> mount = mounts.Find(volume);
        QVERIFY(mount);
        QCOMPARE(mount->owner, platform::MountOwner::PartitionCommand);
        QCOMPARE(mount->letter, QChar(u'C'));
        QCOMPARE(mount->mountPoint, folder);

        ReleaseJobMount(volumes, mounts, volume, command, user);
        // The release runs a script of its own, which follows the first in the record and names
        // the letter without selecting a disk.
        QVERIFY(ReadFile(seen).endsWith("ASSIGN LETTER=C\r\nEXIT\r\nREMOVE LETTER=C\r\nEXIT\r\n"));
        QCOMPARE(mounts.OwnerOf(volume), platform::MountOwner::None);
        QVERIFY(mounts.StillMounted().isEmpty());
        // The volume itself is still found after the release; only its mount point is empty.
        QCOMPARE(volumes.Find(volume)->mountPoint, QString());
        QVERIFY(TempScripts().isEmpty());
    }

    // A job's volume that is gone, or blank, is not mounted; the reason
    // names it.
    void mountForJobErrors_data()
    {
        QTest::addColumn<quint64>("disk");
        QTest::addColumn<int>("partition");
        QTest::addColumn<QString>("error"); // %1: the blank whole disk's node
        // Partition 2 is asked of a disk that exists but has no partitions, so the message names
        // the partition and not the disk.
        QTest::newRow("partition gone")
            << quint64(4) << 2 << QStringLiteral("Disk 4 holds no partition 2 now");
        QTest::newRow("disk gone") << quint64(5) << 0 << QStringLiteral("Disk 5 is not present now");
        QTest::newRow("no disk") << quint64(0) << 0 << QStringLiteral("Disk 0 is not present now");
        // The whole disk is there but its node holds nothing recognisable, so the failure comes
        // from looking for a file system, and the message names the node.
        QTest::newRow("blank") << quint64(4) << 0 << QStringLiteral("%1: no file system recognised");
    }
    void mountForJobErrors()
    {
        QFETCH(quint64, disk);
        QFETCH(int, partition);
        QFETCH(QString, error);
        fixture::FixtureTree tree;
        tree.AddDisk(QStringLiteral("sdb"), fixture::Bus::Usb, 4, 1 << 16);
        QVERIFY(tree.MakeNode(QStringLiteral("sdb"), 32 << 20));
        platform::Volumes volumes(tree.roots());
        platform::JobMounts mounts(tree.roots());
        // No command is passed, and the privileges are those of root. The place in the expected
        // text is filled with replace() on a copy, because the rows without %1 would draw a
        // warning from arg().
        QCOMPARE(ErrorOf([&] {
            MountForJob(volumes, mounts, {disk, partition}, {}, {true, {}});
        }),
            QString(error).replace(QStringLiteral("%1"), tree.NodePath(QStringLiteral("sdb"))));
        // The failure has to come before the letter's folder is made, so neither a folder nor a
        // recorded mount remains.
        QVERIFY(!QFileInfo::exists(tree.MountFolder(u'C')));
        QVERIFY(mounts.StillMounted().isEmpty());
    }

private:
    // Held by pointer so that init() can put a new folder in its place, which deletes the previous
    // one. The last is deleted together with the test object.
    std::unique_ptr<QTemporaryDir> m_temp;
};

// Runs the tests with a core application and without a GUI, so no display is needed. The .moc file
// has to be included below because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestFormatStep)
#include "tst_formatstep.moc"
