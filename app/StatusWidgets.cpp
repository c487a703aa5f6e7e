/*
 * Widgets that show a job's progress and status in a window of fixed width. The bar and the label
 * keep the full text and work out the shown part from their current width. The drive view keeps a
 * row and the latest amounts for each drive letter; Begin must come first, as it creates the rows
 * that SetState fills.
 */
#include "app/StatusWidgets.h"

#include "job/JobTexts.h"

#include <QFontMetrics>
#include <QHeaderView>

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
    // setValue does nothing when the value is unchanged, so a new text alone needs its own
    // repaint.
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
    // An explicit minimum overrides the one QLabel derives from its text, so the layout may shrink
    // the label.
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
    // Cut from the full text, not from the shown one, so a wider label gets its words back.
    const QString shown = fontMetrics().elidedText(FFullText, Qt::ElideRight, contentsRect().width());
    setText(shown);
    setToolTip(shown == FFullText ? QString() : FFullText);
}

TDriveStatesView::TDriveStatesView(QWidget* parent)
    : QTreeWidget(parent)
{
}

void TDriveStatesView::Begin(const QList<TDriveInfo>& Drives)
{
    clear();
    // clear() has deleted the row items, so the pointers kept here must go with them.
    FRows.clear();
    FAmounts.clear();
    for (const TDriveInfo& drive : Drives) {
        auto* row = new QTreeWidgetItem(this, {DriveName(drive.DriveLetter) + u' ' + drive.DriveLabel, {}});
        FRows.insert(drive.DriveLetter, row);
    }
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header()->setStretchLastSection(true);
    // An empty view has no row to measure and sizeHintForRow would give -1. Three rows of 20
    // pixels with a frame of 1 give a height of 62.
    const int rows = Drives.isEmpty() ? 0 : Drives.size() * sizeHintForRow(0);
    setFixedHeight(rows + 2 * frameWidth());
}

void TDriveStatesView::SetState(QChar DriveLetter, const QString& Text)
{
    // A letter without a row gives null and its text is dropped.
    if (QTreeWidgetItem* row = FRows.value(DriveLetter)) {
        row->setText(1, Text);
        row->setToolTip(1, Text);
    }
}

TDriveStatesView::TAmount TDriveStatesView::Progress(QChar DriveLetter, const TAmount& Amount)
{
    // A newer amount replaces the drive's last one, so nothing counts twice: 10 of 100 and 30 of
    // 100 give 40 of 200. A drive counts only from its first report in the phase.
    FAmounts.insert(DriveLetter, Amount);
    TAmount all;
    for (const TAmount& amount : std::as_const(FAmounts)) {
        all.Done += amount.Done;
        all.Total += amount.Total;
        all.ElapsedMs = std::max(all.ElapsedMs, amount.ElapsedMs);
    }
    return all;
}
