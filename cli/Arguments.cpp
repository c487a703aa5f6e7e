/*
 * Turns the command line into a request or into one usage error, without touching a drive or a
 * file. Help and version are looked for first, then the command is found in a table whose flags
 * say which options it takes, and one pass from left to right fills the request. Rules that
 * involve several options are checked after that pass, so the order of the options does not
 * matter. The first error found ends the parse and is returned as text for the user.
 */
#include "cli/Arguments.h"

namespace {

// The options each command takes; --help and --version are every command's.
struct TCommandForm {
    TCliCommand Command;
    const char16_t* Name;
    bool TakesJob; // --iso, --drive, --all, --label, --no-format
    bool TakesYes;
};

// A row here is enough for the parser to know a command, but the error texts and the help spell
// the commands out and have to be changed along with it.
constexpr TCommandForm Commands[] = {
    {TCliCommand::List, u"list", false, false},
    {TCliCommand::Check, u"check", true, false},
    {TCliCommand::Write, u"write", true, true},
};

// "--name=value" or "--name value": the value, taking the next argument for
// the second form; nothing when there is none.
std::optional<QString> OptionValue(const QStringList& Arguments, qsizetype& Index, const QString& Inline)
{
    // Null means there was no "=", while "--label=" arrives as an empty string that is not null
    // and so counts as a given value.
    if (!Inline.isNull())
        return Inline;
    // An option is no value: "--iso --drive F:" lacks the image.
    if (Index + 1 >= Arguments.size() || Arguments[Index + 1].startsWith(QLatin1String("--")))
        return std::nullopt;
    // Moves the caller's index onto the value, so that its loop does not read the value as an
    // argument of its own.
    return Arguments[++Index];
}

} // namespace

// Accepts "f", "F" or "F:" and gives the upper-case letter; "F:\" is too long and "FG" lacks the
// colon, so both give nothing.
std::optional<QChar> DriveLetterArgument(const QString& Value)
{
    if (Value.isEmpty() || Value.size() > 2 || (Value.size() == 2 && Value[1] != u':'))
        return std::nullopt;
    // Upper case comes before the range test and lets the caller find duplicates by plain
    // comparison.
    const QChar letter = Value[0].toUpper();
    if (letter < u'C' || letter > u'Z')
        return std::nullopt;
    return letter;
}

