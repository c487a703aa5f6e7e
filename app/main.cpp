#include "app/uMainForm.h"
#include "copy/SevenZip.h"
#include "platform/Application.h"
#include "platform/Elevation.h"
#include "platform/MessageBox.h"

#include <optional>

int main(int argc, char** argv)
{
    platform::Application application(argc, argv);
    const QString title = QStringLiteral("Morvane - Stickwright");
    platform::Application::SetTitle(title);
    QCoreApplication::setApplicationName(QStringLiteral("stickwright"));
    QGuiApplication::setDesktopFileName(QStringLiteral("stickwright"));

    // Disks and mounts need root: a user's start goes through pkexec.
    const platform::ElevationPlan plan = platform::PlanElevation(platform::SystemElevationFacts(
        QStringLiteral(STICKWRIGHT_INSTALLED_BINARY), QStringLiteral(STICKWRIGHT_POLICY_FILE)));
    if (plan.Action != platform::ElevationPlan::Kind::Run) {
        const QString reason = plan.Action == platform::ElevationPlan::Kind::Relaunch
            ? platform::ExecRelaunch(plan)
            : plan.Reason;
        platform::ShowMessageBox(
            nullptr, reason, title, platform::MessageIcon::Critical, platform::MessageButtons::Ok);
        return 1;
    }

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
