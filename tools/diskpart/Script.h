#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <optional>
#include <span>
#include <sys/stat.h>
#include <vector>

namespace diskpart {

// One command of a partitioning script.
struct Command {
    enum class Kind {
        SelectDisk,
        Clean,
        CheckCapacity,
        ConvertMbr,
        CreatePrimary,
        SelectPartition,
        Active,
        Format,
        Assign,
        Remove,
        HandOver,
        Exit
    };
    Kind kind = Kind::Exit;
    int line = 0;
    // The disk (diskseq) or partition number of the SELECT commands.
    quint64 number = 0;
    // FORMAT: the volume label, upper-cased, without blanks at its ends; none
    // when not given or blank.
    std::optional<QString> label;
    // ASSIGN, REMOVE: the drive letter, C..Z.
    QChar letter;
};

// One line, already known not to be blank. Words are case-insensitive.
// Throws platform::Error with a message for the user on an unknown command,
// a missing or invalid argument, or a label a FAT volume cannot carry.
Command ParseCommand(const QString& line, int lineNumber);

// Every command of a script (8-bit text, lines ended by LF or CR LF, blank
// lines skipped). The whole script is checked before anything runs.
std::vector<Command> ParseScript(const QByteArray& text);

// The blocks of a script: each runs from a SELECT DISK to the command before
// the next one; the commands before the first SELECT DISK, if any, are a
// block of their own. Nothing after the first EXIT belongs to any, and a
// failure ends only its own block. Throws platform::Error when a block
// selects a disk an earlier one selected: a script selects each disk once.
std::vector<std::span<const Command>> ScriptBlocks(const std::vector<Command>& commands);

// The line said before each block of a script that selects more than one
// disk, "Script lines 10-18: disk 8.", so that its output can be told apart.
QString BlockHeading(std::span<const Command> block);

// Why `label` cannot be a FAT volume label as it is written: the label rule
// (platform/FatLabel.h) would change or drop one of its characters (a
// lower-case or accented letter, a quote, one of * ? . , ; : / \ | + = < > [ ],
// a control code, ...), or it has more than 11 characters once the blanks at
// its ends, which the rule drops, are gone. Empty text when it can.
QString LabelProblem(const QString& label);

// Why a script given to the command when it runs for another user
// (`caller`, through pkexec) is not taken: it must be a regular file owned by
// that user or by root that nobody else may write, so the command reads
// nothing on the caller's word that the caller could not read. Empty text
// when it is taken.
QString ScriptFileProblem(const struct stat& file, uid_t caller);

} // namespace diskpart
