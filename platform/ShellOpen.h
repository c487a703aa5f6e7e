#pragma once

#include <QString>
#include <functional>

namespace platform {

using ShellOpenHandler = std::function<bool(const QString&)>;

// Hands a web address (or any document) to the desktop's default handler.
// Returns whether the desktop took it.
bool ShellOpen(const QString& target);

// While alive, ShellOpen hands its target to `handler` instead of the desktop.
class ScopedShellOpenHandler {
public:
    explicit ScopedShellOpenHandler(ShellOpenHandler handler);
    ~ScopedShellOpenHandler();
    ScopedShellOpenHandler(const ScopedShellOpenHandler&) = delete;
    ScopedShellOpenHandler& operator=(const ScopedShellOpenHandler&) = delete;

private:
    ShellOpenHandler FPrevious;
};

} // namespace platform
