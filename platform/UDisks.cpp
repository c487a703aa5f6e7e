/*
 * Sends requests about block devices to the UDisks service as blocking D-Bus calls and turns
 * failures into Error. The device operations go through CallBlock, which first has BlockObject
 * resolve the device path to a D-Bus object and then calls a method on that object. The `what`
 * text travels along just to word the error. Object paths are not kept, so each operation resolves
 * its device again.
 */
#include "platform/UDisks.h"

#include "platform/Error.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>
#include <cerrno>
#include <fcntl.h>

namespace platform {
namespace {

const QString Service = QStringLiteral("org.freedesktop.UDisks2");
// A call may wait for the user to answer an authorisation dialog.
constexpr int MountTimeoutMs = 10 * 60 * 1000;

// `what` has to be a past participle, as it follows "cannot be": "/dev/sdb1 cannot be mounted
// through UDisks: ...".
[[noreturn]] void Fail(const QString& what, const QString& devicePath, const QString& reason)
{
    throw Error(QStringLiteral("%1 cannot be %2 through UDisks: %3").arg(devicePath, what, reason));
}

// The UDisks object of the block device `devicePath`.
QString BlockObject(QDBusConnection& bus, const QString& devicePath, const QString& what)
{
    QDBusMessage resolve
        = QDBusMessage::createMethodCall(Service, QStringLiteral("/org/freedesktop/UDisks2/Manager"),
            QStringLiteral("org.freedesktop.UDisks2.Manager"), QStringLiteral("ResolveDevice"));
    // The method takes two dictionaries, the device to look for and the options, so the empty
    // second one must be sent too.
    resolve << QVariantMap {{QStringLiteral("path"), devicePath}} << QVariantMap {};
    const QDBusReply<QList<QDBusObjectPath>> objects = bus.call(resolve);
    if (!objects.isValid())
        Fail(what, devicePath, objects.error().message());
    // A valid reply can still carry an empty list, on which first() must not be called.
    if (objects.value().isEmpty())
        Fail(what, devicePath, QStringLiteral("UDisks does not know the device"));
    return objects.value().first().path();
}

// `interface`.`method` with `arguments` on the block device `devicePath`.
QDBusMessage CallBlock(const QString& devicePath, const QString& interface, const QString& method,
    const QVariantList& arguments, const QString& what)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    QDBusMessage call = QDBusMessage::createMethodCall(Service, BlockObject(bus, devicePath, what),
        QStringLiteral("org.freedesktop.UDisks2.") + interface, method);
    call.setArguments(arguments);
    // The calling thread waits here, for up to ten minutes, without running an event loop. The
    // long limit applies to this call; resolving the device keeps the default one.
    const QDBusMessage reply = bus.call(call, QDBus::Block, MountTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        Fail(what, devicePath, reply.errorMessage());
    return reply;
}

// Filesystem.`method` with no options on the block device `devicePath`.
QDBusMessage CallFilesystem(const QString& devicePath, const QString& method, const QString& what)
{
    // The outer braces make a list of one argument, the empty options dictionary, not an empty
    // argument list.
    return CallBlock(devicePath, QStringLiteral("Filesystem"), method, {QVariantMap {}}, what);
}

} // namespace

bool UDisksRunning()
{
    const QDBusConnection bus = QDBusConnection::systemBus();
    // The connection is tested first because interface() is null without one. A service that the
    // bus could start on demand but that has no owner yet counts as not running.
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(Service).value();
}

QString UDisksMount(const QString& devicePath)
{
    const QDBusMessage reply = CallFilesystem(devicePath, QStringLiteral("Mount"), QStringLiteral("mounted"));
    // The conversion also checks the reply's type, so an answer without a string fails here
    // although CallBlock let it pass.
    const QDBusReply<QString> mountPoint(reply);
    if (!mountPoint.isValid())
        Fail(QStringLiteral("mounted"), devicePath, mountPoint.error().message());
    return mountPoint.value();
}

void UDisksUnmount(const QString& devicePath)
{
    // The reply carries nothing of use; an error reply has already thrown in CallBlock.
    CallFilesystem(devicePath, QStringLiteral("Unmount"), QStringLiteral("unmounted"));
}

UniqueFd UDisksOpenDevice(const QString& devicePath)
{
    const QString what = QStringLiteral("opened for writing");
    // Tested before the call, so that the user is not asked to authorise a descriptor that the bus
    // could not deliver.
    if (!(QDBusConnection::systemBus().connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing))
        Fail(what, devicePath, QStringLiteral("the system bus passes no file descriptors"));
    // OpenForRestore opens write-only (O_WRONLY|O_SYNC), so the image could
    // not be read back through it; OpenDevice takes the access mode apart and
    // refuses it among the flags.
    const QDBusMessage reply = CallBlock(devicePath, QStringLiteral("Block"), QStringLiteral("OpenDevice"),
        {QStringLiteral("rw"), QVariantMap {{QStringLiteral("flags"), int(O_EXCL | O_CLOEXEC)}}}, what);
    const QDBusReply<QDBusUnixFileDescriptor> passed(reply);
    if (!passed.isValid() || !passed.value().isValid())
        Fail(what, devicePath, QStringLiteral("UDisks passed no descriptor"));
    // The message's descriptor goes with it; this one is the caller's own.
    UniqueFd fd(fcntl(passed.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0));
    // Duplicating can fail on its own, for example at the process's descriptor limit.
    if (!fd.valid())
        Fail(what, devicePath, SystemErrorText(errno));
    return fd;
}

void UDisksRescan(const QString& devicePath)
{
    CallBlock(devicePath, QStringLiteral("Block"), QStringLiteral("Rescan"),
        {QVariantMap {{QStringLiteral("auth.no_user_interaction"), true}}}, QStringLiteral("rescanned"));
}

} // namespace platform
