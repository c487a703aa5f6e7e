#pragma once

#include <QLocale>
#include <QString>

// The progress bar of the status bar beside the job's text: how far the
// running phase (copy or read-back) has come, with the amounts, the speed and
// the time left, in the user's number format.
struct TProgressBarLook {
    int Value = 0; // 0 .. ProgressBarMaximum
    QString Text; // "120.0 MiB of 1.2 GiB"
    QString ToolTip; // the text, the speed and the time left
};

constexpr int ProgressBarMaximum = 1000;

// The look for Done of Total bytes, ElapsedMs after the phase began. The
// speed is the average since then; it and the time left are given once a
// second has passed and something is done.
TProgressBarLook ProgressBarLook(qint64 Done, qint64 Total, qint64 ElapsedMs, const QLocale& Locale);

// "45 s", "2 min 5 s", "1 h 3 min".
QString DurationText(qint64 Seconds, const QLocale& Locale);
