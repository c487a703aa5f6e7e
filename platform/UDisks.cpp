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
// A mount or unmount may wait for the user to answer an authorisation dialog.
constexpr int MountTimeoutMs = 10 * 60 * 1000;

[[noreturn]] void Fail(const QString& what, const QString& devicePath, const QString& reason)
{
    throw Error(QStringLiteral("%1 cannot be %2 through UDisks: %3").arg(devicePath, what, reason));
}

// Filesystem.`method` with no options on the block device `devicePath`.
QDBusMessage CallFilesystem(const QString& devicePath, const QString& method, const QString& what)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    QDBusMessage resolve
        = QDBusMessage::createMethodCall(Service, QStringLiteral("/org/freedesktop/UDisks2/Manager"),
            QStringLiteral("org.freedesktop.UDisks2.Manager"), QStringLiteral("ResolveDevice"));
    resolve << QVariantMap {{QStringLiteral("path"), devicePath}} << QVariantMap {};
    const QDBusReply<QList<QDBusObjectPath>> objects = bus.call(resolve);
    if (!objects.isValid())
        Fail(what, devicePath, objects.error().message());
    if (objects.value().isEmpty())
        Fail(what, devicePath, QStringLiteral("UDisks does not know the device"));

    QDBusMessage call = QDBusMessage::createMethodCall(Service, objects.value().first().path(),
        QStringLiteral("org.freedesktop.UDisks2.Filesystem"), method);
    call << QVariantMap {};
    const QDBusMessage reply = bus.call(call, QDBus::Block, MountTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        Fail(what, devicePath, reply.errorMessage());
    return reply;
}

} // namespace

bool UDisksRunning()
{
    const QDBusConnection bus = QDBusConnection::systemBus();
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(Service).value();
}

QString UDisksMount(const QString& devicePath)
{
    const QDBusMessage reply = CallFilesystem(devicePath, QStringLiteral("Mount"), QStringLiteral("mounted"));
    const QDBusReply<QString> mountPoint(reply);
    if (!mountPoint.isValid())
        Fail(QStringLiteral("mounted"), devicePath, mountPoint.error().message());
    return mountPoint.value();
}

void UDisksUnmount(const QString& devicePath)
{
    CallFilesystem(devicePath, QStringLiteral("Unmount"), QStringLiteral("unmounted"));
}

} // namespace platform
