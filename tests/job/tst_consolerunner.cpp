/*
 * Checks how a console program's output is gathered and judged: a run counts as successful when
 * the phrase "successfully assigned" appears in any case, whatever the exit code. The first slots
 * feed chunks straight into ConsoleOutput, as if each were one read from the child. The later ones
 * start real shell children and check the same rules through the pipe, then the handler that is
 * called while a child runs. Those rely on short sleeps to separate reads and to keep the child
 * alive, so their times belong together.
 */
#include "job/ConsoleRunner.h"
#include "platform/CommandLine.h"

#include <QTest>

namespace {

// A command line that has /bin/sh run `script`; only tests use a shell.
QString Shell(const QString& script)
{
    // Quoting keeps the script one argument. Unquoted, sh -c would take only the first word as its
    // script and the rest as positional parameters.
    return QStringLiteral("/bin/sh -c ") + platform::QuoteArgument(script);
}

} // namespace

class TestConsoleRunner : public QObject {
    Q_OBJECT

private slots:
    void output_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("found");
        // The expected text shows that a chunk loses its blanks and line ends on both sides.
        QTest::newRow("whole phrase") << QList<QByteArray> {"  DiskPart successfully assigned it.\r\n"}
                                      << QByteArray("DiskPart successfully assigned it.") << true;
        QTest::newRow("capitals") << QList<QByteArray> {"SUCCESSFULLY ASSIGNED"}
                                  << QByteArray("SUCCESSFULLY ASSIGNED") << true;
        QTest::newRow("split in a word")
            << QList<QByteArray> {"succes", "sfully assigned"} << QByteArray("successfully assigned") << true;
        // Trimming each chunk drops the blank from the text, yet the phrase is still found. The
        // search therefore cannot rely on Text() alone.
        QTest::newRow("split at the blank")
            << QList<QByteArray> {"successfully ", "assigned"} << QByteArray("successfullyassigned") << true;
        QTest::newRow("split before the blank")
            << QList<QByteArray> {"successfully", " assigned"} << QByteArray("successfullyassigned") << true;
        // A chunk counts only up to its first zero byte, so neither the text nor the search sees
        // what follows.
        QTest::newRow("phrase after a zero byte")
            << QList<QByteArray> {QByteArrayLiteral("ok\0successfully assigned")} << QByteArray("ok")
            << false;
        // The text equals that of the two rows split at the blank, but here bytes were cut off
        // between the two words, so they do not count as adjacent.
        QTest::newRow("zero byte breaks a split phrase")
            << QList<QByteArray> {QByteArrayLiteral("successfully\0x"), " assigned"}
            << QByteArray("successfullyassigned") << false;
        // Both words occur, but "formatted" stands between them.
        QTest::newRow("other text") << QList<QByteArray> {"successfully formatted", " assigned later"}
                                    << QByteArray("successfully formattedassigned later") << false;
    }
    void output()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QByteArray, text);
        QFETCH(bool, found);
        ConsoleOutput output;
        // One object takes the chunks in order, since a phrase may begin in one and end in the
        // next.
        for (const QByteArray& chunk : chunks)
            output.Append(chunk);
        QCOMPARE(output.Text(), text);
        QCOMPARE(output.HasPhrase(), found);
    }

    // A failure's message: the last line that holds more than blanks.
    void lastLine_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QString>("line");
        // The empty line and the line of two blanks at the end are passed over, and the carriage
        // return is not part of the result.
        QTest::newRow("last of several")
            << QList<QByteArray> {"Disk 2 is selected.\r\nCannot mount: busy\r\n\n  \n"}
            << "Cannot mount: busy";
        // The first chunk ends in a blank that must survive, unlike in Text(), or the message
        // would read "DiskPart hasencountered".
        QTest::newRow("split over reads, blanks kept inside") << QList<QByteArray> {
            "first\nDiskPart has ", "encountered an error\n"} << "DiskPart has encountered an error";
        QTest::newRow("nothing") << QList<QByteArray> {" \n"} << "";
    }
    void lastLine()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QString, line);
        ConsoleOutput output;
        for (const QByteArray& chunk : chunks)
            output.Append(chunk);
        QCOMPARE(output.LastLine(), line);
    }

    void runWithMessage()
    {
        // The shell exits with 0 here, but the phrase is missing, so the run fails and its last
        // line becomes the message.
        const ConsoleRun failed
            = RunConsoleCommandWithMessage(Shell(QStringLiteral("echo one; echo 'no disk 9'")), {});
        QVERIFY(!failed.Succeeded);
        QCOMPARE(failed.Message, QStringLiteral("no disk 9"));
        // With no child there is no output to quote, so the message names the program and gives
        // the system's reason.
        const ConsoleRun missing
            = RunConsoleCommandWithMessage(QStringLiteral("\"/nonexistent/diskpart\" /s x"), {});
        QVERIFY(!missing.Succeeded);
        QCOMPARE(missing.Message,
            QStringLiteral("Cannot start \"/nonexistent/diskpart\": No such file or directory"));
    }

    void run_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("expected");
        QTest::newRow("capitals") << QStringLiteral("echo 'DISKPART SUCCESSFULLY ASSIGNED THE LETTER'")
                                  << true;
        // Standard error is searched as well as standard output.
        QTest::newRow("mixed case on stderr") << QStringLiteral("echo 'Successfully Assigned' >&2") << true;
        QTest::newRow("no output") << QStringLiteral("exit 0") << false;
        QTest::newRow("no phrase, exit 0")
            << QStringLiteral("echo 'DiskPart successfully formatted'") << false;
        // The phrase outweighs the exit code; the "exit 0" rows show the reverse, that a clean
        // exit without it is a failure.
        QTest::newRow("phrase, exit 3") << QStringLiteral("echo 'successfully assigned'; exit 3") << true;
        QTest::newRow("no phrase, exit 1") << QStringLiteral("echo failure; exit 1") << false;
        // The child may end while its output still waits in the pipe, so reading has to go on to
        // the end. tr turns the zero bytes into x, as a zero would cut off the rest of its read.
        QTest::newRow("phrase behind 5000 bytes left in the pipe")
            << QStringLiteral("head -c 5000 /dev/zero | tr '\\0' x; echo; echo 'successfully assigned'")
            << true;
        // The pause makes the two halves arrive in separate reads, which repeats the split chunk
        // cases with a real pipe.
        QTest::newRow("split across reads at the blank")
            << QStringLiteral("printf successfully; sleep 0.3; printf ' assigned'") << true;
        QTest::newRow("split across reads after the blank")
            << QStringLiteral("printf 'successfully '; sleep 0.3; printf assigned") << true;
        QTest::newRow("phrase behind a zero byte")
            << QStringLiteral("printf 'done\\000successfully assigned'") << false;
        // A zero byte cuts off only its own read. The whole phrase in a later read is found,
        // unlike a phrase that has its first word before the zero.
        QTest::newRow("phrase in a later read after a zero byte")
            << QStringLiteral("printf 'x\\000y'; sleep 0.3; printf 'successfully assigned'") << true;
    }
    void run()
    {
        QFETCH(QString, script);
        QFETCH(bool, expected);
        QCOMPARE(RunConsoleCommand(Shell(script), [] {}), expected);
    }

    // The handler must not be called even once when no child was started, be it for a missing
    // program or an empty command.
    void missingProgramFailsAtOnce()
    {
        int passes = 0;
        QVERIFY(
            !RunConsoleCommand(QStringLiteral("\"/nonexistent/diskpart\" /s x"), [&passes] { ++passes; }));
        QVERIFY(!RunConsoleCommand(QString(), [&passes] { ++passes; }));
        QCOMPARE(passes, 0);
    }

    void messagesHandledWhileChildRuns()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString marker = folder.filePath(QStringLiteral("ended"));
        int passes = 0;
        int passesBeforeEnd = 0;
        // The marker path is quoted twice: here as one word of the script, then by Shell together
        // with the whole script.
        RunConsoleCommand(
            Shell(QStringLiteral("sleep 0.6; touch %1").arg(platform::QuoteArgument(marker))), [&] {
                ++passes;
                // The child creates the marker only after its sleep, so a missing marker means
                // that it was still running at this call.
                if (!QFile::exists(marker))
                    ++passesBeforeEnd;
            });
        // Three calls within the 0.6 seconds show that waiting does not block the handler. The
        // next check wants at least one more call after the marker appeared.
        QVERIFY2(passesBeforeEnd >= 3, qPrintable(QString::number(passesBeforeEnd)));
        QVERIFY(passes > passesBeforeEnd);
    }

    void throwingHandlerKillsTheChild()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString marker = folder.filePath(QStringLiteral("survived"));
        // The handler throws while the shell is still in its sleep. The exception has to reach the
        // caller, and the shell must not live on to run touch.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
            RunConsoleCommand(
                Shell(QStringLiteral("sleep 0.5; touch %1").arg(platform::QuoteArgument(marker))),
                [] { throw std::runtime_error("stop"); }));
        // 900 ms outlast the child's 500 ms sleep, so a surviving shell would have made the marker
        // by now. A shorter wait than the sleep would let the test pass without proving anything.
        QTest::qWait(900);
        QVERIFY(!QFile::exists(marker));
    }
};

QTEST_GUILESS_MAIN(TestConsoleRunner)
#include "tst_consolerunner.moc"
