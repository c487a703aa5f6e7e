#include "app/uMainForm.h"
#include "copy/SevenZip.h"
#include "platform/Application.h"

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
        platform::Application::ShowError(platform::ErrorText(error));
        return 1;
    }

    TMainForm MainForm;
    MainForm.show();
    return application.exec();
}
