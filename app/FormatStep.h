#pragma once

#include "platform/Privileged.h"

#include <QChar>
#include <QString>
#include <QStringList>
#include <functional>

// The format step: a script for the partitioning command in a fresh
// temporary file, the command run on it, the outcome in the status bar.

// A new, empty file in the temporary folder, "~" + random + ".TMP"; empty
// text when none can be made. Never throws.
QString MakeTempFileName();

// The label as it may reach the script: trimmed, ASCII letters upper-cased,
// every character other than A-Z, 0-9, space and ! # $ % & ' ( ) - @ ^ _ { } ~
// dropped, at most 11 characters, trimmed again. The script runs as root, so
// nothing may close the label's quotes or start a new line.
QString SafeVolumeLabel(const QString& Label);

// The nine script lines for the disk with that number, given back the
// letter (C..Z; a lower-case letter is taken upper-case) and the label
// (reduced by SafeVolumeLabel; no LABEL clause when that is empty). Throws
// platform::Error for any other letter.
QStringList FormatScriptLines(quint64 DiskNumber, QChar DriveLetter, const QString& Label);

// "ASSIGN LETTER=X" for a letter C..Z (a lower-case one is taken upper-case).
// Throws platform::Error for any other letter.
QString AssignLetterLine(QChar DriveLetter);

// Writes the lines as 8-bit text, each ended by CR LF, no byte-order mark,
// replacing the file's content. Throws platform::Error naming the file and
// the reason when the file cannot be created or written.
void SaveScript(const QString& FileName, const QStringList& Lines);

// The partitioning command: beside the program in the build tree
// (<bin>/../tools/diskpart/diskpart), else in the install's libexec folder.
QString PartitionCommandPath();

enum class TFormatOutcome {
    Formatted, // the command's output held the success phrase
    Failed,
    NotAuthorised, // the command never ran: nothing on the drive was touched
};

// Runs the whole step: "Formatting drive X:...", the command on the script
// with the system's rights (RunPartitionScript), then "Drive X: successfully
// formatted." or "Error on formatting drive X:", each followed by
// ProcessMessages so the window repaints. Between the end of the command and
// the outcome text it calls CommandEnded (when given) with the command's
// outcome; an error that raises turns the outcome into "Error on formatting
// drive X: <its text>". When the authorisation was not given, the command and
// CommandEnded never run and the text is "Error on formatting drive X:
// <the reason>". Errors in making or saving the script escape as
// platform::Error.
TFormatOutcome RunFormatStep(quint64 DiskNumber, QChar DriveLetter, const QString& Label,
    const std::function<void(const QString&)>& ShowStatus, const std::function<void()>& ProcessMessages,
    const QString& PartitionCommand = PartitionCommandPath(),
    const std::function<void(bool Formatted)>& CommandEnded = {},
    const platform::Privileges& Privileges = platform::SystemPrivileges());
