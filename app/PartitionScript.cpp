#include "app/PartitionScript.h"

#include "app/ConsoleRunner.h"
#include "app/FormatStep.h"
#include "platform/CommandLine.h"
#include "platform/Error.h"
#include "platform/TempFile.h"

TPartitionScript::TPartitionScript(const QStringList& Lines)
    : FFileName(MakeTempFileName())
{
    try {
        SaveScript(FFileName, Lines);
    } catch (...) {
        if (!FFileName.isEmpty())
            platform::RemoveFile(FFileName);
        throw;
    }
}

TPartitionScript::~TPartitionScript()
{
    platform::RemoveFile(FFileName);
}

TScriptRun TPartitionScript::Run(const QString& PartitionCommand, const platform::Privileges& Privileges,
    const std::function<void()>& ProcessMessages) const
{
    QStringList arguments;
    try {
        arguments
            = platform::PrivilegedArguments({PartitionCommand, QStringLiteral("/s"), FFileName}, Privileges);
    } catch (const platform::Error& error) {
        return {false, error.message(), {}};
    }
    QString commandLine = platform::QuoteProgram(arguments.takeFirst());
    if (commandLine.isEmpty())
        return {};
    for (const QString& argument : arguments)
        commandLine += u' ' + platform::QuoteArgument(argument);

    ConsoleRun run;
    const bool succeeded = RunConsoleCommand(commandLine, ProcessMessages, &run);
    const QString refusal = Privileges.root ? QString() : platform::PkexecRefusal(run.ExitCode, run.Output);
    return {succeeded && refusal.isEmpty(), refusal, run.Output};
}
