// Linked into a build of the program's own main() for the test guest: once
// the main window shows, it starts a format and copy of the image
// VM_DRIVE_ISO onto the stick of USB serial VM_DRIVE_SERIAL with the label
// VM_DRIVE_LABEL, answers the question Yes, and prints each status text on
// standard output ("status TEXT"). The program itself, its handling of the
// signals to end included, is unchanged.
#include "app/uMainForm.h"
#include "platform/MessageBox.h"
#include "tests/MainFormControls.h"

#include <QCoreApplication>
#include <QEvent>
#include <cstdio>

namespace {

void Print(const QString& line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

void StartJob(TMainForm* form)
{
    QObject::connect(form, &TMainForm::StatusTextChanged, form,
        [](const QString& text) { Print(QStringLiteral("status ") + text); });
    const QString serial = qEnvironmentVariable("VM_DRIVE_SERIAL");
    int index = -1;
    for (int i = 0; i < Controls(*form).ComboBoxUSBDevice->count(); ++i)
        if (const PDriveInfo info = form->DriveInfoAt(i); info && info->SerialNumber == serial)
            index = i;
    if (index < 0) {
        Print(QStringLiteral("no stick ") + serial);
        return;
    }
    Controls(*form).ComboBoxUSBDevice->setCurrentIndex(index);
    Controls(*form).CheckBoxFormatSelectedUSBDevice->setChecked(true);
    Controls(*form).CheckBoxCopyISOContentToUSBDevice->setChecked(true);
    form->CheckBoxFormatSelectedUSBDeviceClick();
    Controls(*form).EditISOFile->setText(qEnvironmentVariable("VM_DRIVE_ISO"));
    Controls(*form).EditNewDriveLabel->setText(qEnvironmentVariable("VM_DRIVE_LABEL"));
    Print(QStringLiteral("started"));
    Controls(*form).ButtonProcess->click();
}

class JobDriver : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* form = qobject_cast<TMainForm*>(watched)) {
                QCoreApplication::instance()->removeEventFilter(this);
                QMetaObject::invokeMethod(
                    form, [form] { StartJob(form); }, Qt::QueuedConnection);
            }
        return false;
    }
};

void InstallJobDriver()
{
    auto* app = QCoreApplication::instance();
    app->installEventFilter(new JobDriver(app));
    // Lives as long as the process: the one question is answered Yes.
    new platform::ScopedMessageBoxHandler([](const platform::MessageBoxRequest& box) {
        return box.Buttons == platform::MessageButtons::YesNo ? platform::MessageResult::Yes
                                                              : platform::MessageResult::Ok;
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallJobDriver)
