#pragma once

#include "platform/UniqueFd.h"

#include <QObject>

class QSocketNotifier;

namespace platform {

// The signals that ask the program to end from outside: SIGTERM (a logout,
// a shutdown), SIGHUP (the session or terminal gone) and SIGINT (Ctrl+C).
// While the object lives, the first of them reaches the event loop of the
// object's thread as Arrived: the handler only writes its number to a pipe,
// which a socket notifier reads (no Qt call in a signal handler). A second
// one ends the process at once, by that signal. One object at a time.
class StopSignals : public QObject {
    Q_OBJECT

public:
    explicit StopSignals(QObject* parent = nullptr);
    // The signals' default actions are back.
    ~StopSignals() override;

    // The first signal that arrived; 0 while none did.
    static int Received();

    // Ends the process by Signal with its default action, as it would have
    // ended without this object.
    [[noreturn]] static void EndBy(int Signal);

signals:
    void Arrived(int Signal);

private:
    UniqueFd FReadEnd;
    UniqueFd FWriteEnd;
    QSocketNotifier* FNotifier = nullptr;
};

} // namespace platform
