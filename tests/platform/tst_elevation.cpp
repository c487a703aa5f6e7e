/*
 * Checks the choice between running on, relaunching through pkexec and refusing, made by
 * PlanElevation from a plain set of facts, so no row needs real rights or an installed program. A
 * refusal has to carry a reason fit for the user. ExecRelaunch is tried only with a program that
 * cannot be started.
 */
#include "platform/Elevation.h"

#include <QTest>

using Kind = platform::ElevationPlan::Kind;

class TestElevation : public QObject {
    Q_OBJECT

private slots:
    void plan_data()
    {
        QTest::addColumn<bool>("privileged");
        QTest::addColumn<QString>("pkexec");
        QTest::addColumn<QString>("running");
        QTest::addColumn<bool>("policy");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reasonHolds");
        const QString installed = QStringLiteral("/usr/local/bin/stickwright");
        // Rights already held settle it: no pkexec, no policy and a copy in /tmp do not matter.
        QTest::newRow("root runs") << true << QString() << QStringLiteral("/tmp/b/stickwright") << false
                                   << int(Kind::Run) << QString();
        QTest::newRow("installed user relaunches") << false << QStringLiteral("/usr/bin/pkexec") << installed
                                                   << true << int(Kind::Relaunch) << QString();
        QTest::newRow("no pkexec") << false << QString() << installed << true << int(Kind::Refuse)
                                   << QStringLiteral("pkexec is not installed");
        // Only the running path differs from the relaunch row. The reason must name that copy, so
        // the user sees which one was started.
        QTest::newRow("build tree copy")
            << false << QStringLiteral("/usr/bin/pkexec") << QStringLiteral("/home/u/build/app/stickwright")
            << true << int(Kind::Refuse) << QStringLiteral("/home/u/build/app/stickwright");
        QTest::newRow("policy missing") << false << QStringLiteral("/usr/bin/pkexec") << installed << false
                                        << int(Kind::Refuse) << QStringLiteral("installed as");
    }
    void plan()
    {
        QFETCH(bool, privileged);
        QFETCH(QString, pkexec);
        QFETCH(QString, running);
        QFETCH(bool, policy);
        QFETCH(int, kind);
        QFETCH(QString, reasonHolds);
        platform::ElevationFacts facts;
        facts.Privileged = privileged;
        facts.Pkexec = pkexec;
        facts.RunningExecutable = running;
        // Fixed for all rows; a row changes the running path to differ from it.
        facts.InstalledExecutable = QStringLiteral("/usr/local/bin/stickwright");
        facts.PolicyInstalled = policy;
        const platform::ElevationPlan plan = platform::PlanElevation(facts);
        QCOMPARE(int(plan.Action), kind);
        if (plan.Action == Kind::Relaunch) {
            QCOMPARE(plan.Program, pkexec);
            // pkexec gets the installed path as its single argument.
            QCOMPARE(plan.Arguments, QStringList {facts.InstalledExecutable});
        }
        if (plan.Action == Kind::Refuse) {
            QVERIFY2(plan.Reason.contains(reasonHolds), qPrintable(plan.Reason));
            // Whatever the cause, a refusal also says what was being asked for.
            QVERIFY(plan.Reason.contains(QStringLiteral("administrator rights")));
        }
    }

    void failedRelaunchSaysWhy()
    {
        platform::ElevationPlan plan;
        plan.Action = Kind::Relaunch;
        // The path does not exist, so the call returns, and its reason must hold both the program
        // and the system's error text.
        plan.Program = QStringLiteral("/nonexistent/pkexec");
        const QString reason = platform::ExecRelaunch(plan);
        QVERIFY2(reason.contains(plan.Program) && reason.contains(QStringLiteral("No such file")),
            qPrintable(reason));
    }
};

QTEST_GUILESS_MAIN(TestElevation)
#include "tst_elevation.moc"
