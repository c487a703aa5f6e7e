#pragma once

#include "platform/ChildProcess.h"

#include <QStringList>

namespace diskpart {

// The programs the partitioning command starts. It runs as root on a
// caller's behalf, so each is started by its fixed path in the system's own
// folders, never found through a search of PATH, and in an environment of
// the command's own: nothing the caller set reaches them.
inline constexpr char MkfsFatProgram[] = "/usr/sbin/mkfs.fat";
inline constexpr char GrubMkimageProgram[] = "/usr/bin/grub-mkimage";

// The whole environment those programs get.
QStringList ProgramEnvironment();

// Runs arguments[0], one of the programs above, to its end in
// ProgramEnvironment(). Throws platform::Error when it cannot be started.
platform::ProgramRun RunSystemProgram(const QStringList& arguments, int timeoutMilliseconds);

} // namespace diskpart
