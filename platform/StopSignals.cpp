/*
 * Carries SIGTERM, SIGHUP and SIGINT from a signal handler into the Qt event loop through a pipe.
 * OnSignal records the first signal in FirstSignal, which Received reads, and writes a byte that
 * the notifier turns into Arrived. The constructor sets up the pipe and the shared values before
 * it installs the handlers, since OnSignal relies on them.
 */
#include "platform/StopSignals.h"

#include "platform/Error.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int Handled[] = {SIGTERM, SIGHUP, SIGINT};

std::atomic<int> FirstSignal {0};
std::atomic<int> WriteEnd {-1};

// Async-signal-safe only: the first signal is written to the pipe, a second
// one takes its default action as soon as this handler returns.
void OnSignal(int signal)
{
    // The exchange succeeds only while FirstSignal is 0, so any later signal, also one of another
    // kind, takes the branch that ends the process.
    int none = 0;
    if (!FirstSignal.compare_exchange_strong(none, signal)) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    // The handler may interrupt code that is about to read errno after a failed call, so write
    // must not leave its own value there.
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(WriteEnd.load(), &byte, 1);
    errno = saved;
}

} // namespace

StopSignals::StopSignals(QObject* parent)
    : QObject(parent)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Error(QStringLiteral("Cannot watch for the signals to end: %1")
                        .arg(QString::fromLocal8Bit(strerror(errno))));
    FReadEnd.reset(fds[0]);
    FWriteEnd.reset(fds[1]);
    // Lets an object made after an earlier one start afresh; otherwise its first signal would
    // count as the second.
    FirstSignal = 0;
    WriteEnd = FWriteEnd.get();
    FNotifier = new QSocketNotifier(FReadEnd.get(), QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(FReadEnd.get(), &byte, 1) == 1)
            emit Arrived(byte);
    });
    struct sigaction action { };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted then go on after the handler instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : Handled)
        ::sigaction(signal, &action, nullptr);
}

StopSignals::~StopSignals()
{
    // The handlers go first, while the pipe is still open: the descriptors are members and outlive
    // this body.
    for (const int signal : Handled)
        ::signal(signal, SIG_DFL);
    WriteEnd = -1;
}

int StopSignals::Received()
{
    return FirstSignal.load();
}

void StopSignals::EndBy(int Signal)
{
    ::signal(Signal, SIG_DFL);
    // A blocked signal would stay pending and raise would return, so it is unblocked first. Should
    // the process still live after that, it exits with 128 plus the number, 143 for SIGTERM.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, Signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(Signal);
    ::_exit(128 + Signal);
}

} // namespace platform
