#pragma once

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

// The command line of stickwright-cli, read without looking at the system:
// what is asked, and the usage errors (exit status 2) a line can hold by
// itself. Whether its drives and its image exist is the commands' to find.

enum class TCliCommand {
    List, // the USB drives, as the window lists them
    Check, // the check before the wipe, nothing written
    Write, // the Process job
    Help,
    Version,
};

struct TCliRequest {
    TCliCommand Command = TCliCommand::Help;
    bool Json = false; // JSON for list and check, JSON lines for write
    QString ISOFile;
    QList<QChar> Drives; // upper case, in the order given, each once
    bool AllDrives = false; // every listed USB drive
    std::optional<QString> Label; // as given; the format reduces it
    bool Format = true; // --no-format copies onto the volume as it is
    bool Yes = false; // the confirmation is taken as given
};

struct TCliUsageError {
    QString Text; // one sentence, without the program's name
};

// Arguments without the program's own name. --help and --version answer
// wherever they stand.
std::variant<TCliRequest, TCliUsageError> ParseCliArguments(const QStringList& Arguments);

// The letter a --drive value names: "F:", "F", "f:" give F; nothing for
// anything but one letter from C to Z with an optional colon.
std::optional<QChar> DriveLetterArgument(const QString& Value);

// The text of --help.
QString CliHelpText();
