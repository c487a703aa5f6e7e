#pragma once

#include <QElapsedTimer>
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

// The progress text of a drive's read-back: %1 the drive letter, %2 the
// percentage.
inline constexpr const char* ReadBackProgressText = "Verifying drive %1: (%2%)...";

// The throttled progress of one phase of a drive's work (the write, then the
// read-back): the texts to show and the amounts behind them.
class TPhaseProgress {
public:
    // Text: the phase's progress text, %1 the drive letter, %2 the
    // percentage.
    explicit TPhaseProgress(const char* Text)
        : text_(Text)
    {
    }

    // The first report begins the phase: Total is its amount, the throttle
    // and the clock start afresh, and no text is shown. Each later report
    // tells Done, and answers the percentage to show in the locale's format,
    // or nothing while the shown text is to stay.
    std::optional<QString> Next(qint64 Done, qint64 Total);
    QString Text(QChar DriveLetter, const QString& Percent) const;
    qint64 Total() const { return state_.ProgressTotal; }
    qint64 ElapsedMs() const { return clock_.elapsed(); }

private:
    const char* text_;
    TCopyProgressState state_;
    QElapsedTimer clock_;
    bool begun_ = false; // its total has been reported
};
