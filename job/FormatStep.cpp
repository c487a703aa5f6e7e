/*
 * Formats drives by writing a script for the partitioning command, running it and reading its
 * output. RunFormatSteps builds one script with a block for each disk, RunScript saves it to a
 * temporary file and runs it with the given privileges, and SplitFormatRun cuts the output back
 * into one result per disk. A success phrase in the disk's own output decides, not the exit code.
 * The lists of disks, letters, runs and outcomes share one order, so an index means the same disk
 * in each.
 */
#include "job/FormatStep.h"

#include "job/ConsoleRunner.h"
#include "platform/CommandLine.h"
#include "platform/Error.h"
#include "platform/FatLabel.h"
#include "platform/TempFile.h"
#include "platform/Text.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

namespace {

QString FileError(const QString& what, const QString& fileName, const QString& reason)
{
    return QStringLiteral("Cannot %1 file \"%2\". %3").arg(what, fileName, reason);
}

// Gives the letter in upper case or throws. A and B are refused here, though GetDriveInfo accepts
// them.
QChar CheckedLetter(QChar DriveLetter)
{
    const QChar letter = platform::UpperCase(QString(DriveLetter)).front();
    if (letter < u'C' || letter > u'Z')
        throw platform::Error(QStringLiteral("\"%1\" is not a drive letter from C to Z.").arg(DriveLetter));
    return letter;
}

// The lines of one disk's block of a format script, all but the EXIT.
QStringList FormatBlockLines(quint64 DiskNumber, QChar DriveLetter, const QString& Label)
{
    const QChar letter = CheckedLetter(DriveLetter);
    // The label is made fit for FAT before it goes between quotes in the script. When nothing of
    // it is left, the LABEL clause is dropped instead of being written empty.
    const QString label = SafeVolumeLabel(Label);
    QString format = QStringLiteral("FORMAT QUICK FS=FAT32");
    if (!label.isEmpty())
        format += QStringLiteral(" LABEL=\"%1\"").arg(label);
    // The order matters: each command acts on the disk or partition selected before it, and CLEAN
    // removes the old layout before the new one is made. ASSIGN stands last, and "successfully
    // assigned" is the phrase that RunFormatSteps takes as success.
    return {
        QStringLiteral("SELECT DISK %1").arg(DiskNumber),
        QStringLiteral("CHECK CAPACITY"),
        QStringLiteral("CLEAN"),
        QStringLiteral("CONVERT MBR"),
        QStringLiteral("CREATE PARTITION PRIMARY"),
        QStringLiteral("SELECT PARTITION 1"),
        QStringLiteral("ACTIVE"),
        format,
        AssignLetterLine(letter),
    };
}

// A run of the partitioning command; Ran is false when it never got the
// script (pkexec refused, or the command could not be named), so that its
// output is not the command's.
struct ScriptRun {
    ConsoleRun Run;
    bool Ran = false;
};

ScriptRun RunScript(const QStringList& Lines, const QByteArray& Phrase,
    const std::function<void()>& ProcessMessages, const QString& PartitionCommand,
    const platform::Privileges& Privileges, const std::function<void()>& BeforeRun)
{
    const QString scriptName = MakeTempFileName();
    // Set up before the script is written, so that the file is removed on every way out, also when
    // saving, BeforeRun or ProcessMessages throws. The name is empty when no temporary file could
    // be made.
    const auto removeScript = qScopeGuard([&scriptName] {
        if (!scriptName.isEmpty())
            platform::RemoveFile(scriptName);
    });
    SaveScript(scriptName, Lines);
    // Called only once the script is on disk: if saving throws, no status has announced a run that
    // will not start.
    if (BeforeRun)
        BeforeRun();
    // An empty result means the path cannot be quoted. It is reported as a run that never started,
    // with the path in the message.
    if (platform::QuoteProgram(PartitionCommand).isEmpty())
        return {{false,
            QStringLiteral("the path of the partitioning command holds a quote: %1").arg(PartitionCommand),
            -1, {}, {}}};

    QStringList arguments;
    try {
        arguments
            = platform::PrivilegedArguments({PartitionCommand, QStringLiteral("/s"), scriptName}, Privileges);
    } catch (const platform::Error& error) {
        return {{false, error.message(), -1, {}, {}}};
    }
    // The first argument is the program and is quoted by its own rule, the others as arguments.
    // RunConsoleCommandWithMessage splits the line again, so the quoting must bring back exactly
    // these pieces.
    QString commandLine = platform::QuoteProgram(arguments.takeFirst());
    for (const QString& argument : arguments)
        commandLine += u' ' + platform::QuoteArgument(argument);
    const ConsoleRun run = RunConsoleCommandWithMessage(commandLine, ProcessMessages, Phrase);
    // pkexec's refusal: the command never ran, and pkexec says why.
    if (const QString refusal
        = Privileges.root ? QString() : platform::PkexecRefusal(run.ExitCode, run.Output);
        !refusal.isEmpty())
        return {{false, refusal, run.ExitCode, run.Output, run.Lines}};
    // Ran says only that the command got its script; whether it did its work is for the phrase in
    // Run to tell.
    return {run, true};
}

} // namespace

