/*
 * Drives one TProcessJob from the event loop: its progress goes to the report, its questions to
 * the terminal. A question is either answered at once or left open, with FInput set, until
 * ReadAnswer has a line or Stop says no. These paths meet in Answer, which closes the question,
 * reports it and lets the job go on. When the job finishes, Ended carries the exit status.
 */
#include "cli/WriteCommand.h"

#include "cli/Commands.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

void WriteError(const QString& Text)
{
    std::fputs(qPrintable(Text + u'\n'), stderr);
    std::fflush(stderr);
}

} // namespace

TWriteCommand::TWriteCommand(
    TProcessServices Services, TProcessRequest Request, TJobReport& Report, bool Yes, QObject* parent)
    : QObject(parent)
    , FReport(Report)
    , FYes(Yes)
    , FJob(std::move(Services), std::move(Request))
{
    // The job's signals come from its threads, queued, in the order sent.
    // The job's phases are those of every drive that has not ended.
    connect(&FJob, &TProcessJob::PhaseChanged, this, [this](TJobPhase phase) {
        // A phase reported for an ended drive would bring its entry in the report back, so those
        // are skipped.
        for (const TDriveInfo& drive : FJob.Request().Drives)
            if (!FEnded.contains(drive.DriveLetter))
                FReport.Phase(drive.DriveLetter, phase);
    });
    connect(&FJob, &TProcessJob::StatusChanged, this,
        [this](QChar drive, const QString& text) { FReport.Status(drive, text); });
    connect(&FJob, &TProcessJob::ProgressChanged, this,
        [this](QChar drive, qint64 done, qint64 total, qint64 elapsed) {
            FReport.Progress(drive, done, total, elapsed);
        });
    connect(&FJob, &TProcessJob::Asked, this, &TWriteCommand::Asked);
    connect(&FJob, &TProcessJob::DriveFinished, this, [this](const TProcessOutcome& outcome) {
        FEnded.insert(outcome.DriveLetter);
        FReport.End(outcome);
    });
    connect(&FJob, &TProcessJob::Finished, this,
        [this](const TProcessOutcome& outcome) { emit Ended(ExitStatusOf(outcome.Result)); });
}

// Defined here because the unique_ptr needs the complete QSocketNotifier, which the header only
// declares.
TWriteCommand::~TWriteCommand() = default;

void TWriteCommand::Start()
{
    FJob.Start();
}

void TWriteCommand::Stop()
{
    FJob.Cancel();
    // Answer clears FInput, so a second Stop does not answer twice.
    if (FInput) {
        std::fputs("\n", stderr);
        Answer(false);
    }
}

void TWriteCommand::Asked(const TJobQuestion& Question)
{
    FQuestion = Question;
    if (Question.Kind == TJobQuestion::TKind::Notice) {
        WriteError(Question.Text);
        return Answer(true);
    }
    // Stop may have come while this question was on its way, and found no FInput to answer. Tested
    // before FYes, so that --yes does not override it.
    if (FJob.Cancelled())
        return Answer(false);
    if (FYes) {
        WriteError(Question.Text + QStringLiteral("\nyes (--yes)"));
        return Answer(true);
    }
    std::fputs(qPrintable(Question.Text + QStringLiteral("\n[y/N] ")), stderr);
    std::fflush(stderr);
    FLine.clear();
    // A notifier instead of a blocking read keeps the event loop running, so Stop can still
    // arrive.
    FInput = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(FInput.get(), &QSocketNotifier::activated, this, &TWriteCommand::ReadAnswer);
}

void TWriteCommand::ReadAnswer()
{
    char buffer[256];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (got > 0)
        FLine.append(buffer, got);
    if (got > 0 && !FLine.contains('\n'))
        return;
    // Input that ends or fails before a line break is a no, even after a y: indexOf gives -1 and
    // left(-1) is empty.
    const QByteArray answer = FLine.left(FLine.indexOf('\n')).trimmed().toLower();
    Answer(answer == "y" || answer == "yes");
}

void TWriteCommand::Answer(bool Yes)
{
    FInput.reset();
    FReport.Question(FQuestion, Yes);
    FJob.Answer(Yes);
}
