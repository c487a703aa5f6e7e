#include "platform/UDisks.h"

#include "platform/Error.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QVariantMap>

namespace platform {
namespace {

const QString Service = QStringLiteral("org.freedesktop.UDisks2");
// A mount may wait for the user to answer an authorisation dialog.
constexpr int MountTimeoutMs = 10 * 60 * 1000;

[[noreturn]] void Fail(const QString& devicePath, const QString& reason)
{
    throw Error(QStringLiteral("%1 cannot be mounted through UDisks: %2").arg(devicePath, reason));
}

} // namespace

bool UDisksRunning()
{
    const QDBusConnection bus = QDBusConnection::systemBus();
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(Service).value();
}

QString UDisksMount(const QString& devicePath)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    QDBusMessage resolve
        = QDBusMessage::createMethodCall(Service, QStringLiteral("/org/freedesktop/UDisks2/Manager"),
            QStringLiteral("org.freedesktop.UDisks2.Manager"), QStringLiteral("ResolveDevice"));
    resolve << QVariantMap {{QStringLiteral("path"), devicePath}} << QVariantMap {};
    const QDBusReply<QList<QDBusObjectPath>> objects = bus.call(resolve);
    if (!objects.isValid())
        Fail(devicePath, objects.error().message());
    if (objects.value().isEmpty())
        Fail(devicePath, QStringLiteral("UDisks does not know the device"));

    QDBusMessage mount = QDBusMessage::createMethodCall(Service, objects.value().first().path(),
        QStringLiteral("org.freedesktop.UDisks2.Filesystem"), QStringLiteral("Mount"));
    mount << QVariantMap {};
    const QDBusReply<QString> mountPoint = bus.call(mount, QDBus::Block, MountTimeoutMs);
    if (!mountPoint.isValid())
        Fail(devicePath, mountPoint.error().message());
    return mountPoint.value();
}

} // namespace platform
