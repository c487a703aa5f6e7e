#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// How the program gets the rights it needs for block devices and mounts.
struct ElevationPlan {
    enum class Kind {
        Run, // already privileged: go on
        Relaunch, // start `Program` with `Arguments` in our place (pkexec)
        Refuse // impossible: tell the user `Reason` and end
    };
    Kind Action = Kind::Run;
    QString Program;
    QStringList Arguments;
    QString Reason;
};

// Where the facts come from; the real ones are given by SystemElevationFacts.
struct ElevationFacts {
    bool Privileged = false; // effective user is root
    QString Pkexec; // full path of pkexec, empty when missing
    QString RunningExecutable; // canonical path of the running program
    QString InstalledExecutable; // the path the polkit policy allows
    bool PolicyInstalled = false;
};

ElevationPlan PlanElevation(const ElevationFacts& facts);

// The facts of this process. `installedExecutable` and `policyFile` are the
// install locations the build was configured with.
ElevationFacts SystemElevationFacts(const QString& installedExecutable, const QString& policyFile);

// Replaces this process with the plan's program. Returns only on failure,
// with the reason.
QString ExecRelaunch(const ElevationPlan& plan);

} // namespace platform
