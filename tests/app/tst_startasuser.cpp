#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <unistd.h>

// The program started by a user without administrator rights: it shows its
// main window and stays up, rather than asking for rights or ending.
class TestStartAsUser : public QObject {
    Q_OBJECT

private slots:
    void showsTheWindowAndStays()
    {
        QProcess program;
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
        program.setProcessEnvironment(environment);
        const uint user = geteuid() == 0 ? 65534 : geteuid();
        if (geteuid() == 0)
            program.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=%1").arg(user), QStringLiteral("--regid=%1").arg(user),
                    QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral(SHOWN_PROGRAM)});
        else
            program.start(QStringLiteral(SHOWN_PROGRAM), QStringList());
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
        const auto stop = qScopeGuard([&] {
            program.kill();
            program.waitForFinished();
        });

        // Read into one buffer: the condition is evaluated more than once.
        QByteArray output;
        QTRY_VERIFY2_WITH_TIMEOUT((output += program.readAllStandardOutput()).contains("shown")
                || program.state() == QProcess::NotRunning,
            program.readAllStandardError().constData(), 60000);
        QCOMPARE(program.state(), QProcess::Running);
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
};

QTEST_GUILESS_MAIN(TestStartAsUser)
#include "tst_startasuser.moc"
