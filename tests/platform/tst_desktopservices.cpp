#include "platform/Inhibit.h"
#include "platform/Notify.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace {

// logind's Manager as far as the inhibitor uses it: each lock is a pipe whose
// reading end stays here, so the test sees when the last writing end closes.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    QStringList Calls;
    platform::UniqueFd ReadEnd;

public slots:
    QDBusUnixFileDescriptor Inhibit(
        const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        Calls << QStringList {what, who, why, mode}.join(u'|');
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return {};
        ReadEnd.reset(fds[0]);
        QDBusUnixFileDescriptor lock(fds[1]); // takes a copy
        ::close(fds[1]);
        return lock;
    }
};

class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QStringList Calls;

public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        Calls << QStringList {app, QString::number(replaces), icon, summary, body, actions.join(u','),
            hints.value(QStringLiteral("desktop-entry")).toString(), QString::number(timeout)}
                     .join(u'|');
        return 1;
    }
};

// Whether the last writing end of the pipe has been closed.
bool WriterGone(int readEnd)
{
    pollfd poll {readEnd, POLLIN, 0};
    return ::poll(&poll, 1, 0) == 1 && (poll.revents & POLLHUP);
}

} // namespace

// The desktop's services over a bus of the test's own, with the services
// played by objects of the test.
class TestDesktopServices : public QObject {
    Q_OBJECT

    QProcess bus_;
    QString address_;

private slots:
    void initTestCase()
    {
        bus_.start(QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!bus_.waitForStarted())
            QSKIP("dbus-daemon is not installed");
        QVERIFY(bus_.waitForReadyRead(10000));
        address_ = QString::fromLatin1(bus_.readLine()).trimmed();
        QVERIFY(!address_.isEmpty());
    }
    void cleanupTestCase()
    {
        bus_.terminate();
        bus_.waitForFinished();
    }

    void inhibitorHoldsTheLockWhileAlive()
    {
        QDBusConnection service = QDBusConnection::connectToBus(address_, QStringLiteral("logind"));
        FakeLogind logind;
        QVERIFY(service.registerObject(
            QStringLiteral("/org/freedesktop/login1"), &logind, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.login1")));
        QDBusConnection client = QDBusConnection::connectToBus(address_, QStringLiteral("client"));
        // The service answers on this thread: the call must not block it.
        QThread caller;
        std::optional<platform::SleepInhibitor> inhibitor;
        QObject context;
        context.moveToThread(&caller);
        caller.start();
        QMetaObject::invokeMethod(&context, [&] { inhibitor.emplace(QStringLiteral("Writing"), client); });
        QTRY_VERIFY(inhibitor.has_value());
        caller.quit();
        caller.wait();

        QCOMPARE(logind.Calls, QStringList {"sleep:idle|Stickwright|Writing|block"});
        QVERIFY(inhibitor->Held());
        QTRY_VERIFY(logind.ReadEnd.valid());
        QTest::qWait(100);
        QVERIFY(!WriterGone(logind.ReadEnd.get()));
        inhibitor.reset();
        QTRY_VERIFY(WriterGone(logind.ReadEnd.get()));
        service.unregisterService(QStringLiteral("org.freedesktop.login1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }

    void noLogindNoLock()
    {
        QDBusConnection client = QDBusConnection::connectToBus(address_, QStringLiteral("bare"));
        QVERIFY(!platform::SleepInhibitor(QStringLiteral("Writing"), client).Held());
        QDBusConnection::disconnectFromBus(QStringLiteral("bare"));
        QDBusConnection none
            = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"), QStringLiteral("none"));
        QVERIFY(!platform::SleepInhibitor(QStringLiteral("Writing"), none).Held());
        platform::Notify(QStringLiteral("nobody"), QStringLiteral("listens"), none);
        QDBusConnection::disconnectFromBus(QStringLiteral("none"));
    }

    void notificationReachesTheService()
    {
        QDBusConnection service = QDBusConnection::connectToBus(address_, QStringLiteral("notifications"));
        FakeNotifications notifications;
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
            QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
        QDBusConnection client = QDBusConnection::connectToBus(address_, QStringLiteral("sender"));
        platform::Notify(QStringLiteral("Morvane - Stickwright v1.1"),
            QStringLiteral("ISO content successfully copied to drive E:"), client);
        QTRY_COMPARE(notifications.Calls,
            QStringList {
                "Stickwright|0|drive-removable-media|Morvane - Stickwright v1.1|ISO content successfully "
                "copied to drive E:||stickwright|-1"});
        QDBusConnection::disconnectFromBus(QStringLiteral("notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("sender"));
    }
};

QTEST_GUILESS_MAIN(TestDesktopServices)
#include "tst_desktopservices.moc"
