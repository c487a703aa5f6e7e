#pragma once

#include "app/ConsoleRunner.h"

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

// Writes the lines as 8-bit text, each ended by CR LF, no byte-order mark,
// replacing the file's content. Throws platform::Error naming the file and
// the reason when the file cannot be created or written.
void SaveScript(const QString& FileName, const QStringList& Lines);

// The partitioning command: beside the program in the build tree
// (<bin>/../tools/diskpart/diskpart), else in the install's libexec folder.
QString PartitionCommandPath();

// Runs the partitioning command on a script of Lines in a fresh temporary
// file, which is deleted on every way out once its name exists; succeeded
// when the command's output held Phrase (lower case), else with the
// command's message. BeforeRun (when given) is called once the script is
// saved; ProcessMessages runs while the command does. Errors in making or
// saving the script escape as platform::Error.
ConsoleRun RunPartitionScript(const QStringList& Lines, const QByteArray& Phrase,
    const std::function<void()>& ProcessMessages, const QString& PartitionCommand = PartitionCommandPath(),
    const std::function<void()>& BeforeRun = {});

// Runs the whole step: "Formatting drive X:...", the command on the script,
// then "Drive X: successfully formatted." or "Error on formatting drive X:"
// followed by the reason (the command's own message, its last line of
// output), each followed by ProcessMessages so the window repaints. Between
// the end of the command and the outcome text it calls CommandEnded (when
// given) with the command's outcome; an error that raises turns the outcome
// into "Error on formatting drive X: <its text>". True when the command's
// output held the success phrase and CommandEnded raised nothing. Errors in
// making or saving the script escape as platform::Error.
bool RunFormatStep(quint64 DiskNumber, QChar DriveLetter, const QString& Label,
    const std::function<void(const QString&)>& ShowStatus, const std::function<void()>& ProcessMessages,
    const QString& PartitionCommand = PartitionCommandPath(),
    const std::function<void(bool Formatted)>& CommandEnded = {});
