#pragma once

#include "job/ConsoleRunner.h"
#include "platform/Privileged.h"

#include <QChar>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// The format step: a script for the partitioning command in a fresh
// temporary file, the command run on it, the outcome in the status bar.

// A new, empty file in the temporary folder, "~" + random + ".TMP"; empty
// text when none can be made. Never throws.
QString MakeTempFileName();

// The label as it may reach the script: the label rule, platform::FatLabel
// (letters spelled in ASCII and upper-cased, only A-Z, 0-9, space and
// ! # $ % & ' ( ) - @ ^ _ { } ~ kept, trimmed, at most 11 characters). The
// script runs as root, so nothing may close the label's quotes or start a
// new line.
QString SafeVolumeLabel(const QString& Label);

// The ten script lines for the disk with that number (its capacity checked
// before it is cleaned: a failing disk may not even give back its old
// signatures), given back the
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

// The text of the partitioning command's finding, in its output, that the
// disk does not hold the data it reports room for ("Drive X: reports 64.0 GB
// but holds only 8.0 GB: it is counterfeit or failing. Nothing was
// copied."), sizes in units of 2^30 bytes as the device list shows them;
// empty when the output holds no such finding.
QString CapacityFindingText(
    QChar DriveLetter, const QByteArray& Output, const QLocale& locale = QLocale::system());

// The partitioning command: beside the program in the build tree
// (<bin>/../tools/diskpart/diskpart), else in the install's libexec folder.
QString PartitionCommandPath();

// Runs the partitioning command on a script of Lines in a fresh temporary
// file, which is deleted on every way out once its name exists, with the
// system's rights: directly for root, else through pkexec, whose
// authorisation dialog is the only thing the user is asked. Succeeded when
// the command's output held Phrase (lower case), else with the command's
// message, or, when pkexec ran nothing, pkexec's reason. BeforeRun (when
// given) is called once the script is saved; ProcessMessages runs while the
// command does. Errors in making or saving the script escape as
// platform::Error.
ConsoleRun RunPartitionScript(const QStringList& Lines, const QByteArray& Phrase,
    const std::function<void()>& ProcessMessages, const QString& PartitionCommand = PartitionCommandPath(),
    const platform::Privileges& Privileges = platform::SystemPrivileges(),
    const std::function<void()>& BeforeRun = {});

// One disk of a format step: the disk's number and the letter its new
// volume gets.
struct TFormatDisk {
    quint64 DiskNumber;
    QChar DriveLetter;
};

// The run of a script that formats Disks, told per disk in order. For one
// disk, the run itself. For several, the command heads each disk's block
// ("Script lines 10-18: disk 8."): a disk's Lines and Output are its block's
// lines, from its heading to the next one, Succeeded tells whether they hold
// Phrase (lower case) and Message is their last line; a disk whose block the
// output lacks (the command refused the whole script, or never started) has
// the run's message. ExitCode is the run's.
QList<ConsoleRun> SplitFormatRun(const ConsoleRun& Run, const QList<TFormatDisk>& Disks,
    const QByteArray& Phrase = "successfully assigned");

// The format step, for one disk or several with one run of the
// partitioning command, so with one authorisation: a block of
// FormatScriptLines for each disk, in order, and one EXIT. For each drive,
// given to ShowStatus with its letter: "Formatting drive X:...", then, once
// the command has ended, "Drive X: successfully formatted." or "Error on
// formatting drive X:" followed by the reason (the command's own message,
// its last line of output, or pkexec's when the authorisation was not
// given: then every drive fails), or the capacity finding, each followed by
// ProcessMessages so the window repaints. Each outcome comes from the
// drive's own block of the output. Between the end of the command and a
// drive's outcome text it calls CommandEnded (when given) with the letter
// and the command's outcome for it; what it returns follows the success
// text, and an error that raises turns the outcome into "Error on formatting
// drive X: <its text>". A failed drive asks DriveRemoved (when given)
// whether it went away meanwhile; if so, its outcome is "Drive X: was
// removed during the format." instead. Whether each disk was formatted (its
// block held the success phrase and CommandEnded raised nothing), in order;
// nothing is run for no disks. Errors in making or saving the script (a
// letter not from C to Z among them) escape as platform::Error before
// anything is shown.
std::vector<bool> RunFormatSteps(const QList<TFormatDisk>& Disks, const QString& Label,
    const std::function<void(QChar DriveLetter, const QString&)>& ShowStatus,
    const std::function<void()>& ProcessMessages, const QString& PartitionCommand = PartitionCommandPath(),
    const std::function<QString(QChar DriveLetter, bool Formatted)>& CommandEnded = {},
    const platform::Privileges& Privileges = platform::SystemPrivileges(),
    const std::function<bool(QChar DriveLetter)>& DriveRemoved = {});
