/*
 * Builds the command line that gets root rights and interprets what comes back. SystemPrivileges
 * gathers the facts, PrivilegedArguments puts pkexec in front where it is needed, and
 * PkexecRefusal explains the exit code after the run. PkexecCaller works inside the started
 * command and checks the user id text it is handed. Nothing here starts a process.
 */
#include "platform/Privileged.h"

#include "platform/Error.h"
#include "platform/Text.h"

#include <QStandardPaths>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

constexpr int PkexecDismissed = 126;
constexpr int PkexecNotAuthorised = 127;

} // namespace

Privileges SystemPrivileges()
{
    // Only the system's own pkexec, setuid root in /usr/bin, is of use.
    return {geteuid() == 0,
        QStandardPaths::findExecutable(QStringLiteral("pkexec"), {QStringLiteral("/usr/bin")})};
}

QStringList PrivilegedArguments(const QStringList& arguments, const Privileges& privileges)
{
    if (privileges.root)
        return arguments;
    if (privileges.pkexec.isEmpty())
        throw Error(QStringLiteral("pkexec is not installed, so administrator rights cannot be asked for."));
    return QStringList {privileges.pkexec} + arguments;
}

QString PkexecRefusal(int exitCode, const QByteArray& output)
{
    if (exitCode == PkexecDismissed)
        return QStringLiteral("the authorisation was cancelled.");
    if (exitCode != PkexecNotAuthorised)
        return {};
    // Exit code 127 has several causes, so the output decides: this phrase means a refusal,
    // otherwise the first line that is not blank is quoted.
    if (output.contains("Not authorized"))
        return QStringLiteral("the authorisation was refused.");
    for (const QByteArray& line : output.split('\n')) {
        const QString text = Trim(QString::fromLocal8Bit(line));
        if (!text.isEmpty())
            return QStringLiteral("administrator rights could not be obtained: %1").arg(text);
    }
    return QStringLiteral("administrator rights could not be obtained.");
}

std::optional<UserIds> PkexecCaller(const char* value)
{
    if (!value)
        return std::nullopt;
    const QByteArray text(value);
    const auto invalid = [&] {
        return Error(QStringLiteral("PKEXEC_UID \"%1\" does not name a user of this system.")
                         .arg(QString::fromLocal8Bit(text)));
    };
    // The digits are checked by hand because toULongLong would also take a leading plus sign. Ten
    // characters are enough for the largest 32-bit id, 4294967295.
    bool ok = !text.isEmpty() && text.size() <= 10
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Ten digits can exceed 32 bits, as 9999999999 does, so the range is checked on the 64-bit
    // number; a cast before that could wrap round to another user's id.
    const qulonglong number = ok ? text.toULongLong(&ok) : 0;
    // (uid_t)-1 means "no user" to the system calls.
    if (!ok || number >= qulonglong(uid_t(-1)))
        throw invalid();
    passwd entry {};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // An unknown id is no error to getpwuid_r: it returns 0 and leaves `found` null, so both are
    // tested.
    if (getpwuid_r(uid_t(number), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        throw invalid();
    return UserIds {found->pw_uid, found->pw_gid};
}

} // namespace platform
