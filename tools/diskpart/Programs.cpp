#include "Programs.h"

namespace diskpart {

QStringList ProgramEnvironment()
{
    // The C.UTF-8 locale keeps their messages in one language the command
    // can pass on, whatever locale data the caller pointed at.
    return {QStringLiteral("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), QStringLiteral("LC_ALL=C.UTF-8")};
}

platform::ProgramRun RunSystemProgram(const QStringList& arguments, int timeoutMilliseconds)
{
    return platform::RunProgram(arguments, timeoutMilliseconds, ProgramEnvironment());
}

} // namespace diskpart
