#pragma once

#include "ui_uAbout.h"

#include <QDialog>

// The About window: the emblem, the product's name and where to reach its makers.
class TAboutForm : public QDialog, public Ui_TAboutForm {
    Q_OBJECT

public:
    explicit TAboutForm(QWidget* parent = nullptr);

    void ButtonCloseClick();
    // Opens the web address with the desktop's default handler; the window stays open.
    void Label4Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
};
