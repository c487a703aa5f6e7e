// diskpart /s <script>: carries out a partitioning script, one command a
// line, printing a line per outcome. A failure ends its disk's block of the
// script; the exit status is then non-zero.

#include "Disk.h"
#include "Script.h"
#include "platform/Error.h"
#include "platform/Privileged.h"
#include "platform/UniqueFd.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

void Say(const QString& line)
{
    std::fputs((line + u'\n').toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (qstrcmp(argv[1], "/s") != 0 && qstrcmp(argv[1], "/S") != 0)) {
        Say(QStringLiteral("Usage: diskpart /s <script>"));
        return 2;
    }
    const QString scriptName = QFile::decodeName(argv[2]);
    const auto cannotRead = [&](const QString& reason) {
        Say(QStringLiteral("Cannot read the script \"%1\": %2").arg(scriptName, reason));
        return 1;
    };
    try {
        // Started through pkexec: runs for that user, on that user's script.
        const std::optional<platform::UserIds> caller = platform::PkexecCaller(std::getenv("PKEXEC_UID"));
        const platform::UniqueFd fd(open(argv[2], O_RDONLY | O_CLOEXEC | (caller ? O_NOFOLLOW : 0)));
        struct stat file { };
        if (!fd.valid() || (caller && fstat(fd.get(), &file) != 0))
            return cannotRead(platform::SystemErrorText(errno));
        if (const QString problem = caller ? diskpart::ScriptFileProblem(file, caller->uid) : QString();
            !problem.isEmpty())
            return cannotRead(problem);
        QFile script;
        if (!script.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            return cannotRead(script.errorString());
        const std::vector<diskpart::Command> commands = diskpart::ParseScript(script.readAll());
        diskpart::Session session(Say, caller);
        return session.RunScript(commands);
    } catch (const platform::Error& error) {
        Say(QStringLiteral("DiskPart has encountered an error: %1").arg(error.message()));
        return 1;
    }
}
