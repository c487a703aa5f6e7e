#pragma once

#include "platform/UniqueFd.h"

#include <QDBusConnection>
#include <QString>

namespace platform {

// Keeps the machine from going to sleep while it lives: an inhibitor lock of
// logind (Manager.Inhibit, "sleep:idle", mode "block") taken over the system
// bus, held as the descriptor logind hands out and released by closing it.
// Where there is no system bus or no logind, nothing is held and nothing
// fails: the job runs as it would without it.
class SleepInhibitor {
public:
    explicit SleepInhibitor(const QString& Why, const QDBusConnection& Bus = QDBusConnection::systemBus());

    bool Held() const { return fd_.valid(); }

private:
    UniqueFd fd_;
};

} // namespace platform
