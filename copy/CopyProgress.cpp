/*
 * Turns raw amounts of work done into a throttled percentage text. A phase's first report stores
 * its total and starts the clock; later ones are scaled to fixed point, checked against the
 * previous report and the last shown tick, and formatted only when a text is due. The state
 * belongs to each TPhaseProgress and has no lock.
 */
#include "copy/CopyProgress.h"

#include <QLocale>
#include <QString>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <utility>

namespace {

// Milliseconds since an arbitrary start, wrapping at 2^32 like a tick count.
quint32 TickCount()
{
    using namespace std::chrono;
    return static_cast<quint32>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

std::optional<qint64> NextProgressText(TCopyProgressState& State, bool Total, qint64 Value, quint32 Now)
{
    if (Total) {
        State = TCopyProgressState {Value, -10000, 0};
        return std::nullopt;
    }
    // A phase whose total is zero shows no text at all, not even 100%.
    if (State.ProgressTotal == 0)
        return std::nullopt;

    // Rounded to the nearest ten-thousandth of a percent, ties to even.
    const double exact
        = static_cast<double>(Value) / static_cast<double>(State.ProgressTotal) * 100.0 * 10000.0;
    // nearbyint follows the current rounding mode, so the caller's mode is saved and put back.
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const auto progress = static_cast<qint64>(std::nearbyint(exact));
    std::fesetround(mode);

    // 100% is answered even inside the interval or when repeated; other values need a change and
    // more than 500 ms.
    std::optional<qint64> shown;
    // Tick counts wrap at 2^32; unsigned subtraction keeps the distance right.
    if (progress == FullProgress
        || (progress != State.LastProgress && Now - State.LastProgressTick > ProgressTextInterval)) {
        shown = progress;
        State.LastProgressTick = Now;
    }
    State.LastProgress = progress;
    return shown;
}

QString FormatProgress(qint64 Progress, QChar DecimalPoint)
{
    // Rounds half up: 123456 (12.3456%) becomes 1235, shown as 12.35.
    const qint64 hundredths = (Progress + 50) / 100; // progress is never negative
    return QString::number(hundredths / 100) + DecimalPoint
        + QStringLiteral("%1").arg(hundredths % 100, 2, 10, QLatin1Char('0'));
}

std::optional<QString> TPhaseProgress::Next(qint64 Done, qint64 Total)
{
    const bool total = !std::exchange(begun_, true);
    if (total)
        clock_.start();
    const std::optional<qint64> progress = NextProgressText(state_, total, total ? Total : Done, TickCount());
    if (!progress)
        return std::nullopt;
    return FormatProgress(*progress, QLocale::system().decimalPoint().at(0));
}

QString TPhaseProgress::Text(QChar DriveLetter, const QString& Percent) const
{
    return QString::fromLatin1(text_).arg(DriveLetter).arg(Percent);
}