QString MakeTempFileName()
{
    try {
        return platform::CreateTempFile(QStringLiteral("~"), QStringLiteral(".TMP"));
    } catch (...) {
        // The empty name is the error sign. SaveScript cannot open it and throws, so RunScript
        // ends there without starting anything.
        return QString();
    }
}

QString SafeVolumeLabel(const QString& Label)
{
    return platform::FatLabel(Label);
}

QString AssignLetterLine(QChar DriveLetter)
{
    return QStringLiteral("ASSIGN LETTER=%1").arg(CheckedLetter(DriveLetter));
}

QStringList FormatScriptLines(quint64 DiskNumber, QChar DriveLetter, const QString& Label)
{
    return FormatBlockLines(DiskNumber, DriveLetter, Label) << QStringLiteral("EXIT");
}

void SaveScript(const QString& FileName, const QStringList& Lines)
{
    QByteArray text;
    for (const QString& line : Lines)
        text += line.toLatin1() + "\r\n";
    QFile file(FileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw platform::Error(FileError(QStringLiteral("create"), FileName, file.errorString()));
    // The write may only fill QFile's buffer, so an error such as a full disk can first show at
    // the flush. Without it the command could be given a script that is cut short.
    if (file.write(text) != text.size() || !file.flush())
        throw platform::Error(FileError(QStringLiteral("write"), FileName, file.errorString()));
}

// Turns the command's capacity finding into a message for the user, or gives an empty text when
// the output holds none. The letter is checked before the search, so a bad one throws in either
// case.
QString CapacityFindingText(QChar DriveLetter, const QByteArray& Output, const QLocale& locale)
{
    static const QRegularExpression smaller(
        QStringLiteral("reports (\\d+) bytes but holds only (\\d+) bytes: it is counterfeit or failing"));
    // The groups are the reported size, the byte at which writing failed and the reason in
    // parentheses.
    static const QRegularExpression unwritable(
        QStringLiteral("reports (\\d+) bytes but cannot be written at byte (\\d+) \\(([^)]*)\\): it is "
                       "counterfeit or failing"));
    const QString output = QString::fromLocal8Bit(Output);
    const auto size = [&](const QString& bytes) {
        // Units of 2^30 bytes with one decimal: 62914560000 bytes is 58.59 and reads "58.6 GB"
        // where the decimal separator is a point.
        return locale.toString(bytes.toDouble() / 1073741824.0, 'f', 1) + QStringLiteral(" GB");
    };
    const QString drive = QStringLiteral("Drive %1:").arg(CheckedLetter(DriveLetter));
    const QString end = QStringLiteral(": it is counterfeit or failing. Nothing was copied.");
    if (const QRegularExpressionMatch found = smaller.match(output); found.hasMatch())
        return QStringLiteral("%1 reports %2 but holds only %3")
                   .arg(drive, size(found.captured(1)), size(found.captured(2)))
            + end;
    if (const QRegularExpressionMatch found = unwritable.match(output); found.hasMatch())
        return QStringLiteral("%1 reports %2 but cannot be written at %3 (%4)")
                   .arg(drive, size(found.captured(1)), size(found.captured(2)), found.captured(3))
            + end;
    return {};
}

QString PartitionCommandPath()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    // Tried in order, both relative to the program's own folder: first the tools folder beside it,
    // then the libexec folder, which is still found when the whole tree is moved.
    const QString candidates[] = {
        programFolder + QStringLiteral("/../tools/diskpart/diskpart"),
        programFolder + QStringLiteral("/../" STICKWRIGHT_LIBEXEC_DIR "/stickwright/diskpart"),
    };
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isExecutable())
            return QFileInfo(candidate).canonicalFilePath();
    // The path set at build time is the last resort and is returned untested; if nothing is there,
    // the failure shows when the command is run.
    return QStringLiteral(STICKWRIGHT_FULL_LIBEXEC_DIR "/stickwright/diskpart");
}

ConsoleRun RunPartitionScript(const QStringList& Lines, const QByteArray& Phrase,
    const std::function<void()>& ProcessMessages, const QString& PartitionCommand,
    const platform::Privileges& Privileges, const std::function<void()>& BeforeRun)
{
    return RunScript(Lines, Phrase, ProcessMessages, PartitionCommand, Privileges, BeforeRun).Run;
}

