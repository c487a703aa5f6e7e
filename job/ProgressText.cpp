#include "job/ProgressText.h"

#include "job/DeviceDescription.h"

#include <algorithm>
#include <cmath>

namespace {

// Speeds from less than this are too shaky to show.
constexpr qint64 MinimumElapsedMs = 1000;

const QString Separator = QStringLiteral(" \u00B7 ");

// Enough decimals to see the amount move between two reports.
int DecimalsOf(TSizeUnit Unit)
{
    return Unit >= TSizeUnit::GB ? 2 : 1;
}

QString SizeIn(qint64 Bytes, TSizeUnit Unit, const QLocale& Locale)
{
    return SizeText(Bytes, Unit, Locale, DecimalsOf(Unit));
}

// "52.1 MB of 150.1 MB": both in the total's unit, so the amount never
// changes unit on the way.
QString AmountText(qint64 Done, qint64 Total, const QLocale& Locale)
{
    const TSizeUnit unit = SizeUnit(Total, 1);
    return QStringLiteral("%1 of %2").arg(SizeIn(Done, unit, Locale), SizeIn(Total, unit, Locale));
}

QString SpeedText(double BytesPerSecond, const QLocale& Locale)
{
    const auto bytes = static_cast<qint64>(BytesPerSecond);
    return SizeIn(bytes, SizeUnit(bytes, 1), Locale) + QStringLiteral("/s");
}

} // namespace

QString DurationText(qint64 Seconds, const QLocale& Locale)
{
    if (Seconds < 60)
        return QStringLiteral("%1 s").arg(Locale.toString(Seconds));
    if (Seconds < 3600)
        return QStringLiteral("%1 min %2 s")
            .arg(Locale.toString(Seconds / 60), Locale.toString(Seconds % 60));
    return QStringLiteral("%1 h %2 min")
        .arg(Locale.toString(Seconds / 3600), Locale.toString(Seconds % 3600 / 60));
}

TProgressBarLook ProgressBarLook(
    const QString& Phase, qint64 Done, qint64 Total, qint64 ElapsedMs, const QLocale& Locale)
{
    if (Total <= 0)
        return {};
    Done = std::clamp<qint64>(Done, 0, Total);
    TProgressBarLook look;
    // In double: the product of two large byte counts may not fit 64 bits.
    look.Value = static_cast<int>(double(Done) * ProgressBarMaximum / double(Total));

    const QString amount = AmountText(Done, Total, Locale);
    QString speed;
    QString left;
    if (ElapsedMs >= MinimumElapsedMs && Done > 0) {
        const double perSecond = double(Done) * 1000.0 / double(ElapsedMs);
        speed = SpeedText(perSecond, Locale);
        if (Done < Total)
            left = QStringLiteral("%1 left").arg(
                DurationText(static_cast<qint64>(std::ceil(double(Total - Done) / perSecond)), Locale));
    }
    // Longest first; the phase goes first (the status text names it too),
    // then the speed; the amount and the time left stay longest.
    const auto join = [](QStringList parts) {
        parts.removeAll(QString());
        return parts.join(Separator);
    };
    look.ToolTip = join({Phase + u' ' + amount, speed, left});
    look.Texts = QStringList {look.ToolTip, join({amount, speed, left}), join({amount, left}), amount};
    look.Texts.removeDuplicates();
    return look;
}

QString ProgressPhaseName(TJobPhase Phase)
{
    switch (Phase) {
    case TJobPhase::Writing:
        return QStringLiteral("Writing");
    case TJobPhase::Verifying:
        return QStringLiteral("Verifying");
    case TJobPhase::Checking:
    case TJobPhase::Formatting:
    case TJobPhase::Copying:
        break;
    }
    return QStringLiteral("Copying");
}

QString FittingText(const QStringList& Texts, const std::function<bool(const QString&)>& Fits)
{
    const auto fitting = std::find_if(Texts.begin(), Texts.end(), Fits);
    return fitting != Texts.end() ? *fitting : Texts.value(Texts.size() - 1);
}
