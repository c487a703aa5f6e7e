/*
 * Takes the program from its arguments to its exit status. Help, version and the errors the parser
 * finds are answered before a drive is looked at; the rest goes to Run, which lists the USB drives
 * once and uses that list throughout. Run tests the confirmation, the drives and the image file
 * before it loads the archive library, so a request that fails early costs little. Check returns
 * its status directly, whereas write needs the event loop, which Ended leaves with the status.
 */
#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/JobReport.h"
#include "cli/WriteCommand.h"
#include "copy/SevenZip.h"
#include "job/FormatStep.h"
#include "platform/Error.h"
#include "platform/Inhibit.h"
#include "platform/JobMounts.h"
#include "platform/MemoryLibrary.h"
#include "platform/StopSignals.h"
#include "platform/Terminal.h"
#include "platform/Volumes.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

const char* const Name = "stickwright-cli";

// Hands the status back so that a caller can print and return in one statement.
int Fail(int Status, const QString& Text)
{
    std::fprintf(stderr, "%s: %s\n", Name, qPrintable(Text));
    return Status;
}

int UsageError(const QString& Text)
{
    Fail(CliExit::Usage, Text);
    std::fprintf(stderr, "Try \"%s --help\".\n", Name);
    return CliExit::Usage;
}

int Run(QCoreApplication& application, const TCliRequest& request)
{
    // Straight to the descriptor: a pipe's reader gets each line as it is
    // written, not when a buffer of the C library fills.
    QFile out;
    // Opened from a descriptor, the QFile leaves standard output open when it is destroyed.
    out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
    platform::Volumes& volumes = platform::Volumes::System();
    const QList<TDriveInfo> listed = GetUSBDriveList(volumes);
    if (request.Command == TCliCommand::List)
        return RunList(request, listed, out);

    // A format is confirmed on a terminal, or by --yes; without either
    // nothing can be asked.
    if (request.Command == TCliCommand::Write && request.Format && !request.Yes
        && !platform::IsTerminal(STDIN_FILENO))
        return UsageError(
            QStringLiteral("there is no terminal to confirm the format on; --yes confirms it."));
    const std::variant<TCliDrives, QString> drives = ResolveDrives(request, listed, volumes);
    if (const QString* refusal = std::get_if<QString>(&drives))
        return Fail(CliExit::Refused, *refusal);
    if (const QString refusal = ImageFileRefusal(request.ISOFile); !refusal.isEmpty())
        return Fail(CliExit::Refused, refusal);
    const TCliDrives& named = std::get<TCliDrives>(drives);

    // The archive library is loaded once, for the whole run.
    std::optional<SevenZipLibrary> archiveLibrary;
    // The optional lets the constructor run inside the try while the library lives on until Run
    // returns, longer than the services and the job declared after it.
    try {
        archiveLibrary.emplace();
    } catch (const std::exception& error) {
        if (const QString reason = platform::MemoryLibrary::LastError(); !reason.isEmpty())
            std::fprintf(stderr, "7z.dll: %s\n", qPrintable(reason));
        return Fail(CliExit::Failed, platform::ErrorText(error));
    }
    const TProcessServices services {LoadedArchiveLibrary(), volumes, platform::JobMounts::System(),
        PartitionCommandPath(), platform::SystemPrivileges()};
    const QString programFolder = QCoreApplication::applicationDirPath();
    if (request.Command == TCliCommand::Check)
        return RunCheck(request, named, services, programFolder, out);

    TProcessRequest job;
    job.ISOFile = request.ISOFile;
    job.Format = request.Format;
    job.Copy = true;
    // A label not given and an empty one are the same from here on.
    job.Label = request.Label.value_or(QString());
    job.Drives = named.Drives;
    job.Listed = named.Listed;
    job.ProgramFolder = programFolder;

    // Standard output decides the look, while the confirmation depends on standard input: with the
    // output sent to a file the question can still be asked. JSON is used on a terminal too when
    // the request says so.
    const bool terminal = platform::IsTerminal(STDOUT_FILENO);
    TJobReport report(request.Json ? TReportMode::Json
            : terminal             ? TReportMode::Terminal
                                   : TReportMode::Lines,
        out, terminal ? platform::TerminalColumns(STDOUT_FILENO) : 80);
    // The order of these declarations matters, as they are destroyed in reverse: write keeps a
    // reference to report, and the inhibitor's callback refers to write.
    TWriteCommand write(services, std::move(job), report, request.Yes);
    // Ctrl+C, a logout or a shutdown stops the job as Cancel does: the drives
    // are given back and their state said. A second signal ends at once.
    platform::StopSignals stopSignals;
    QObject::connect(&stopSignals, &platform::StopSignals::Arrived, &write, &TWriteCommand::Stop);
    const platform::JobInhibitor inhibitor(QStringLiteral("Writing a USB drive"), [&write] { write.Stop(); });
    // Queued, because exit has no effect before exec runs: a job that ended at once would
    // otherwise leave the loop waiting for good.
    QObject::connect(
        &write, &TWriteCommand::Ended, &application, &QCoreApplication::exit, Qt::QueuedConnection);
    write.Start();
    return application.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(Name));
    QCoreApplication::setApplicationVersion(QStringLiteral(STICKWRIGHT_VERSION));

    const std::variant<TCliRequest, TCliUsageError> parsed
        = ParseCliArguments(application.arguments().mid(1));
    if (const TCliUsageError* error = std::get_if<TCliUsageError>(&parsed))
        return UsageError(error->Text);
    const TCliRequest& request = std::get<TCliRequest>(parsed);
    switch (request.Command) {
    case TCliCommand::Help:
        std::fputs(qPrintable(CliHelpText()), stdout);
        return CliExit::Ready;
    case TCliCommand::Version:
        std::printf("%s %s\n", Name, STICKWRIGHT_VERSION);
        return CliExit::Ready;
    // List, Check and Write need the drives and go on to Run.
    default:
        break;
    }
    // An exception that leaves Run ends as a message and status 1, not as an abort.
    try {
        return Run(application, request);
    } catch (const std::exception& error) {
        return Fail(CliExit::Failed, platform::ErrorText(error));
    }
}
