#include "app/uMainForm.h"
#include "copy/SevenZip.h"
#include "platform/Application.h"
#include "platform/MemoryLibrary.h"
#include "platform/StopSignals.h"

#include <optional>

int main(int argc, char** argv)
{
    platform::Application application(argc, argv);
    const QString title = QStringLiteral("Morvane - Stickwright");
    platform::Application::SetTitle(title);
    QCoreApplication::setApplicationName(QStringLiteral("stickwright"));
    QGuiApplication::setDesktopFileName(QStringLiteral("stickwright"));

    // The archive library is loaded first, before any window, and stays
    // loaded for the whole run.
    std::optional<SevenZipLibrary> archiveLibrary;
    try {
        archiveLibrary.emplace();
    } catch (const std::exception& error) {
        // The box says what failed, in the loader's words; why the dynamic
        // linker refused the image goes to the log.
        if (const QString reason = platform::MemoryLibrary::LastError(); !reason.isEmpty())
            qWarning("7z.dll: %s", qPrintable(reason));
        platform::Application::ShowError(platform::ErrorText(error));
        return 1;
    }

    // A logout, a shutdown or Ctrl+C during a job stops it as Cancel does
    // and gives the drive back before the program ends; a second signal
    // ends it at once.
    platform::StopSignals stopSignals;
    TMainForm MainForm;
    QObject::connect(&stopSignals, &platform::StopSignals::Arrived, &MainForm, &TMainForm::RequestEnd);
    QObject::connect(
        &MainForm, &TMainForm::EndAllowed, &application, &QCoreApplication::quit, Qt::QueuedConnection);
    MainForm.show();
    const int result = application.exec();
    if (const int signal = platform::StopSignals::Received()) {
        MainForm.FormClose();
        platform::StopSignals::EndBy(signal);
    }
    return result;
}
