#pragma once

#include "platform/UniqueFd.h"

#include <QByteArray>
#include <QStringList>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace platform {

// One child program. Its standard output and standard error share one pipe
// that this object reads; its standard input is /dev/null unless told. A child still
// running when the object goes away is killed and reaped, so no child
// outlives its owner and none is left a zombie.
class ChildProcess {
public:
    // Starts arguments[0] (searched in PATH when it holds no slash) with the
    // other entries as its arguments, in `environment` ("NAME=value"
    // entries) when one is given, else in this process's, with `input` as
    // its standard input when one is given. Throws platform::Error naming
    // the program and the reason when it cannot be started.
    static std::unique_ptr<ChildProcess> Start(const QStringList& arguments,
        const std::optional<QStringList>& environment = std::nullopt, int input = -1);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits up to `milliseconds` (-1: without limit) for the child to end;
    // true once it has ended and been reaped.
    bool WaitForEnd(int milliseconds);
    bool Ended() const { return m_ended; }
    // The exit status as waitpid reported it; meaningful once Ended().
    int Status() const { return m_status; }
    // True when the child ended by exit(0).
    bool Succeeded() const;

    // Bytes waiting in the pipe now (FIONREAD); -1 when that cannot be told.
    qint64 BytesAvailable() const;
    // Waits up to `milliseconds` for output or the end of the output.
    bool WaitReadable(int milliseconds) const;
    // Up to maxBytes from the pipe, blocking until some arrive; an empty
    // array at the end of the output; nothing when the read failed.
    std::optional<QByteArray> Read(qint64 maxBytes);

private:
    ChildProcess() = default;

    pid_t m_pid = -1;
    UniqueFd m_output;
    UniqueFd m_pidFd;
    bool m_ended = false;
    int m_status = 0;
};

// The outcome of a program run to its end.
struct ProgramRun {
    bool succeeded = false;
    QByteArray output;
};

// Runs a program to its end and gathers its output; a child that runs past
// `timeoutMilliseconds` is killed and counts as failed. Throws like
// ChildProcess::Start when the program cannot be started.
ProgramRun RunProgram(const QStringList& arguments, int timeoutMilliseconds,
    const std::optional<QStringList>& environment = std::nullopt);

} // namespace platform
