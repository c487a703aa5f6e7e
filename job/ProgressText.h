#pragma once

#include "job/JobPhase.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <functional>

// The job's progress bar: how far the running phase (the copy, then its
// read-back) has come, with the amount, the speed and the time left, in the
// user's number format and the program's one unit system (KB, MB, GB of 1024,
// as the device list's GB).
struct TProgressBarLook {
    int Value = 0; // 0 .. ProgressBarMaximum
    // The bar's texts, longest first: each drops the least needed part of
    // the one before ("Copying 52.1 of 150.1 MB · 12.3 MB/s · 8 s left", ...,
    // "52.1 of 150.1 MB"); the bar shows the first that fits.
    QStringList Texts;
    QString ToolTip; // the whole text
};

constexpr int ProgressBarMaximum = 1000;

// The look for Done of Total bytes of the phase named Phase ("Copying"),
// ElapsedMs after it began. The speed is the average since then; it and the
// time left are given once a second has passed and something is done.
TProgressBarLook ProgressBarLook(
    const QString& Phase, qint64 Done, qint64 Total, qint64 ElapsedMs, const QLocale& Locale);

// The name a progress bar gives Phase: "Copying", "Writing", "Verifying".
QString ProgressPhaseName(TJobPhase Phase);

// The first of Texts that Fits, else the shortest (for the caller to elide);
// empty when there is none.
QString FittingText(const QStringList& Texts, const std::function<bool(const QString&)>& Fits);

// "45 s", "2 min 5 s", "1 h 3 min".
QString DurationText(qint64 Seconds, const QLocale& Locale);
