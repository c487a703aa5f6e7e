/*
 * Tests a command line tool at three levels. The parser is called directly and its result
 * flattened to one string by Described, so that a table can hold requests and usage errors alike.
 * The built program is then run as a child process, for its exit status, its two output streams
 * and the libraries it loads. Last, a job report writes into a memory buffer, and the bytes are
 * compared with the full text expected of each mode. The tables come from the _data slots, which
 * Qt Test calls before the slot of the same name.
 */
#include "cli/Arguments.h"
#include "cli/JobReport.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The request a line gives, in one text, for the table; or "usage: " and the
// error's text.
QString Described(const std::variant<TCliRequest, TCliUsageError>& Parsed)
{
    // The error is handled first, so the std::get below finds the request and cannot throw.
    if (const auto* error = std::get_if<TCliUsageError>(&Parsed))
        return QStringLiteral("usage: ") + error->Text;
    const TCliRequest& request = std::get<TCliRequest>(Parsed);
    // Indexed by the number of the command, so the order here must be that of the command enum; a
    // command added there needs its name at the same place.
    static const char* const Names[] = {"list", "check", "write", "help", "version"};
    QStringList parts {QString::fromLatin1(Names[int(request.Command)])};
    // Null means no image was given; an image given as an empty string would still show, as
    // "iso=".
    if (!request.ISOFile.isNull())
        parts << QStringLiteral("iso=") + request.ISOFile;
    for (QChar drive : request.Drives)
        parts << QStringLiteral("drive=") + drive;
    if (request.AllDrives)
        parts << QStringLiteral("all");
    // Tests whether a label was given, not whether it has text: an empty one shows as "label=",
    // which the table relies on.
    if (request.Label)
        parts << QStringLiteral("label=") + *request.Label;
    // Formatting is the default, so its absence is what gets named. The parts come in a fixed
    // order, whatever the order on the command line.
    if (!request.Format)
        parts << QStringLiteral("no-format");
    if (request.Yes)
        parts << QStringLiteral("yes");
    if (request.Json)
        parts << QStringLiteral("json");
    return parts.join(u' ');
}

// The report's texts call this unit MB: 40 * MiB is 41943040 bytes and reads "40.0 MB".
constexpr qint64 MiB = 1 << 20;

} // namespace

// stickwright-cli: its command line, its exit statuses run as a user would
// (without a display), and the report of a job in each of its three forms.
class TestCli : public QObject {
    Q_OBJECT

private slots:
    void arguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("request");
        QTest::newRow("list") << QStringList {"list"} << "list";
        QTest::newRow("list as JSON") << QStringList {"list", "--json"} << "list json";
        // Drive letters come out in upper case and without their colon, in the order given: "f:"
        // and "G" become F and G.
        QTest::newRow("write, both value forms, letters as typed") << QStringList {"write", "--iso", "a.iso",
            "--drive", "f:", "--drive=G", "--label=My Stick",
            "--yes"} << "write iso=a.iso drive=F drive=G label=My Stick yes";
        QTest::newRow("check every drive, no format") << QStringList {"check", "--all", "--iso=b.iso",
            "--no-format", "--json"} << "check iso=b.iso all no-format json";
        QTest::newRow("an empty label is a label") << QStringList {"write", "--iso", "a.iso", "--drive",
            "F:", "--label", ""} << "write iso=a.iso drive=F label=";
        // The unknown option before it raises no error, so help is found before the other
        // arguments are judged.
        QTest::newRow("--help wins wherever it stands")
            << QStringList {"write", "--bogus", "--help"} << "help";
        QTest::newRow("--version") << QStringList {"--version"} << "version";

