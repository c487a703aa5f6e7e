#include "platform/Notify.h"

#include <QDBusMessage>
#include <QVariantMap>

namespace platform {

void Notify(const QString& Summary, const QString& Body, const QDBusConnection& Bus)
{
    if (!Bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("Notify"));
    const QVariantMap hints {{QStringLiteral("desktop-entry"), QStringLiteral("stickwright")}};
    call << QStringLiteral("Stickwright") << 0u << QStringLiteral("drive-removable-media") << Summary << Body
         << QStringList() << hints << -1;
    // Sent without waiting: an absent service answers with an error nobody needs.
    QDBusConnection(Bus).send(call);
}

} // namespace platform
