#pragma once

#include "platform/UniqueFd.h"

#include <QDBusConnection>
#include <QString>
#include <functional>
#include <memory>

namespace platform {

// What a job holds of logind while it runs, over the system bus: a lock that
// keeps the machine from going to sleep or idle ("sleep:idle", mode
// "block"), and one that has a shutdown wait for the job's end
// ("shutdown:sleep", mode "delay", for as long as logind's
// InhibitDelayMaxSec allows). When logind announces the shutdown
// (PrepareForShutdown), OnShutdown is called on the object's thread, so that
// the job stops and gives its drive back in that time. Each lock is the
// descriptor logind hands out, released by closing it. The locks are asked
// for without waiting: they are held once logind's answers reach the
// object's thread, which must run an event loop. Where there is no system
// bus or no logind, nothing is held and nothing fails: the job runs as it
// would without them.
class JobInhibitor {
public:
    explicit JobInhibitor(const QString& Why, std::function<void()> OnShutdown = {},
        const QDBusConnection& Bus = QDBusConnection::systemBus());
    ~JobInhibitor();
    JobInhibitor(const JobInhibitor&) = delete;
    JobInhibitor& operator=(const JobInhibitor&) = delete;

    bool SleepHeld() const { return sleep_.valid(); }
    bool ShutdownHeld() const { return shutdown_.valid(); }

private:
    UniqueFd sleep_;
    UniqueFd shutdown_;
    // The calls under way, and the listener for logind's announcement; an
    // answer that comes after the object has gone closes its lock unused.
    std::unique_ptr<QObject> sleepCall_;
    std::unique_ptr<QObject> shutdownCall_;
    std::unique_ptr<QObject> shutdownWatch_;
};

} // namespace platform
