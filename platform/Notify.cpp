/*
 * Finds a session bus without starting one and sends notifications over it as a single method
 * call. Notify gets its connection from RunningSessionBus unless the caller passes another, and an
 * unconnected one ends it early.
 */
#include "platform/Notify.h"

#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>

namespace platform {

QDBusConnection RunningSessionBus()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A QDBusConnection made from a name under which nothing was connected is valid to use but not
    // connected, which is the case Notify checks for.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
        && (runtime.isEmpty() || !QFileInfo(runtime + QStringLiteral("/bus")).exists()))
        return QDBusConnection(QStringLiteral("stickwright-no-session-bus"));
    return QDBusConnection::sessionBus();
}

void Notify(const QString& Summary, const QString& Body, const QDBusConnection& Bus)
{
    if (!Bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("Notify"));
    const QVariantMap hints {{QStringLiteral("desktop-entry"), QStringLiteral("stickwright")}};
    // The service's signature fixes the order and types: 0u must be unsigned and replaces no
    // earlier notification, and -1 leaves the display time to the service.
    call << QStringLiteral("Stickwright") << 0u << QStringLiteral("drive-removable-media") << Summary << Body
         << QStringList() << hints << -1;
    // Sent without waiting: an absent service answers with an error nobody needs.
    QDBusConnection(Bus).send(call);
}

} // namespace platform
