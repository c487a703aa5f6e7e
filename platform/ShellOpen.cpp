/*
 * Opens a target through one process-wide handler if it is set, else through the desktop.
 * ScopedShellOpenHandler swaps its handler in and puts the previous one back when destroyed, so
 * nested scopes must end in reverse order.
 */
#include "platform/ShellOpen.h"

#include <QDesktopServices>
#include <QUrl>
#include <utility>

namespace platform {
namespace {

ShellOpenHandler& CurrentHandler()
{
    static ShellOpenHandler handler;
    return handler;
}

} // namespace

bool ShellOpen(const QString& target)
{
    if (CurrentHandler())
        return CurrentHandler()(target);
    return QDesktopServices::openUrl(QUrl::fromUserInput(target));
}

ScopedShellOpenHandler::ScopedShellOpenHandler(ShellOpenHandler handler)
    : FPrevious(std::exchange(CurrentHandler(), std::move(handler)))
{
}

ScopedShellOpenHandler::~ScopedShellOpenHandler()
{
    CurrentHandler() = std::move(FPrevious);
}

} // namespace platform
