#pragma once

#include "drive/uDrive.h"
#include "job/ProgressText.h"

#include <QHash>
#include <QLabel>
#include <QProgressBar>
#include <QTreeWidget>

// The job's progress bar: it shows the longest of the look's texts that fits
// its width, elided only when even the shortest does not, so the text never
// wraps or pushes the fixed window.
class TJobProgressBar : public QProgressBar {
    Q_OBJECT

public:
    explicit TJobProgressBar(QWidget* parent = nullptr);

    void SetLook(const TProgressBarLook& Look);
    QString text() const override;

private:
    TProgressBarLook FLook;
};

// A label of one line whose text is elided to its width, the whole text in
// its tooltip: a long text never widens the window it sits in.
class TElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit TElidedLabel(QWidget* parent = nullptr);

    void SetFullText(const QString& Text);
    QString FullText() const { return FFullText; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Elide();

    QString FFullText;
};

// The state of each drive of a job of several: a row per drive, its name and
// its last status text (the whole in the row's tooltip); rows are never
// scrolled, the view takes the height of its rows.
class TDriveStatesView : public QTreeWidget {
    Q_OBJECT

public:
    explicit TDriveStatesView(QWidget* parent = nullptr);

    // A row for each of Drives, with no state yet; the view's height fits them.
    void Begin(const QList<TDriveInfo>& Drives);
    void SetState(QChar DriveLetter, const QString& Text);

    // A drive's amounts of the running phase; Total answers those of every
    // drive together, the time the longest one's.
    struct TAmount {
        qint64 Done = 0;
        qint64 Total = 0;
        qint64 ElapsedMs = 0;
    };
    TAmount Progress(QChar DriveLetter, const TAmount& Amount);
    // The next phase's amounts start afresh.
    void NewPhase() { FAmounts.clear(); }

private:
    QHash<QChar, QTreeWidgetItem*> FRows;
    QHash<QChar, TAmount> FAmounts;
};
