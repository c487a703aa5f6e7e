/*
 * Runs a partitioning script with root rights and reports the outcome. The lines go to a temporary
 * file, the command is wrapped for the given privileges and quoted into one command line, and the
 * console runner searches its output for the phrase.
 */
#include "app/PartitionScript.h"

#include "app/ConsoleRunner.h"
#include "app/FormatStep.h"
#include "platform/CommandLine.h"
#include "platform/Error.h"
#include "platform/TempFile.h"

#include <QScopeGuard>

TScriptRun RunPartitionScript(const QStringList& Lines, const QByteArray& Phrase,
    const std::function<void()>& ProcessMessages, const QString& PartitionCommand,
    const platform::Privileges& Privileges, const std::function<void()>& BeforeRun)
{
    const QString scriptName = MakeTempFileName();
    // Set up before the script is written, so the file is also deleted when SaveScript or
    // BeforeRun throws.
    const auto removeScript = qScopeGuard([&scriptName] {
        if (!scriptName.isEmpty())
            platform::RemoveFile(scriptName);
    });
    SaveScript(scriptName, Lines);
    if (BeforeRun)
        BeforeRun();

    QStringList arguments;
    try {
        arguments
            = platform::PrivilegedArguments({PartitionCommand, QStringLiteral("/s"), scriptName}, Privileges);
    } catch (const platform::Error& error) {
        // An error in preparing the rights is returned as a refusal and does not escape as an
        // exception.
        return {false, error.message(), {}};
    }
    QString commandLine = platform::QuoteProgram(arguments.takeFirst());
    if (commandLine.isEmpty())
        return {};
    for (const QString& argument : arguments)
        commandLine += u' ' + platform::QuoteArgument(argument);

    ConsoleRun run;
    const bool found = RunConsoleCommand(commandLine, ProcessMessages, Phrase, &run);
    // Root runs the command without pkexec, so its exit code must not be read as a pkexec refusal.
    const QString refusal = Privileges.root ? QString() : platform::PkexecRefusal(run.ExitCode, run.Output);
    return {found && refusal.isEmpty(), refusal, run.Output};
}
