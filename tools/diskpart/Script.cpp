/*
 * Turns the text of a partitioning script into checked commands and cuts them into blocks by disk.
 * ParseScript hands each non-blank line to ParseCommand, which splits it into words, matches an
 * upper-cased copy and passes verbs with arguments to helpers. Bad input ends in Fail, whose
 * exception stops the parse at the first wrong line, so no partial list gets out. ScriptBlocks
 * returns views into the finished list, which must therefore outlive the blocks and stay
 * unchanged. ScriptFileProblem stands apart and judges a file by its type, owner and mode.
 */
#include "Script.h"

#include "platform/Error.h"
#include "platform/FatLabel.h"
#include "platform/Text.h"

#include <QSet>
#include <QStringList>

namespace diskpart {
namespace {

[[noreturn]] void Fail(int lineNumber, const QString& reason)
{
    throw platform::Error(QStringLiteral("Line %1: %2").arg(lineNumber).arg(reason));
}

Command Make(Command::Kind kind, int lineNumber)
{
    Command command;
    command.kind = kind;
    command.line = lineNumber;
    return command;
}

// Words are split at blanks outside double quotes; the quotes stay in the
// word so that the LABEL value can be checked as written.
QStringList Words(const QString& line, int lineNumber)
{
    QStringList words;
    QString word;
    bool quoted = false;
    for (QChar c : line) {
        // A quote only switches the state and is still added to the word below, so LABEL="MY DISK"
        // stays one word with both its quotes.
        if (c == u'"')
            quoted = !quoted;
        // Codes up to 32 count as blanks, tabs and other control codes included. Inside quotes
        // they stay in the word and are left to the label check.
        if (!quoted && c.unicode() <= 32) {
            if (!word.isEmpty())
                words << word;
            word.clear();
        } else {
            word += c;
        }
    }
    if (quoted)
        Fail(lineNumber, QStringLiteral("a double quote is not closed."));
    if (!word.isEmpty())
        words << word;
    return words;
}

quint64 Number(const QString& text, int lineNumber)
{
    // The digit test comes first because toULongLong would also take a sign, as in "+5". A number
    // too large for 64 bits clears ok in the conversion and is refused the same way.
    bool ok = !text.isEmpty()
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    const quint64 number = ok ? text.toULongLong(&ok) : 0;
    if (!ok)
        Fail(lineNumber, QStringLiteral("\"%1\" is not a number.").arg(text));
    return number;
}

// "n" or "=n" after the word DISK or PARTITION.
quint64 SelectNumber(const QStringList& words, int lineNumber)
{
    // Takes "DISK=8" as a single word; "DISK 8" has three words in all and is read further down.
    // "DISK=" leaves an empty text, which Number refuses.
    if (words.size() == 2 && words[1].contains(u'=')) {
        const qsizetype equals = words[1].indexOf(u'=');
        return Number(words[1].mid(equals + 1), lineNumber);
    }
    if (words.size() != 3)
        Fail(lineNumber,
            QStringLiteral("SELECT %1 needs exactly one number.").arg(words[1].section(u'=', 0, 0)));
    return Number(words[2], lineNumber);
}

void ExpectWords(const QStringList& upper, const QStringList& expected, int lineNumber)
{
    // The whole list is compared, so a surplus word fails just like a missing or wrong one.
    if (upper != expected)
        Fail(lineNumber, QStringLiteral("expected \"%1\".").arg(expected.join(u' ')));
}

std::optional<QString> Label(const QString& value, int lineNumber)
{
    QString label = value;
    // Only a pair of quotes around the whole value is taken off; one left inside or at a single
    // end is an error.
    if (label.size() >= 2 && label.startsWith(u'"') && label.endsWith(u'"'))
        label = label.mid(1, label.size() - 2);
    if (label.contains(u'"'))
        Fail(lineNumber, QStringLiteral("a volume label cannot hold a double quote."));
    // Must come before LabelProblem, which refuses lower-case letters: "my disk" passes as MY
    // DISK.
    label = platform::UpperCase(label);
    const QString problem = LabelProblem(label);
    if (!problem.isEmpty())
        Fail(lineNumber, problem);
    label = platform::FatLabel(label);
    // A blank label, as in LABEL="", ends up the same as no LABEL at all.
    if (label.isEmpty())
        return std::nullopt;
    return label;
}

Command Format(const QStringList& words, const QStringList& upper, int lineNumber)
{
    Command command = Make(Command::Kind::Format, lineNumber);
    bool quick = false;
    bool fat32 = false;
    // Options may come in any order, and a later LABEL replaces an earlier one. Whether FS=FAT32
    // and QUICK were both given can only be told after the loop.
    for (qsizetype i = 1; i < words.size(); ++i) {
        if (upper[i] == u"QUICK") {
            quick = true;
        } else if (upper[i] == u"FS=FAT32") {
            // This exact match has to stand before the general "FS=" test, which rejects whatever
            // reaches it.
            fat32 = true;
        } else if (upper[i].startsWith(u"FS=")) {
            Fail(lineNumber,
                QStringLiteral("only the FAT32 file system is supported, not \"%1\".").arg(words[i].mid(3)));
        } else if (upper[i].startsWith(u"LABEL=")) {
            command.label = Label(words[i].mid(6), lineNumber);
        } else {
            Fail(lineNumber, QStringLiteral("FORMAT does not know \"%1\".").arg(words[i]));
        }
    }
    if (!fat32)
        Fail(lineNumber, QStringLiteral("FORMAT needs FS=FAT32."));
    if (!quick)
        Fail(lineNumber, QStringLiteral("only a QUICK format is supported."));
    return command;
}

// ASSIGN LETTER=X and REMOVE LETTER=X.
Command Letter(Command::Kind kind, const QStringList& upper, int lineNumber)
{
    if (upper.size() != 2 || !upper[1].startsWith(u"LETTER="))
        Fail(lineNumber, QStringLiteral("expected \"%1 LETTER=X\".").arg(upper[0]));
    const QString letter = upper[1].mid(7);
    // Exactly one letter is taken, so "LETTER=E:" fails, as do A and B.
    if (letter.size() != 1 || letter[0] < u'C' || letter[0] > u'Z')
        Fail(lineNumber, QStringLiteral("\"%1\" is not a drive letter from C to Z.").arg(letter));
    Command command = Make(kind, lineNumber);
    command.letter = letter[0];
    return command;
}

} // namespace

QString LabelProblem(const QString& label)
{
    // Blanks at the ends do not count towards the length, but the loop below still looks at every
    // character of the untrimmed label.
    if (platform::Trim(label).size() > platform::FatLabelLength)
        return QStringLiteral("a volume label holds at most %1 characters.").arg(platform::FatLabelLength);
    // Each character goes through the label filter alone; one that comes back changed or dropped
    // is the one named in the message.
    for (QChar c : label)
        if (platform::FatLabelCharacters(QString(c)) != c)
            return QStringLiteral("a volume label cannot hold the character \"%1\".").arg(c);
    return QString();
}

Command ParseCommand(const QString& line, int lineNumber)
{
    const QStringList words = Words(line, lineNumber);
    QStringList upper;
    // Both lists run in step: upper serves for matching, words keeps the spelling of the script
    // for messages and for the label.
    for (const QString& word : words)
        upper << platform::UpperCase(word);
    if (upper.isEmpty())
        Fail(lineNumber, QStringLiteral("no command."));

    const QString& verb = upper[0];
    if (verb == u"SELECT" && upper.size() >= 2) {
        // Cuts "DISK=8" down to "DISK", so both ways of writing the number reach the same branch.
        const QString object = upper[1].section(u'=', 0, 0);
        if (object == u"DISK" || object == u"PARTITION") {
            Command command = Make(
                object == u"DISK" ? Command::Kind::SelectDisk : Command::Kind::SelectPartition, lineNumber);
            command.number = SelectNumber(upper, lineNumber);
            // Only partitions have a lower bound here; SELECT DISK 0 parses.
            if (command.kind == Command::Kind::SelectPartition && command.number == 0)
                Fail(lineNumber, QStringLiteral("partitions are numbered from 1."));
            return command;
        }
    }
    if (verb == u"SELECT")
        Fail(lineNumber, QStringLiteral("expected \"SELECT DISK n\" or \"SELECT PARTITION n\"."));
    if (verb == u"CLEAN") {
        ExpectWords(upper, {QStringLiteral("CLEAN")}, lineNumber);
        return Make(Command::Kind::Clean, lineNumber);
    }
    if (verb == u"CHECK") {
        ExpectWords(upper, {QStringLiteral("CHECK"), QStringLiteral("CAPACITY")}, lineNumber);
        return Make(Command::Kind::CheckCapacity, lineNumber);
    }
    if (verb == u"CONVERT") {
        ExpectWords(upper, {QStringLiteral("CONVERT"), QStringLiteral("MBR")}, lineNumber);
        return Make(Command::Kind::ConvertMbr, lineNumber);
    }
    if (verb == u"CREATE") {
        ExpectWords(upper, {QStringLiteral("CREATE"), QStringLiteral("PARTITION"), QStringLiteral("PRIMARY")},
            lineNumber);
        return Make(Command::Kind::CreatePrimary, lineNumber);
    }
    if (verb == u"ACTIVE") {
        ExpectWords(upper, {QStringLiteral("ACTIVE")}, lineNumber);
        return Make(Command::Kind::Active, lineNumber);
    }
    if (verb == u"FORMAT")
        return Format(words, upper, lineNumber);
    if (verb == u"ASSIGN")
        return Letter(Command::Kind::Assign, upper, lineNumber);
    if (verb == u"REMOVE")
        return Letter(Command::Kind::Remove, upper, lineNumber);
    if (verb == u"HAND") {
        ExpectWords(upper, {QStringLiteral("HAND"), QStringLiteral("OVER")}, lineNumber);
        return Make(Command::Kind::HandOver, lineNumber);
    }
    if (verb == u"EXIT") {
        ExpectWords(upper, {QStringLiteral("EXIT")}, lineNumber);
        return Make(Command::Kind::Exit, lineNumber);
    }
    // Fail never returns, so this path needs no return value.
    Fail(lineNumber, QStringLiteral("unknown command \"%1\".").arg(words[0]));
}

std::vector<Command> ParseScript(const QByteArray& text)
{
    std::vector<Command> commands;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Latin-1 maps each byte to one character, so decoding cannot fail, but an accented letter
        // saved as UTF-8 arrives as two characters. Trim also takes off the CR of a CR LF ending.
        const QString line = platform::Trim(QString::fromLatin1(lines[i]));
        // Blank lines are skipped yet still counted, so i + 1 is the line number an editor shows.
        if (!line.isEmpty())
            commands.push_back(ParseCommand(line, int(i + 1)));
    }
    return commands;
}

