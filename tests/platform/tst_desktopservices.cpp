/*
 * Tests the locks that hold off sleep and shutdown during a job, the desktop notifications, and
 * the choice of session bus. It starts a private dbus-daemon, and objects of the test register
 * there under the names of the real services and record the calls they get. Connections are opened
 * by name for each test and closed at its end, as Qt keeps them by name for the whole process. The
 * fakes answer from this thread's event loop, so waiting is done with the QTRY macros or qWait,
 * which keep that loop running.
 */
#include "platform/Inhibit.h"
#include "platform/Notify.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

// logind's Manager as far as the inhibitor uses it: each lock is a pipe whose
// reading end stays here, so the test sees when the last writing end closes.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // The arguments of each call joined by |, so that a whole call is compared as one string.
    QStringList Calls;
    std::vector<platform::UniqueFd> ReadEnds; // one for each call, in order

public slots:
    // Exported over the bus as a method: the slot's name and parameter types make up the D-Bus
    // signature, so changing them would make calls miss it.
    QDBusUnixFileDescriptor Inhibit(
        const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        Calls << QStringList {what, who, why, mode}.join(u'|');
        int fds[2];
        // Close-on-exec keeps child processes from inheriting a writing end, which would hold the
        // pipe open after the lock is released.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return {};
        ReadEnds.emplace_back(fds[0]);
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
    // The parameter types have to match the signature that the notification service is called
    // with. Of the hints just desktop-entry is recorded; the returned 1 plays the notification's
    // id.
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
    // The timeout of 0 makes this a check, not a wait. POLLHUP is reported without being asked
    // for, and it is tested on its own because readable data alone would also make poll return 1.
    return ::poll(&poll, 1, 0) == 1 && (poll.revents & POLLHUP);
}

} // namespace

// The desktop's services over a bus of the test's own, with the services
// played by objects of the test.
class TestDesktopServices : public QObject {
    Q_OBJECT

    QProcess bus_;
    // Where the private bus listens; set once in initTestCase and used by the tests to connect.
    QString address_;

private slots:
    void initTestCase()
    {
        // --nofork keeps the daemon as this process's child, so terminate() reaches it at the end;
        // --print-address=1 writes its address to standard output, from where it is read.
        bus_.start(QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        // A skip in initTestCase skips the tests of the whole class, as they depend on this bus.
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
        // The object is registered before the service name, so nobody can find the name while the
        // object is still missing.
        QVERIFY(service.registerObject(
            QStringLiteral("/org/freedesktop/login1"), &logind, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.login1")));
        QDBusConnection client = QDBusConnection::connectToBus(address_, QStringLiteral("client"));
        // The service answers on this thread: the call must not block it.
        QThread caller;
        std::optional<platform::JobInhibitor> inhibitor;
        QObject context;
        // Code invoked on this object runs on the caller thread, so the inhibitor is created there
        // while this thread stays free to answer as logind.
        context.moveToThread(&caller);
        caller.start();
        // Raised on the caller thread and read on this one, hence atomic.
        std::atomic<int> shutdowns {0};
        QMetaObject::invokeMethod(&context, [&] {
            inhibitor.emplace(
                QStringLiteral("Writing"), [&] { ++shutdowns; }, client);
        });
        QTRY_VERIFY(inhibitor.has_value());

        // Sleep is blocked; a shutdown waits for the job, once logind's
        // answers have reached the caller's thread.
        QTRY_COMPARE(logind.Calls,
            (QStringList {
                "sleep:idle|Stickwright|Writing|block", "shutdown:sleep|Stickwright|Writing|delay"}));
        QTRY_VERIFY(inhibitor->SleepHeld() && inhibitor->ShutdownHeld());
        // One pipe for each of the two locks.
        QCOMPARE(logind.ReadEnds.size(), size_t(2));
        // Gives a lock that is dropped too early the time to show up before the pipes are checked.
        QTest::qWait(100);
        for (const platform::UniqueFd& readEnd : logind.ReadEnds)
            QVERIFY(!WriterGone(readEnd.get()));
        // logind announces a shutdown: the job is told, on its thread.
        QDBusMessage announce = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForShutdown"));
        // The signal's argument is true when a shutdown is about to begin.
        announce << true;
        QVERIFY(service.send(announce));
        QTRY_COMPARE(shutdowns.load(), 1);
        // The thread is stopped first, so no callback can run on it while the inhibitor is
        // destroyed from here.
        caller.quit();
        caller.wait();
        inhibitor.reset();
        // The writing ends close in their own time after the reset, so each is waited for.
        for (const platform::UniqueFd& readEnd : logind.ReadEnds)
            QTRY_VERIFY(WriterGone(readEnd.get()));
        // Frees the name again: the next test counts on a bus without logind.
        service.unregisterService(QStringLiteral("org.freedesktop.login1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }

    void noLogindNoLock()
    {
        QDBusConnection client = QDBusConnection::connectToBus(address_, QStringLiteral("bare"));
        const platform::JobInhibitor unanswered(QStringLiteral("Writing"), {}, client);
        // The bus's refusal comes back at once.
        QTest::qWait(200);
        // Without the service the inhibitor must come up all the same and report that it holds
        // nothing; a job does not fail for lack of a lock.
        QVERIFY(!unanswered.SleepHeld() && !unanswered.ShutdownHeld());
        QDBusConnection::disconnectFromBus(QStringLiteral("bare"));
        // No socket exists at this path, which gives a connection that is not connected.
        QDBusConnection none
            = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"), QStringLiteral("none"));
        const platform::JobInhibitor unconnected(QStringLiteral("Writing"), {}, none);
        QVERIFY(!unconnected.SleepHeld() && !unconnected.ShutdownHeld());
        // Nothing to compare: the call just has to return on a dead connection.
        platform::Notify(QStringLiteral("nobody"), QStringLiteral("listens"), none);
        QDBusConnection::disconnectFromBus(QStringLiteral("none"));
    }

    // Without a session bus address (nor the user's bus socket) no bus is
    // used, even where $DISPLAY would let libdbus autolaunch one; with the
    // address, that bus is.
    void sessionBusOnlyWhereOneRuns()
    {
        QTemporaryDir runtime;
        // A null value marks a variable that was not set, so that restoring removes it instead of
        // setting it to an empty string.
        std::vector<std::pair<const char*, QByteArray>> saved;
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY"})
            saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
        // Runs on leaving the function in whatever way, also when a failed QVERIFY returns early,
        // so later tests see the old environment.
        const auto restore = qScopeGuard([&] {
            for (const auto& [name, value] : saved)
                value.isNull() ? qunsetenv(name) : qputenv(name, value);
        });
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // An empty directory, so no bus socket is found there.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        qputenv("DISPLAY", ":99");
        QVERIFY(!platform::RunningSessionBus().isConnected());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
        QVERIFY(platform::RunningSessionBus().isConnected());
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
            QStringLiteral("ISO content successfully copied to drive E: Verified; the drive can be removed."),
            client);
        // The fields in order: 0 replaces no earlier notification, the empty field is the list of
        // actions, and -1 leaves the time on screen to the service.
        QTRY_COMPARE(notifications.Calls,
            QStringList {
                "Stickwright|0|drive-removable-media|Morvane - Stickwright v1.1|ISO content successfully "
                "copied to drive E: Verified; the drive can be removed.||stickwright|-1"});
        QDBusConnection::disconnectFromBus(QStringLiteral("notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("sender"));
    }
};

QTEST_GUILESS_MAIN(TestDesktopServices)
#include "tst_desktopservices.moc"