std::variant<TCliRequest, TCliUsageError> ParseCliArguments(const QStringList& Arguments)
{
    TCliRequest request;
    // A pass of its own, so that help or version wins wherever it stands, even after an unknown
    // command or in the place of a value. If both are given, the earlier one decides.
    for (const QString& argument : Arguments) {
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            request.Command = TCliCommand::Help;
            return request;
        }
        if (argument == QLatin1String("--version")) {
            request.Command = TCliCommand::Version;
            return request;
        }
    }
    // Has to come before the table lookup, which reads the first argument.
    if (Arguments.isEmpty())
        return TCliUsageError {QStringLiteral("a command is needed: list, check or write.")};

    const TCommandForm* command = nullptr;
    for (const TCommandForm& candidate : Commands)
        if (Arguments.front() == QStringView(candidate.Name))
            command = &candidate;
    if (!command)
        return TCliUsageError {
            QStringLiteral("unknown command \"%1\"; the commands are list, check and write.")
                .arg(Arguments.front())};
    request.Command = command->Command;

    for (qsizetype i = 1; i < Arguments.size(); ++i) {
        const QString& argument = Arguments[i];
        // Splits at the first "=", so "--iso=a=b.iso" gives the name "--iso" and the value
        // "a=b.iso". An argument without the leading "--" stays whole, even with "=" in it.
        const qsizetype equals = argument.indexOf(u'=');
        const QString name
            = argument.startsWith(QLatin1String("--")) && equals > 0 ? argument.left(equals) : argument;
        const QString inlineValue = name.size() < argument.size() ? argument.mid(equals + 1) : QString();
        // These lists repeat names handled in the chain below. A new job option missing here would
        // be accepted by list as well.
        const bool jobOption = name == QLatin1String("--iso") || name == QLatin1String("--drive")
            || name == QLatin1String("--all") || name == QLatin1String("--label")
            || name == QLatin1String("--no-format");
        const bool flag = name == QLatin1String("--all") || name == QLatin1String("--no-format")
            || name == QLatin1String("--yes") || name == QLatin1String("--json");
        // With list, "--iso" is refused here before its value is looked at. Unknown names pass and
        // are refused at the end of the chain.
        if ((jobOption && !command->TakesJob) || (name == QLatin1String("--yes") && !command->TakesYes))
            return TCliUsageError {
                QStringLiteral("%1 does not apply to %2.").arg(name, QStringView(command->Name).toString())};
        if (flag && !inlineValue.isNull())
            return TCliUsageError {QStringLiteral("%1 takes no value.").arg(name)};

        // Repeating a flag just sets the same field again; options with a value are refused the
        // second time.
        if (name == QLatin1String("--json")) {
            request.Json = true;
        } else if (name == QLatin1String("--all")) {
            request.AllDrives = true;
        } else if (name == QLatin1String("--no-format")) {
            request.Format = false;
        } else if (name == QLatin1String("--yes")) {
            request.Yes = true;
        } else if (name == QLatin1String("--iso") || name == QLatin1String("--drive")
            || name == QLatin1String("--label")) {
            // May advance i, but argument and name still belong to the option itself.
            const std::optional<QString> given = OptionValue(Arguments, i, inlineValue);
            if (!given)
                return TCliUsageError {QStringLiteral("%1 needs a value.").arg(name)};
            const QString& text = *given;
            if (name == QLatin1String("--iso")) {
                // Tests for null, not empty: "--iso=" already counts as given, so a second --iso
                // is reported as a repeat.
                if (!request.ISOFile.isNull())
                    return TCliUsageError {QStringLiteral("--iso is given twice; a job writes one image.")};
                request.ISOFile = text;
            } else if (name == QLatin1String("--label")) {
                // Being optional, the label tells an empty one given by the user from none at all.
                if (request.Label)
                    return TCliUsageError {QStringLiteral("--label is given twice.")};
                request.Label = text;
            } else {
                const std::optional<QChar> letter = DriveLetterArgument(text);
                if (!letter)
                    return TCliUsageError {
                        QStringLiteral("\"%1\" is not a drive letter from C: to Z:.").arg(text)};
                // Compares normalised letters, so "--drive f --drive F:" is a repeat.
                if (request.Drives.contains(*letter))
                    return TCliUsageError {QStringLiteral("drive %1: is named twice.").arg(*letter)};
                request.Drives << *letter;
            }
        } else if (argument.startsWith(u'-')) {
            return TCliUsageError {QStringLiteral("unknown option \"%1\".").arg(argument)};
        } else {
            return TCliUsageError {QStringLiteral("unexpected argument \"%1\".").arg(argument)};
        }
    }

    // The checks below concern jobs; list has no image or drives to require.
    if (!command->TakesJob)
        return request;
    // Empty covers both a missing --iso and "--iso=".
    if (request.ISOFile.isEmpty())
        return TCliUsageError {QStringLiteral("--iso names the image to write.")};
    // Together with the next check this leaves a job with either --all or at least one named
    // drive.
    if (request.AllDrives && !request.Drives.isEmpty())
        return TCliUsageError {QStringLiteral("--all and --drive exclude each other.")};
    if (!request.AllDrives && request.Drives.isEmpty())
        return TCliUsageError {QStringLiteral("--drive names a drive to write (or --all every USB drive).")};
    if (request.Label && !request.Format)
        return TCliUsageError {
            QStringLiteral("--label names the volume a format makes; --no-format keeps the volume's own.")};
    return request;
}

// Fixed text, not built from the command table or the parser, so a changed option or command has
// to be edited here by hand.
QString CliHelpText()
{
    return QStringLiteral("Usage: stickwright-cli list [--json]\n"
                          "       stickwright-cli check --iso FILE (--drive F: ... | --all) [--label L] "
                          "[--no-format] [--json]\n"
                          "       stickwright-cli write --iso FILE (--drive F: ... | --all) [--label L] "
                          "[--no-format] [--yes] [--json]\n"
                          "\n"
                          "Turns USB drives into carriers of an ISO image's content: each drive is wiped,\n"
                          "given one active FAT32 partition and the image's whole file tree, which is then\n"
                          "read back and compared.\n"
                          "\n"
                          "Commands:\n"
                          "  list         the USB drives, as the window lists them\n"
                          "  check        the check before the wipe (room, names, the disk holding the\n"
                          "               image); nothing is written\n"
                          "  write        check, confirm, format, copy, verify; a disk image (an ISO\n"
                          "               with a partition table) is written to the whole disk as it is\n"
                          "\n"
                          "Options:\n"
                          "  --iso FILE   the image\n"
                          "  --drive F:   a USB drive by its letter (as list shows it), once per drive;\n"
                          "               write writes every drive named from one read of the image\n"
                          "  --all        every USB drive listed\n"
                          "  --label L    the new volume's label\n"
                          "  --no-format  copy onto the volume as it is\n"
                          "  --yes        write without asking (needed when there is no terminal)\n"
                          "  --json       JSON for list and check, JSON lines for write\n"
                          "  --help       this text\n"
                          "  --version    the program's version\n"
                          "\n"
                          "Exit status: 0 every drive ready, 1 a drive failed, 2 usage, 3 refused by the\n"
                          "check, 4 cancelled.\n");
}