std::vector<std::span<const Command>> ScriptBlocks(const std::vector<Command>& commands)
{
    std::vector<std::span<const Command>> blocks;
    QSet<quint64> selected;
    size_t start = 0;
    for (size_t i = 0; i < commands.size(); ++i) {
        const Command& command = commands[i];
        if (command.kind == Command::Kind::SelectDisk) {
            // Only commands before the first EXIT get this far, so a repeated disk after it raises
            // no error.
            if (selected.contains(command.number))
                throw platform::Error(
                    QStringLiteral("Line %1 selects disk %2 a second time; a script selects each disk once.")
                        .arg(command.line)
                        .arg(command.number));
            selected.insert(command.number);
            // False when the script opens with SELECT DISK, which avoids an empty first block.
            // With SELECT DISK at 0 and 2, the second one closes the block of commands 0 and 1 and
            // start moves to 2.
            if (i > start)
                blocks.emplace_back(commands.data() + start, i - start);
            start = i;
        } else if (command.kind == Command::Kind::Exit) {
            // The extra 1 keeps EXIT itself as the last command of its block.
            blocks.emplace_back(commands.data() + start, i + 1 - start);
            return blocks;
        }
    }
    if (commands.size() > start)
        blocks.emplace_back(commands.data() + start, commands.size() - start);
    return blocks;
}

QString BlockHeading(std::span<const Command> block)
{
    // The block must not be empty and must open with SELECT DISK; in another block the first
    // command's number is not a disk.
    return QStringLiteral("Script lines %1-%2: disk %3.")
        .arg(block.front().line)
        .arg(block.back().line)
        .arg(block.front().number);
}

QString ScriptFileProblem(const struct stat& file, uid_t caller)
{
    if (!S_ISREG(file.st_mode))
        return QStringLiteral("it is not a regular file.");
    if (file.st_uid != caller && file.st_uid != 0)
        return QStringLiteral("it belongs to another user.");
    // One write bit for group or others is enough to refuse, even on the caller's own file: mode
    // 0644 passes, 0664 does not.
    if (file.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("others may write to it.");
    return {};
}

} // namespace diskpart
