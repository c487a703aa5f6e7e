/*
 * Renders the events of a running job in one of three ways, chosen once for the object's life.
 * Phase sets what later Status and Progress calls of a drive go by, and End takes the drive out of
 * FDrives again unless the mode is Json. On a terminal the drives' lines form a block at the
 * bottom, with its height in FDrawn. Keep lifts that block to put a lasting line above it and
 * Redraw paints it anew; both rely on the cursor resting just below the block.
 */
#include "cli/JobReport.h"

#include "job/JobTexts.h"
#include "job/ProgressText.h"

#include <QIODevice>
#include <QJsonDocument>

namespace {

bool ShowsProgress(TJobPhase Phase)
{
    return Phase == TJobPhase::Copying || Phase == TJobPhase::Writing || Phase == TJobPhase::Verifying;
}

} // namespace

QString PhaseName(TJobPhase Phase)
{
    switch (Phase) {
    case TJobPhase::Checking:
        return QStringLiteral("checking");
    case TJobPhase::Formatting:
        return QStringLiteral("formatting");
    case TJobPhase::Copying:
        return QStringLiteral("copying");
    case TJobPhase::Writing:
        return QStringLiteral("writing");
    case TJobPhase::Verifying:
        return QStringLiteral("verifying");
    }
    return {};
}

QString ResultName(TJobResult Result)
{
    switch (Result) {
    case TJobResult::Succeeded:
        return QStringLiteral("ready");
    case TJobResult::Refused:
        return QStringLiteral("refused");
    case TJobResult::Declined:
        return QStringLiteral("declined");
    case TJobResult::Failed:
        return QStringLiteral("failed");
    case TJobResult::Removed:
        return QStringLiteral("removed");
    case TJobResult::Cancelled:
        return QStringLiteral("cancelled");
    }
    return {};
}

TJobReport::TJobReport(TReportMode Mode, QIODevice& Out, int Columns, const QLocale& Locale)
    : FMode(Mode)
    , FOut(Out)
    , FColumns(Columns)
    , FLocale(Locale)
{
}

// Tenth goes back to -1 so that the new phase shows its tenth 0 too. Text is left alone: on a
// terminal the old line stays until the phase's first Progress.
void TJobReport::Phase(QChar Drive, TJobPhase Phase)
{
    TDriveLine& line = FDrives[Drive];
    line.Phase = Phase;
    line.Tenth = -1;
    if (FMode == TReportMode::Json)
        Emit(
            {{QStringLiteral("event"), QStringLiteral("phase")}, {QStringLiteral("phase"), PhaseName(Phase)}},
            Drive);
}

void TJobReport::Status(QChar Drive, const QString& Text)
{
    // A drive not seen before is created here in the Checking phase, so its texts pass.
    if (ShowsProgress(FDrives[Drive].Phase))
        return;
    if (FMode == TReportMode::Json)
        Emit({{QStringLiteral("event"), QStringLiteral("status")}, {QStringLiteral("text"), Text}}, Drive);
    else
        Keep(Text);
}

void TJobReport::Progress(QChar Drive, qint64 Done, qint64 Total, qint64 ElapsedMs)
{
    TDriveLine& line = FDrives[Drive];
    if (FMode == TReportMode::Json) {
        Emit({{QStringLiteral("event"), QStringLiteral("progress")},
                 {QStringLiteral("phase"), PhaseName(line.Phase)}, {QStringLiteral("done"), Done},
                 {QStringLiteral("total"), Total}, {QStringLiteral("elapsedMs"), ElapsedMs}},
            Drive);
        return;
    }
    const TProgressBarLook look
        = ProgressBarLook(ProgressPhaseName(line.Phase), Done, Total, ElapsedMs, FLocale);
    const QString prefix = DriveName(Drive) + u' ';
    if (FMode == TReportMode::Lines) {
        // Whole tenths, rounded down: 37 of 100 gives 3 and prints, 39 is then silent. A jump from
        // 12 to 57 prints one line, not four. A total of 0 counts as tenth 0 and gives a single
        // line per phase.
        const int tenth = Total > 0 ? int(Done * 10 / Total) : 0;
        if (tenth > line.Tenth && !look.Texts.isEmpty()) {
            line.Tenth = tenth;
            Write(prefix + look.Texts.front() + u'\n');
        }
        return;
    }
    // The sum must stay below the width: a line that wraps takes two rows, but FDrawn would count
    // it as one. With 80 columns and a prefix of 3 characters a text may have 76.
    line.Text = prefix + FittingText(look.Texts, [&](const QString& text) {
        return prefix.size() + text.size() < FColumns;
    });
    Redraw();
}

