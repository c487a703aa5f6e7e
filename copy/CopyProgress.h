#pragma once

#include <QString>
#include <optional>

// The throttle behind the copy worker's progress text. Percentages are kept
// as fixed point with four decimals: the stored integer is the percentage
// times 10000.
struct TCopyProgressState {
    qint64 ProgressTotal = 0;
    qint64 LastProgress = -10000; // no real percentage takes this value
    quint32 LastProgressTick = 0;
};

constexpr qint64 FullProgress = 100 * 10000;
constexpr quint32 ProgressTextInterval = 500; // ms

// Feeds one report of the archive library (the total when Total is true,
// else the amount done) into State at tick count Now, and answers the
// percentage to show, or nothing when the text is to stay as it is.
std::optional<qint64> NextProgressText(TCopyProgressState& State, bool Total, qint64 Value, quint32 Now);

// The percentage, two decimals, with the given decimal separator.
QString FormatProgress(qint64 Progress, QChar DecimalPoint);
