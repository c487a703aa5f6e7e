/*
 * Looks up the main window's widgets, menus and actions by object name and hands them to tests as
 * typed pointers. The constructor does all the lookups through Find, which ends the program at the
 * first control it cannot find, so a finished set holds no null pointer. The window keeps
 * ownership: the pointers must not be used once it, or the control itself, is destroyed.
 */
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>

// The main window's controls, found by their object names the way a user's
// tools (accessibility, a test robot) find them: the window keeps its design
// to itself.
struct TMainFormControls {
    // A const form is enough, because findChild is a const call that returns non-const children:
    // callers can still click and fill in the controls.
    explicit TMainFormControls(const QWidget& Form)
        : ComboBoxUSBDevice(Find<QComboBox>(Form, "ComboBoxUSBDevice"))
        , SpeedButtonRefresh(Find<QToolButton>(Form, "SpeedButtonRefresh"))
        , EditNewDriveLabel(Find<QLineEdit>(Form, "EditNewDriveLabel"))
        , EditISOFile(Find<QLineEdit>(Form, "EditISOFile"))
        , SpeedButtonBrowse(Find<QToolButton>(Form, "SpeedButtonBrowse"))
        , CheckBoxFormatSelectedUSBDevice(Find<QCheckBox>(Form, "CheckBoxFormatSelectedUSBDevice"))
        , CheckBoxCopyISOContentToUSBDevice(Find<QCheckBox>(Form, "CheckBoxCopyISOContentToUSBDevice"))
        , ButtonProcess(Find<QPushButton>(Form, "ButtonProcess"))
        , LabelUSBDevice(Find<QLabel>(Form, "LabelUSBDevice"))
        , LabelNewDriveLabel(Find<QLabel>(Form, "LabelNewDriveLabel"))
        , LabelISOImage(Find<QLabel>(Form, "LabelISOImage"))
        , ClientArea(Find<QWidget>(Form, "ClientArea"))
        , MainMenu1(Find<QMenuBar>(Form, "MainMenu1"))
        , File1(Find<QMenu>(Form, "File1"))
        , Help1(Find<QMenu>(Form, "Help1"))
        , Exit1(Find<QAction>(Form, "Exit1"))
        , About1(Find<QAction>(Form, "About1"))
        , StatusBarMain(Find<QStatusBar>(Form, "StatusBarMain"))
        , ProgressBarJob(Find<QProgressBar>(Form, "ProgressBarJob"))
        , TreeWidgetDrives(Find<QTreeWidget>(Form, "TreeWidgetDrives"))
    {
    }

    QComboBox* ComboBoxUSBDevice;
    QToolButton* SpeedButtonRefresh;
    QLineEdit* EditNewDriveLabel;
    QLineEdit* EditISOFile;
    QToolButton* SpeedButtonBrowse;
    QCheckBox* CheckBoxFormatSelectedUSBDevice;
    QCheckBox* CheckBoxCopyISOContentToUSBDevice;
    QPushButton* ButtonProcess;
    QLabel* LabelUSBDevice;
    QLabel* LabelNewDriveLabel;
    QLabel* LabelISOImage;
    QWidget* ClientArea;
    QMenuBar* MainMenu1;
    QMenu* File1;
    QMenu* Help1;
    QAction* Exit1;
    QAction* About1;
    QStatusBar* StatusBarMain;
    QProgressBar* ProgressBarJob;
    QTreeWidget* TreeWidgetDrives;

private:
    // Searches all descendants, not just direct children, and matches type as well as name: a
    // QToolButton that became a QPushButton counts as missing.
    template <typename T> static T* Find(const QWidget& form, const char* name)
    {
        T* found = form.findChild<T*>(QString::fromLatin1(name));
        // qFatal aborts with the control's name, rather than leaving a null pointer to crash some
        // later test step.
        if (!found)
            qFatal("The main window has no %s", name);
        return found;
    }
};

inline TMainFormControls Controls(const QWidget& Form)
{
    // Each call repeats every lookup, so the set reflects the window as it is now.
    return TMainFormControls(Form);
}
