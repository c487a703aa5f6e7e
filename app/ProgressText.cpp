/*
 * Turns byte counts and elapsed time into the value, text and tooltip of a progress bar. Speed and
 * time left are computed from the average since the phase began, so they depend on the caller
 * restarting the clock for each phase.
 */
#include "app/ProgressText.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

// Speeds from less than this are too shaky to show.
constexpr qint64 MinimumElapsedMs = 1000;

QString Amount(qint64 Bytes, const QLocale& Locale)
{
    return Locale.formattedDataSize(Bytes, 1);
}

} // namespace

QString DurationText(qint64 Seconds, const QLocale& Locale)
{
    if (Seconds < 60)
        return QStringLiteral("%1 s").arg(Locale.toString(Seconds));
    if (Seconds < 3600)
        return QStringLiteral("%1 min %2 s")
            .arg(Locale.toString(Seconds / 60), Locale.toString(Seconds % 60));
    // Whole minutes only, the seconds are dropped: 3785 s gives "1 h 3 min".
    return QStringLiteral("%1 h %2 min")
        .arg(Locale.toString(Seconds / 3600), Locale.toString(Seconds % 3600 / 60));
}

TProgressBarLook ProgressBarLook(qint64 Done, qint64 Total, qint64 ElapsedMs, const QLocale& Locale)
{
    // Without a total there is no share to show, and the division below would be by zero.
    if (Total <= 0)
        return {};
    Done = std::clamp<qint64>(Done, 0, Total);
    TProgressBarLook look;
    // In double: the product of two large byte counts may not fit 64 bits.
    look.Value = static_cast<int>(double(Done) * ProgressBarMaximum / double(Total));
    look.Text = QStringLiteral("%1 of %2").arg(Amount(Done, Locale), Amount(Total, Locale));

    QStringList tip {look.Text};
    if (ElapsedMs >= MinimumElapsedMs && Done > 0) {
        const double perSecond = double(Done) * 1000.0 / double(ElapsedMs);
        tip << QStringLiteral("%1/s").arg(Amount(qint64(perSecond), Locale));
        if (Done < Total) {
            // Rounded up, so unfinished work never shows 0 s left: 3000000 of 10000000 bytes after
            // 2000 ms is 1500000 per second, and the remaining 4.67 s show as 5 s.
            const auto left = static_cast<qint64>(std::ceil(double(Total - Done) / perSecond));
            tip << QStringLiteral("%1 left").arg(DurationText(left, Locale));
        }
    }
    look.ToolTip = tip.join(QStringLiteral(", "));
    return look;
}
