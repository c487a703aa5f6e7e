#pragma once

#include "platform/MountOptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// The program runs as the user who started it; what needs the system's rights
// runs in the partitioning command alone, started through pkexec when this
// process is not root. This unit holds both sides of that: how such a command
// is started and what pkexec's refusals mean, and, inside the command, which
// user pkexec says it works for.
namespace platform {

struct Privileges {
    bool root = false; // this process runs as the user root
    QString pkexec; // full path of pkexec; empty when it is not installed
};

// This process's privileges and the system's pkexec.
Privileges SystemPrivileges();

// The argument list that runs `arguments` with the system's rights: as it is
// for root, else through pkexec, which asks the user for the authorisation.
// Throws platform::Error with the reason when pkexec is needed but missing.
QStringList PrivilegedArguments(const QStringList& arguments, const Privileges& privileges);

// Why pkexec did not run the program, from its exit code (126: the user
// dismissed the authorisation; 127: not authorised, or no authorisation
// could be asked for) and its output; empty text for any other exit code,
// which is the program's own.
QString PkexecRefusal(int exitCode, const QByteArray& output);

// The user a program started through pkexec works for, from the value of
// PKEXEC_UID: a decimal user id of an existing user, with that user's group.
// Nothing when `value` is null (not started through pkexec); throws
// platform::Error naming the value when it is not such an id.
std::optional<UserIds> PkexecCaller(const char* value);

} // namespace platform
