#include "app/StatusWidgets.h"

#include <QFontMetrics>

namespace {

// The room the style leaves around a progress bar's text.
constexpr int TextMargin = 4;

} // namespace

TJobProgressBar::TJobProgressBar(QWidget* parent)
    : QProgressBar(parent)
{
    setRange(0, ProgressBarMaximum);
    setAlignment(Qt::AlignCenter);
}

void TJobProgressBar::SetLook(const TProgressBarLook& Look)
{
    FLook = Look;
    setToolTip(Look.ToolTip);
    if (value() != Look.Value)
        setValue(Look.Value);
    else
        update();
}

QString TJobProgressBar::text() const
{
    const QFontMetrics metrics = fontMetrics();
    const int width = contentsRect().width() - 2 * TextMargin;
    const QString text = FittingText(
        FLook.Texts, [&](const QString& candidate) { return metrics.horizontalAdvance(candidate) <= width; });
    return metrics.elidedText(text, Qt::ElideRight, width);
}

TElidedLabel::TElidedLabel(QWidget* parent)
    : QLabel(parent)
{
    // Its width comes from where it sits, never from its text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(1);
}

void TElidedLabel::SetFullText(const QString& Text)
{
    FFullText = Text;
    Elide();
}

void TElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    Elide();
}

void TElidedLabel::Elide()
{
    const QString shown = fontMetrics().elidedText(FFullText, Qt::ElideRight, contentsRect().width());
    setText(shown);
    setToolTip(shown == FFullText ? QString() : FFullText);
}
