#pragma once

#include "job/ProgressText.h"

#include <QLabel>
#include <QProgressBar>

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
