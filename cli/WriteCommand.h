#pragma once

#include "cli/JobReport.h"
#include "job/ProcessJob.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <memory>

class QSocketNotifier;

// write: the Process job with the terminal as its front end. A notice goes
// to standard error; the confirmation is asked there and answered by a line
// on standard input ("y" or "yes" goes on), unless --yes gave it; progress
// and outcome go to the report.
class TWriteCommand : public QObject {
    Q_OBJECT

public:
    TWriteCommand(TProcessServices Services, TProcessRequest Request, TJobReport& Report, bool Yes,
        QObject* parent = nullptr);
    ~TWriteCommand() override;

    void Start();
    // A signal to stop: the job stops at its next step, an open question is
    // answered no.
    void Stop();

signals:
    void Ended(int ExitStatus);

private:
    void Asked(const TJobQuestion& Question);
    void ReadAnswer();
    void Answer(bool Yes);

    TJobReport& FReport;
    const bool FYes;
    QSet<QChar> FEnded; // the drives whose outcome was reported
    TProcessJob FJob;
    std::unique_ptr<QSocketNotifier> FInput; // while a confirmation waits for its line
    QByteArray FLine;
    TJobQuestion FQuestion;
};
