#include "platform/Inhibit.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <fcntl.h>

namespace platform {

namespace {

const QString Service = QStringLiteral("org.freedesktop.login1");
const QString Path = QStringLiteral("/org/freedesktop/login1");
const QString Manager = QStringLiteral("org.freedesktop.login1.Manager");

// A bus that answers nothing gives up the lock after this long.
constexpr int CallTimeoutMs = 3000;

// Asks logind's Manager.Inhibit for a lock; once the answer comes, Held gets
// its descriptor (none when logind refused or did not answer). The call is
// dropped with the object returned.
std::unique_ptr<QObject> Inhibit(const QDBusConnection& bus, const QString& what, const QString& why,
    const QString& mode, std::function<void(UniqueFd)> Held)
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Manager, QStringLiteral("Inhibit"));
    call << what << QStringLiteral("Stickwright") << why << mode;
    auto watcher
        = std::make_unique<QDBusPendingCallWatcher>(QDBusConnection(bus).asyncCall(call, CallTimeoutMs));
    QObject::connect(watcher.get(), &QDBusPendingCallWatcher::finished, watcher.get(),
        [what, Held = std::move(Held)](QDBusPendingCallWatcher* finished) {
            const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
            if (reply.isError() || !reply.value().isValid()) {
                qDebug("No %s inhibitor: %s", qPrintable(what), qPrintable(reply.error().message()));
                return;
            }
            // The reply's copy closes with it; the lock lasts as long as this one.
            Held(UniqueFd(::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0)));
        });
    return watcher;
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
    sleepCall_ = Inhibit(Bus, QStringLiteral("sleep:idle"), Why, QStringLiteral("block"),
        [this](UniqueFd lock) { sleep_ = std::move(lock); });
    shutdownCall_ = Inhibit(Bus, QStringLiteral("shutdown:sleep"), Why, QStringLiteral("delay"),
        [this, Bus, OnShutdown = std::move(OnShutdown)](UniqueFd lock) {
            shutdown_ = std::move(lock);
            if (!shutdown_.valid() || !OnShutdown)
                return;
            shutdownWatch_ = std::make_unique<ShutdownWatch>(OnShutdown);
            QDBusConnection(Bus).connect(Service, Path, Manager, QStringLiteral("PrepareForShutdown"),
                shutdownWatch_.get(), SLOT(PrepareForShutdown(bool)));
        });
}

// The watch leaves the bus with the object.
JobInhibitor::~JobInhibitor() = default;

} // namespace platform

#include "Inhibit.moc"
