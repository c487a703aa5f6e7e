#pragma once

#include <QDBusConnection>
#include <QString>

namespace platform {

// Shows a desktop notification through the notification service of the
// session bus (org.freedesktop.Notifications), without waiting for its
// answer. Where no session bus or no such service runs, nothing happens.
void Notify(
    const QString& Summary, const QString& Body, const QDBusConnection& Bus = QDBusConnection::sessionBus());

} // namespace platform
