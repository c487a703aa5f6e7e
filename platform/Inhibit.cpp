#include "platform/Inhibit.h"

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <fcntl.h>

namespace platform {

namespace {

const QString Service = QStringLiteral("org.freedesktop.login1");
const QString Path = QStringLiteral("/org/freedesktop/login1");
const QString Manager = QStringLiteral("org.freedesktop.login1.Manager");

// A bus that answers nothing must not hold up the start of a job for long.
constexpr int CallTimeoutMs = 3000;

// logind's Manager.Inhibit: the lock's descriptor, or none.
UniqueFd Inhibit(const QDBusConnection& bus, const QString& what, const QString& why, const QString& mode)
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Manager, QStringLiteral("Inhibit"));
    call << what << QStringLiteral("Stickwright") << why << mode;
    const QDBusMessage reply = QDBusConnection(bus).call(call, QDBus::Block, CallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        qDebug("No %s inhibitor: %s", qPrintable(what), qPrintable(reply.errorMessage()));
        return {};
    }
    const auto descriptor = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
    // The reply's copy closes with it; the lock lasts as long as this one.
    return descriptor.isValid() ? UniqueFd(::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0))
                                : UniqueFd();
}

// Calls its function when logind announces a shutdown.
class ShutdownWatch : public QObject {
    Q_OBJECT

public:
    explicit ShutdownWatch(std::function<void()> onShutdown)
        : onShutdown_(std::move(onShutdown))
    {
    }

public slots:
    void PrepareForShutdown(bool starting)
    {
        if (starting && onShutdown_)
            onShutdown_();
    }

private:
    std::function<void()> onShutdown_;
};

} // namespace

JobInhibitor::JobInhibitor(const QString& Why, std::function<void()> OnShutdown, const QDBusConnection& Bus)
{
    if (!Bus.isConnected())
        return;
    sleep_ = Inhibit(Bus, QStringLiteral("sleep:idle"), Why, QStringLiteral("block"));
    shutdown_ = Inhibit(Bus, QStringLiteral("shutdown:sleep"), Why, QStringLiteral("delay"));
    if (shutdown_.valid() && OnShutdown) {
        shutdownWatch_ = std::make_unique<ShutdownWatch>(std::move(OnShutdown));
        QDBusConnection(Bus).connect(Service, Path, Manager, QStringLiteral("PrepareForShutdown"),
            shutdownWatch_.get(), SLOT(PrepareForShutdown(bool)));
    }
}

// The watch leaves the bus with the object.
JobInhibitor::~JobInhibitor() = default;

} // namespace platform

#include "Inhibit.moc"
