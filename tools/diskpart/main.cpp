// diskpart /s <script>: carries out a partitioning script, one command a
// line, printing a line per outcome. Stops at the first failure with a
// non-zero exit status.

#include "Disk.h"
#include "Script.h"
#include "platform/Error.h"

#include <QFile>
#include <cstdio>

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
    QFile script(scriptName);
    if (!script.open(QIODevice::ReadOnly)) {
        Say(QStringLiteral("Cannot read the script \"%1\": %2").arg(scriptName, script.errorString()));
        return 1;
    }
    try {
        const std::vector<diskpart::Command> commands = diskpart::ParseScript(script.readAll());
        diskpart::Session session(Say);
        for (const diskpart::Command& command : commands)
            if (!session.Run(command))
                break;
    } catch (const platform::Error& error) {
        Say(QStringLiteral("DiskPart has encountered an error: %1").arg(error.message()));
        return 1;
    }
    return 0;
}