QList<ConsoleRun> SplitFormatRun(
    const ConsoleRun& Run, const QList<TFormatDisk>& Disks, const QByteArray& Phrase)
{
    // A single disk owns the whole output, so no heading is needed and the run's own message and
    // exit code stay as they are.
    if (Disks.size() == 1)
        return {Run};
    // Each disk's block runs from its heading to the next disk's; a disk
    // whose heading is missing gets nothing of the output.
    QList<QByteArray> blocks(Disks.size());
    qsizetype next = 0;
    QByteArray* block = nullptr;
    for (const QByteArray& line : Run.Lines.split('\n')) {
        const QByteArray text = platform::Trim(line);
        // Looks only at disks after the last one matched, as the blocks come in script order. For
        // disks 2, 3 and 5 with the heading of 3 missing, the heading of 5 skips to the third
        // block and the second stays empty.
        for (qsizetype i = next; i < Disks.size(); ++i) {
            // The text before the number and the full stop after it make the match exact: the
            // heading of disk 12 is not taken for disk 2 or disk 1.
            if (text.startsWith("Script lines ")
                && text.endsWith(QStringLiteral(": disk %1.").arg(Disks[i].DiskNumber).toLatin1())) {
                block = &blocks[i];
                next = i + 1;
                break;
            }
        }
        // Lines before the first heading belong to no disk and are dropped; a heading itself goes
        // into the block it opens.
        if (block)
            *block += line + '\n';
    }
    QList<ConsoleRun> runs;
    for (const QByteArray& lines : blocks) {
        if (lines.isEmpty()) {
            // A disk without a block counts as failed and carries the message of the whole run,
            // which tells why the command stopped.
            runs.append({false, Run.Message, Run.ExitCode, {}, {}});
            continue;
        }
        // A new gatherer for each block keeps the phrase of one disk from counting for another and
        // makes the message the last line of this block. The exit code is that of the whole run,
        // since there was one process.
        ConsoleOutput output(Phrase);
        output.Append(lines);
        runs.append({output.HasPhrase(), output.LastLine(), Run.ExitCode, lines, lines});
    }
    return runs;
}

// Formats all the disks in one run of the command and returns one outcome per disk, in the order
// of Disks. After the run each disk gets its CommandEnded call, then its final status. An
// exception while the script is built or saved leaves before any of that.
std::vector<bool> RunFormatSteps(const QList<TFormatDisk>& Disks, const QString& Label,
    const std::function<void(QChar DriveLetter, const QString&)>& ShowStatus,
    const std::function<void()>& ProcessMessages, const QString& PartitionCommand,
    const std::function<QString(QChar DriveLetter, bool Formatted)>& CommandEnded,
    const platform::Privileges& Privileges, const std::function<bool(QChar DriveLetter)>& DriveRemoved)
{
    if (Disks.isEmpty())
        return {};
    QStringList lines;
    QList<QChar> letters;
    // The whole script is built before anything runs, so a bad letter in any entry throws while
    // every disk is still untouched.
    for (const TFormatDisk& disk : Disks) {
        lines += FormatBlockLines(disk.DiskNumber, disk.DriveLetter, Label);
        letters << CheckedLetter(disk.DriveLetter);
    }
    // EXIT would end the whole script: once, after the last block.
    lines << QStringLiteral("EXIT");

    const auto show = [&](QChar letter, const QString& status) {
        if (ShowStatus)
            ShowStatus(letter, status);
        if (ProcessMessages)
            ProcessMessages();
    };
    const ScriptRun script
        = RunScript(lines, "successfully assigned", ProcessMessages, PartitionCommand, Privileges, [&] {
              for (QChar letter : letters)
                  show(letter, QStringLiteral("Formatting drive %1:...").arg(letter));
          });
    // When the command never got the script there are no headings to split by, so every disk gets
    // the same failed run with the same reason.
    const QList<ConsoleRun> runs
        = script.Ran ? SplitFormatRun(script.Run, Disks) : QList<ConsoleRun>(Disks.size(), script.Run);

    std::vector<bool> outcomes;
    for (qsizetype i = 0; i < Disks.size(); ++i) {
        const QChar letter = letters[i];
        const ConsoleRun& run = runs[i];
        bool formatted = run.Succeeded;
        QString reason = run.Message.isEmpty() ? QStringLiteral("the partitioning command gave no message")
                                               : run.Message;
        QString after;
        // Called for failed disks too. Its text is added to the success message, and a
        // platform::Error from it turns a success into a failure; other exceptions pass through
        // and end the loop.
        if (CommandEnded) {
            try {
                after = CommandEnded(letter, formatted);
            } catch (const platform::Error& error) {
                // The command's own failure, when it failed, is the reason shown.
                if (formatted)
                    reason = error.message();
                formatted = false;
            }
        }
        // The finding is the line that ended the disk's block.
        const QString counterfeit = CapacityFindingText(letter, run.Message.toLocal8Bit());
        // The first case that fits decides the text. Removal is asked about only after a failure
        // and goes before the capacity finding, since a drive pulled out explains the failure
        // better than what the command printed last.
        if (formatted)
            show(letter, QStringLiteral("Drive %1: successfully formatted.").arg(letter) + after);
        else if (DriveRemoved && DriveRemoved(letter))
            show(letter, QStringLiteral("Drive %1: was removed during the format.").arg(letter));
        else if (!counterfeit.isEmpty())
            show(letter, counterfeit);
        else
            show(letter,
                platform::WithReason(QStringLiteral("Error on formatting drive %1:").arg(letter), reason));
        outcomes.push_back(formatted);
    }
    return outcomes;
}
