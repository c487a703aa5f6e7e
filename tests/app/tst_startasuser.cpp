#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <csignal>
#include <unistd.h>

// The program started by a user without administrator rights: it shows its
// main window and stays up, rather than asking for rights or ending.
class TestStartAsUser : public QObject {
    Q_OBJECT

    // Starts the program as User (through setpriv when that is not the
    // test's own user) and waits until its main window shows.
    static void StartShown(QProcess& program, uint user)
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
        program.setProcessEnvironment(environment);
        if (user != geteuid())
            program.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=%1").arg(user), QStringLiteral("--regid=%1").arg(user),
                    QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral(SHOWN_PROGRAM)});
        else
            program.start(QStringLiteral(SHOWN_PROGRAM), QStringList());
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
        // Read into one buffer: the condition is evaluated more than once.
        QByteArray output;
        QTRY_VERIFY2_WITH_TIMEOUT((output += program.readAllStandardOutput()).contains("shown")
                || program.state() == QProcess::NotRunning,
            program.readAllStandardError().constData(), 60000);
        QCOMPARE(program.state(), QProcess::Running);
    }

private slots:
    void showsTheWindowAndStays()
    {
        QProcess program;
        const uint user = geteuid() == 0 ? 65534 : geteuid();
        const auto stop = qScopeGuard([&] {
            program.kill();
            program.waitForFinished();
        });
        StartShown(program, user);
        if (QTest::currentTestFailed())
            return;
        QTest::qWait(2000);
        QVERIFY2(program.state() == QProcess::Running, program.readAllStandardError().constData());

        // It runs as that user, real and effective.
        QFile status(QStringLiteral("/proc/%1/status").arg(program.processId()));
        QVERIFY(status.open(QIODevice::ReadOnly));
        const QRegularExpressionMatch uid = QRegularExpression(
            QStringLiteral("^Uid:\\s+(\\d+)\\s+(\\d+)"), QRegularExpression::MultilineOption)
                                                .match(QString::fromLatin1(status.readAll()));
        QVERIFY(uid.hasMatch());
        QCOMPARE(uid.captured(1).toUInt(), user);
        QCOMPARE(uid.captured(2).toUInt(), user);
    }

    // Without a job, a signal to end the program ends it at once, by that
    // signal, as it always did.
    void signalWithoutAJobEndsAtOnce_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void signalWithoutAJobEndsAtOnce()
    {
        QFETCH(int, signal);
        QProcess program;
        const auto stop = qScopeGuard([&] {
            program.kill();
            program.waitForFinished();
        });
        StartShown(program, geteuid());
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
        QVERIFY(program.waitForFinished(5000));
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        QCOMPARE(program.exitCode(), signal);
    }
};

QTEST_GUILESS_MAIN(TestStartAsUser)
#include "tst_startasuser.moc"
