/*
 * Decides whether the process may go on, must be replaced through pkexec or has to give up, and
 * carries out the replacement. SystemElevationFacts gathers the state, PlanElevation judges it
 * without touching the system, and ExecRelaunch acts on a plan whose action is Relaunch.
 */
#include "platform/Elevation.h"

#include "platform/Error.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace platform {

ElevationPlan PlanElevation(const ElevationFacts& facts)
{
    ElevationPlan plan;
    if (facts.Privileged)
        return plan;
    // Both early returns below keep this action; only a plan that passes every check turns into
    // Relaunch.
    plan.Action = ElevationPlan::Kind::Refuse;
    const QString need
        = QStringLiteral("Stickwright needs administrator rights to partition and format drives.");
    if (facts.Pkexec.isEmpty()) {
        plan.Reason = need
            + QStringLiteral(" It cannot ask for them because pkexec is not installed. "
                             "Start it as root, for instance with sudo.");
        return plan;
    }
    // The paths are compared as text and the running one has its links resolved, so an installed
    // path that goes through a symbolic link does not match.
    if (!facts.PolicyInstalled || facts.RunningExecutable != facts.InstalledExecutable) {
        plan.Reason = need
            + QStringLiteral(" It can ask for them only when it is installed as \"%1\"; "
                             "this copy runs from \"%2\". Start it as root, for instance with sudo.")
                  .arg(facts.InstalledExecutable, facts.RunningExecutable);
        return plan;
    }
    plan.Action = ElevationPlan::Kind::Relaunch;
    plan.Program = facts.Pkexec;
    plan.Arguments = {facts.InstalledExecutable};
    return plan;
}

ElevationFacts SystemElevationFacts(const QString& installedExecutable, const QString& policyFile)
{
    ElevationFacts facts;
    facts.Privileged = geteuid() == 0;
    // Searches /usr/bin alone, whatever PATH says.
    facts.Pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"), {QStringLiteral("/usr/bin")});
    facts.RunningExecutable = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    facts.InstalledExecutable = installedExecutable;
    facts.PolicyInstalled = QFileInfo::exists(policyFile);
    return facts;
}

QString ExecRelaunch(const ElevationPlan& plan)
{
    const QByteArray program = plan.Program.toLocal8Bit();
    std::vector<QByteArray> arguments {program};
    for (const QString& argument : plan.Arguments)
        arguments.push_back(argument.toLocal8Bit());
    // These pointers lead into the byte arrays in arguments, so that vector must be complete
    // before the first is taken and stay unchanged until execv.
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    execv(program.constData(), argv.data());
    return QStringLiteral("Cannot start \"%1\": %2").arg(plan.Program, SystemErrorText(errno));
}

} // namespace platform
