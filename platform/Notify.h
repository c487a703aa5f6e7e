#pragma once

#include <QDBusConnection>
#include <QString>

namespace platform {

// The session bus where one runs: its address in DBUS_SESSION_BUS_ADDRESS,
// or the socket "bus" in the user's XDG_RUNTIME_DIR. Else a connection that
// is not connected: the session bus is never autolaunched (libdbus would
// start a bus through dbus-launch where $DISPLAY is set, only to send one
// message, and leaks the failed attempt's error text).
QDBusConnection RunningSessionBus();

// Shows a desktop notification through the notification service of the
// session bus (org.freedesktop.Notifications), without waiting for its
// answer. Where no session bus or no such service runs, nothing happens.
void Notify(const QString& Summary, const QString& Body, const QDBusConnection& Bus = RunningSessionBus());

} // namespace platform