        QTest::newRow("no command") << QStringList {} << "usage: a command is needed: list, check or write.";
        QTest::newRow("unknown command") << QStringList {
            "burn"} << "usage: unknown command \"burn\"; the commands are list, check and write.";
        QTest::newRow("unknown option")
            << QStringList {"list", "--fast"} << "usage: unknown option \"--fast\".";
        QTest::newRow("a stray argument")
            << QStringList {"write", "--iso", "a.iso", "F:"} << "usage: unexpected argument \"F:\".";
        QTest::newRow("a job's option to list")
            << QStringList {"list", "--drive", "F:"} << "usage: --drive does not apply to list.";
        QTest::newRow("--yes to check") << QStringList {"check", "--iso", "a.iso", "--all", "--yes"}
                                        << "usage: --yes does not apply to check.";
        // Drives are compared after their letters are normalized, so "F:" and "f" count as the
        // same drive.
        QTest::newRow("a drive named twice") << QStringList {"write", "--iso", "a.iso", "--drive",
            "F:", "--drive", "f"} << "usage: drive F: is named twice.";
        QTest::newRow("not a letter") << QStringList {"write", "--iso", "a.iso", "--drive", "/dev/sdb"}
                                      << "usage: \"/dev/sdb\" is not a drive letter from C: to Z:.";
        QTest::newRow("a letter outside C to Z") << QStringList {"write", "--iso", "a.iso", "--drive", "A:"}
                                                 << "usage: \"A:\" is not a drive letter from C: to Z:.";
        QTest::newRow("no image") << QStringList {"write", "--drive", "F:"}
                                  << "usage: --iso names the image to write.";
        // An argument that looks like an option is not taken as a value. Otherwise "--drive" would
        // become the image and "F:" a stray argument.
        QTest::newRow("an option as the image")
            << QStringList {"write", "--iso", "--drive", "F:"} << "usage: --iso needs a value.";
        QTest::newRow("two images") << QStringList {"write", "--iso", "a.iso", "--iso", "b.iso", "--all"}
                                    << "usage: --iso is given twice; a job writes one image.";
        QTest::newRow("no drive") << QStringList {"check", "--iso", "a.iso"}
                                  << "usage: --drive names a drive to write (or --all every USB drive).";
        QTest::newRow("--all and --drive") << QStringList {"write", "--iso", "a.iso", "--all", "--drive",
            "F:"} << "usage: --all and --drive exclude each other.";
        QTest::newRow("a value to a flag")
            << QStringList {"write", "--iso", "a.iso", "--all", "--yes=no"} << "usage: --yes takes no value.";
        // The label is refused rather than ignored, since without a format nothing would apply it.
        QTest::newRow("a label without a format")
            << QStringList {"write", "--iso", "a.iso", "--all", "--no-format", "--label", "X"}
            << "usage: --label names the volume a format makes; --no-format keeps the volume's own.";
    }
    void arguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, request);
        QCOMPARE(Described(ParseCliArguments(arguments)), request);
    }

    // The program as a script runs it: no display, no terminal. What the
    // system must refuse is refused whatever drives this machine has: the
    // image is a folder, so a drive that exists and is on the USB bus is
    // refused all the same.
    void exitStatus_data()
    {
        // Three statuses are expected: 0 for success, 2 for a command line that cannot be carried
        // out as given, and 3 for a job refused when it is tried.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output"); // in standard output, or standard error for a failure
        QTest::newRow("help") << QStringList {"--help"} << 0 << "Usage: stickwright-cli list [--json]";
        QTest::newRow("version") << QStringList {"--version"} << 0
                                 << "stickwright-cli " STICKWRIGHT_VERSION "\n";
        QTest::newRow("usage") << QStringList {"write", "--iso"} << 2
                               << "stickwright-cli: --iso needs a value.\nTry \"stickwright-cli --help\".";
        // Standard input is the null device in this test, so nobody can answer the question.
        // Status 2 shows that the program ends instead of waiting or formatting.
        QTest::newRow("a format with no terminal to confirm it") << QStringList {"write", "--iso", "a.iso",
            "--drive", "Z:"} << 2 << "there is no terminal to confirm the format on; --yes confirms it.";
        // FOLDER is a placeholder that exitStatus() replaces with the path of a temporary folder.
        // Just the program's prefix is compared, as the reason after it can differ between
        // machines.
        QTest::newRow("check: an image that is a folder")
            << QStringList {"check", "--iso", "FOLDER", "--drive", "Z:"} << 3 << "stickwright-cli: ";
        // Reaching status 3 instead of 2 shows that the missing terminal was no obstacle: without
        // a format there is nothing to confirm.
        QTest::newRow("write without format needs no terminal") << QStringList {"write", "--iso", "FOLDER",
            "--drive", "Z:", "--no-format"} << 3 << "stickwright-cli: ";
    }
    void exitStatus()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, output);
        // Lives until the slot returns, so the path exists for as long as the program runs; the
        // folder is then removed.
        const QTemporaryDir folder;
        arguments.replaceInStrings(QStringLiteral("FOLDER"), folder.path());
        QProcess program;
        // The rest of the environment is kept, and just the variables that would point to a
        // display or choose a Qt platform are taken out.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        program.setProcessEnvironment(environment);
        // Reads as end of file at once and is no terminal, even when the test itself is started
        // from one.
        program.setStandardInputFile(QProcess::nullDevice());
        program.start(QStringLiteral(CLI_PROGRAM), arguments);
        // Also false when the program could not be started, so a wrong path fails here.
        QVERIFY(program.waitForFinished(30000));
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        const QString error = QString::fromUtf8(program.readAllStandardError());
        // Checked before the exit code, which has a meaning only after a normal exit.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), status);
        // On a mismatch both streams are printed, so the program's own message is seen.
        QVERIFY2((status == 0 ? out : error).contains(output), qPrintable(out + error));
        // The other stream must stay empty: a script that reads standard output never finds an
        // error text there, and a success writes nothing to standard error.
        QCOMPARE(status == 0 ? error : out, QString());
    }

    // The command line runs where no graphical library is installed.
    void linksNoGuiLibrary()
    {
        // ldd also lists the libraries that other libraries pull in, so an indirect dependency on
        // a graphical one is found too.
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {QStringLiteral(CLI_PROGRAM)});
        QVERIFY(ldd.waitForFinished(30000));
        const QByteArray libraries = ldd.readAllStandardOutput();
        // Guards the loop below: if ldd gave no list, none of the names would be found and the
        // test would pass without having checked anything.
        QVERIFY2(libraries.contains("libQt6Core"), libraries.constData());
        for (const char* library : {"libQt6Gui", "libQt6Widgets", "libQt6Svg", "libX11", "libwayland"})
            QVERIFY2(!libraries.contains(library), library);
    }

    // A job of drive F: from its format to its outcome, in each form. The
    // copy's own percentage texts stand behind its progress; plain lines
    // show a phase at each tenth; a terminal redraws the drive's line.
    void report_data()
    {
        // The mode is stored as a number, which report() casts back to TReportMode.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("output");
        // The report at 22 of 40 MB has no line: 55% lies in the same tenth as the 50% already
        // shown.
        QTest::newRow("plain lines") << int(TReportMode::Lines)
                                     << "Formatting drive F:...\n"
                                        "Drive F: successfully formatted.\n"
                                        "F: Copying 0.0 MB of 40.0 MB\n"
                                        "F: Copying 20.0 MB of 40.0 MB · 10.0 MB/s · 2 s left\n"
                                        "F: Copying 40.0 MB of 40.0 MB · 10.0 MB/s\n"
                                        "F: Verifying 40.0 MB of 40.0 MB · 40.0 MB/s\n"
                                        "ISO content successfully copied to drive F:\n";
        // ESC[1A goes up one line, ESC[K clears to the end of the line and ESC[J to the end of the
        // screen. The first progress line has nothing above it to replace and so does not go up;
        // each later one overwrites the one before. The outcome clears the progress line and takes
        // its place.
        QTest::newRow("terminal") << int(TReportMode::Terminal)
                                  << "Formatting drive F:...\n"
                                     "Drive F: successfully formatted.\n"
                                     "\r\x1b[KF: Copying 0.0 MB of 40.0 MB\n"
                                     "\x1b[1A\r\x1b[KF: 20.0 MB of 40.0 MB · 10.0 MB/s · 2 s left\n"
                                     "\x1b[1A\r\x1b[KF: 22.0 MB of 40.0 MB · 10.0 MB/s · 2 s left\n"
                                     "\x1b[1A\r\x1b[KF: Copying 40.0 MB of 40.0 MB · 10.0 MB/s\n"
                                     "\x1b[1A\r\x1b[KF: Verifying 40.0 MB of 40.0 MB · 40.0 MB/s\n"
                                     "\x1b[1A\x1b[JISO content successfully copied to drive F:\n";
        // Keys stand in alphabetical order, as QJsonObject keeps them. Progress is given in raw
        // bytes and milliseconds, and each call has its line, the one at 55% included. The raw
        // string starts its lines at the margin because any indentation would be part of the
        // expected text.
        QTest::newRow("JSON lines") << int(TReportMode::Json)
                                    << R"({"drive":"F:","event":"phase","phase":"formatting"}
{"drive":"F:","event":"status","text":"Formatting drive F:..."}
{"drive":"F:","event":"status","text":"Drive F: successfully formatted."}
{"drive":"F:","event":"phase","phase":"copying"}
{"done":0,"drive":"F:","elapsedMs":0,"event":"progress","phase":"copying","total":41943040}
{"done":20971520,"drive":"F:","elapsedMs":2000,"event":"progress","phase":"copying","total":41943040}
{"done":23068672,"drive":"F:","elapsedMs":2200,"event":"progress","phase":"copying","total":41943040}
{"done":41943040,"drive":"F:","elapsedMs":4000,"event":"progress","phase":"copying","total":41943040}
{"drive":"F:","event":"phase","phase":"verifying"}
{"done":41943040,"drive":"F:","elapsedMs":1000,"event":"progress","phase":"verifying","total":41943040}
{"drive":"F:","event":"end","result":"ready","text":"ISO content successfully copied to drive F:"}
)";
    }
    // Plays one fixed sequence of calls for all three modes, so the rows differ by the mode alone.
    // A changed call here means changing the three expected texts.
    void report()
    {
        QFETCH(int, mode);
        QFETCH(QString, output);
        QBuffer out;
        // With "Copying " the line at 20 MB would be 52 characters long; without it, 44. The line
        // at 40 MB has no time left to show and fits with the name, at 41.
        out.open(QIODevice::WriteOnly);
        // 48 columns: the phase's name goes where the whole text does not fit.
        TJobReport report(TReportMode(mode), out, 48, QLocale::c());
        const QChar f = u'F';
        report.Phase(f, TJobPhase::Formatting);
        report.Status(f, QStringLiteral("Formatting drive F:..."));
        report.Status(f, QStringLiteral("Drive F: successfully formatted."));
        report.Phase(f, TJobPhase::Copying);
        // This text and the one with the percentage below are expected in no mode, unlike the two
        // sent while formatting.
        report.Status(f, QStringLiteral("Copying ISO content to drive F:..."));
        report.Progress(f, 0, 40 * MiB, 0);
        // 20 MB in 2 s is 10.0 MB/s, which leaves 2 s for the other 20 MB.
        report.Progress(f, 20 * MiB, 40 * MiB, 2000);
        report.Status(f, QStringLiteral("Copying ISO content to drive F: (50.00%)..."));
        report.Progress(f, 22 * MiB, 40 * MiB, 2200);
        report.Progress(f, 40 * MiB, 40 * MiB, 4000);
        report.Phase(f, TJobPhase::Verifying);
        // The time counts from the start of the phase: 40 MB in 1000 ms is 40.0 MB/s, with the 4 s
        // of copying left out.
        report.Progress(f, 40 * MiB, 40 * MiB, 1000);
        report.End(
            {TJobResult::Succeeded, f, {}, QStringLiteral("ISO content successfully copied to drive F:")});
        // Decoded as UTF-8 because the separating dot in the texts is not ASCII.
        QCOMPARE(QString::fromUtf8(out.data()), output);
    }

    // Every JSON line stands alone; an outcome's error is part of its line.
    void reportFailureAsJson()
    {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        TJobReport report(TReportMode::Json, out);
        // The false after the question is the answer, which the report writes to the line along
        // with it.
        report.Question(
            {TJobQuestion::TKind::Confirmation, QStringLiteral("Are you sure?"), QStringLiteral("Wipe?")},
            false);
        // The third field is the error and the fourth the text of a success, left empty here. No
        // phase of drive G was reported before, so an outcome can stand without one.
        report.End({TJobResult::Failed, u'G', QStringLiteral("Cannot save the script."), {}});
        const QList<QByteArray> lines = out.data().split('\n');
        // Two lines, each ended by a newline, split into three pieces with the last one empty. The
        // size is checked before the pieces are indexed.
        QCOMPARE(lines.size(), 3);
        // The default of true makes a missing or non-boolean "answer" fail, instead of passing for
        // false.
        QCOMPARE(
            QJsonDocument::fromJson(lines[0]).object().value(QStringLiteral("answer")).toBool(true), false);
        const QJsonObject end = QJsonDocument::fromJson(lines[1]).object();
        QCOMPARE(end.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
        QCOMPARE(end.value(QStringLiteral("error")).toString(), QStringLiteral("Cannot save the script."));
        QCOMPARE(end.value(QStringLiteral("drive")).toString(), QStringLiteral("G:"));
    }
};

// Creates a QCoreApplication, so the test itself needs no display either.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
