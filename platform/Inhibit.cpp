#include "platform/Inhibit.h"

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <fcntl.h>

namespace platform {

namespace {

// A bus that answers nothing must not hold up the start of a job for long.
constexpr int CallTimeoutMs = 3000;

} // namespace

SleepInhibitor::SleepInhibitor(const QString& Why, const QDBusConnection& Bus)
{
    if (!Bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Stickwright") << Why << QStringLiteral("block");
    const QDBusMessage reply = QDBusConnection(Bus).call(call, QDBus::Block, CallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        qDebug("No sleep inhibitor: %s", qPrintable(reply.errorMessage()));
        return;
    }
    const auto descriptor = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
    // The reply's copy closes with it; the lock lasts as long as this one.
    if (descriptor.isValid())
        fd_.reset(::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0));
}

} // namespace platform