void TJobReport::Question(const TJobQuestion& Question, bool Answer)
{
    if (FMode != TReportMode::Json)
        return;
    QJsonObject event {{QStringLiteral("event"), QStringLiteral("question")},
        {QStringLiteral("kind"),
            Question.Kind == TJobQuestion::TKind::Notice ? QStringLiteral("notice")
                                                         : QStringLiteral("confirmation")},
        {QStringLiteral("caption"), Question.Caption}, {QStringLiteral("text"), Question.Text}};
    // A notice leaves nothing to choose, so its event has no answer.
    if (Question.Kind == TJobQuestion::TKind::Confirmation)
        event.insert(QStringLiteral("answer"), Answer);
    Emit(std::move(event), {});
}

void TJobReport::End(const TProcessOutcome& Outcome)
{
    const QChar drive = Outcome.DriveLetter;
    if (FMode == TReportMode::Json) {
        QJsonObject event {{QStringLiteral("event"), QStringLiteral("end")},
            {QStringLiteral("result"), ResultName(Outcome.Result)}, {QStringLiteral("text"), Outcome.Text}};
        if (!Outcome.Error.isEmpty())
            event.insert(QStringLiteral("error"), Outcome.Error);
        Emit(std::move(event), drive);
        return;
    }
    // Taken out before Keep, whose redraw would otherwise paint the ended drive's line again.
    FDrives.remove(drive);
    // A refusal and a No have no outcome text: their question said it all.
    if (!Outcome.Text.isEmpty())
        Keep(Outcome.Text);
    if (!Outcome.Error.isEmpty())
        Keep(QStringLiteral("Error on drive %1: %2").arg(DriveName(drive), Outcome.Error));
    // With both texts empty nothing has been redrawn yet, and this call removes the ended drive's
    // line.
    Redraw();
}

void TJobReport::Keep(const QString& Text)
{
    if (FMode == TReportMode::Terminal && FDrawn > 0) {
        // Up to the first drive's line, and everything under it cleared.
        Write(QStringLiteral("\x1b[%1A\x1b[J").arg(FDrawn));
        // The block is gone from the screen, so Redraw must not move up over the new text.
        FDrawn = 0;
    }
    Write(Text + u'\n');
    Redraw();
}

void TJobReport::Redraw()
{
    if (FMode != TReportMode::Terminal)
        return;
    QString text;
    if (FDrawn > 0)
        text += QStringLiteral("\x1b[%1A").arg(FDrawn);
    int drawn = 0;
    for (const TDriveLine& line : std::as_const(FDrives))
        if (!line.Text.isEmpty()) {
            text += QStringLiteral("\r\x1b[K") + line.Text + u'\n';
            ++drawn;
        }
    // When the block shrinks, say from 3 lines to 2, the cursor now stands on the old third row,
    // which this clears.
    if (drawn < FDrawn)
        text += QStringLiteral("\x1b[J");
    FDrawn = drawn;
    Write(text);
}

// Compact JSON escapes a line break inside a text, so an event stays on one line.
void TJobReport::Emit(QJsonObject Event, QChar Drive)
{
    if (!Drive.isNull())
        Event.insert(QStringLiteral("drive"), DriveName(Drive));
    Write(QString::fromUtf8(QJsonDocument(Event).toJson(QJsonDocument::Compact)) + u'\n');
}

void TJobReport::Write(const QString& Text)
{
    if (!Text.isEmpty())
        FOut.write(Text.toUtf8());
}
