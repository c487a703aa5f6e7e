#pragma once

#include "job/ProcessJob.h"

#include <QJsonObject>
#include <QLocale>
#include <QMap>
#include <QString>

class QIODevice;

// How the command line shows a job: a terminal gets one line per drive,
// redrawn in place under the lines of the steps done; anything else gets
// plain lines (the progress at each tenth); --json gets one JSON object per
// line for every event.
enum class TReportMode { Terminal, Lines, Json };

class TJobReport {
public:
    // Columns: the terminal's width, for the texts that fit it.
    explicit TJobReport(
        TReportMode Mode, QIODevice& Out, int Columns = 80, const QLocale& Locale = QLocale::system());

    void Phase(QChar Drive, TJobPhase Phase);
    // The job's status texts; while a drive copies or verifies, its progress
    // says more than its percentage texts and stands for them.
    void Status(QChar Drive, const QString& Text);
    void Progress(QChar Drive, qint64 Done, qint64 Total, qint64 ElapsedMs);
    // A question of the job and its answer (only --json shows it: the
    // terminal's prompt is the caller's).
    void Question(const TJobQuestion& Question, bool Answer);
    // The drive's outcome, which stays on its line.
    void End(const TProcessOutcome& Outcome);

private:
    struct TDriveLine {
        TJobPhase Phase = TJobPhase::Checking;
        QString Text; // what its line shows now
        int Tenth = -1; // the last tenth of the phase shown as a line
    };

    // A line kept above the drives' lines.
    void Keep(const QString& Text);
    void Redraw();
    void Emit(QJsonObject Event, QChar Drive);
    void Write(const QString& Text);

    TReportMode FMode;
    QIODevice& FOut;
    int FColumns;
    QLocale FLocale;
    QMap<QChar, TDriveLine> FDrives;
    int FDrawn = 0; // lines of the drives drawn under the kept ones
};

// The JSON name of a phase and of a job's result.
QString PhaseName(TJobPhase Phase);
QString ResultName(TJobResult Result);
