/*
 * Starts a program with posix_spawn, reads its combined output through a pipe and reaps it. Start
 * wires the child's streams and keeps the pipe's read end and, where the system gives one, a
 * process descriptor. A caller alternates WaitReadable and Read until an empty array marks the end
 * of the output, then calls WaitForEnd for the status that Succeeded judges. RunProgram is that
 * sequence under one deadline. m_ended says that the pid must no longer be used, and both
 * WaitForEnd and the destructor check it first.
 */
#include "platform/ChildProcess.h"

#include "platform/Error.h"

#include <QDeadlineTimer>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {
namespace {

QString StartError(const QString& program, int error)
{
    return QStringLiteral("Cannot start \"%1\": %2").arg(program, SystemErrorText(error));
}

// posix_spawn's attribute and file-action objects, destroyed on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    // The C objects may own memory, so a copy would have it destroyed twice.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A null-terminated array of C strings over `list`, encoded into `storage`.
std::vector<char*> EncodedList(const QStringList& list, std::vector<std::string>& storage)
{
    // Every string is stored before a pointer is taken, since a growing vector moves its strings
    // and would leave earlier pointers dangling. `storage` must start empty and outlive the
    // returned array.
    for (const QString& entry : list)
        storage.push_back(QFile::encodeName(entry).toStdString());
    std::vector<char*> pointers;
    for (std::string& entry : storage)
        pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Waits for one descriptor: positive when something happened, 0 when the time ran out, negative on
// an error. poll reports a hang-up without being asked, so the end of a pipe also wakes it.
int PollOne(int fd, int milliseconds)
{
    pollfd entry {fd, POLLIN, 0};
    int result;
    do
        result = poll(&entry, 1, milliseconds);
    while (result < 0 && errno == EINTR);
    return result;
}

} // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(
    const QStringList& arguments, const std::optional<QStringList>& environment, int input)
{
    // With no name there is nothing to run, so this is reported like a program that was not found.
    if (arguments.isEmpty() || arguments.first().isEmpty())
        throw Error(StartError(QString(), ENOENT));
    const QString& program = arguments.first();

    std::vector<std::string> encoded;
    std::vector<char*> argv = EncodedList(arguments, encoded);
    std::vector<std::string> encodedEnvironment;
    std::vector<char*> envp;
    if (environment)
        envp = EncodedList(*environment, encodedEnvironment);
    // An environment that is given but empty still counts as given: the child then gets no
    // variables at all, not this process's.
    char** const childEnvironment = environment ? envp.data() : environ;

    int ends[2];
    // Close-on-exec keeps both ends out of the started program and of others started meanwhile.
    // The copies that dup2 puts on the child's standard output and error do not carry the flag, so
    // they stay open.
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw Error(StartError(program, errno));
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);

    SpawnSetup setup;
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, input, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), STDERR_FILENO);
    // One set serves twice: empty, as the child's signal mask, then holding SIGPIPE, as the
    // signals to reset to their default. Blocked and ignored signals survive an exec, so the child
    // would otherwise inherit this process's settings.
    sigset_t signalSet;
    sigemptyset(&signalSet);
    posix_spawnattr_setsigmask(&setup.attributes, &signalSet);
    sigaddset(&signalSet, SIGPIPE);
    posix_spawnattr_setsigdefault(&setup.attributes, &signalSet);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::unique_ptr<ChildProcess> child(new ChildProcess);
    const bool search = !program.contains(u'/');
    const int error = search ? posix_spawnp(&child->m_pid, argv[0], &setup.actions, &setup.attributes,
                          argv.data(), childEnvironment)
                             : posix_spawn(&child->m_pid, argv[0], &setup.actions, &setup.attributes,
                                 argv.data(), childEnvironment);
    // posix_spawn returns the error number instead of setting errno, and the pid is unspecified
    // after a failure. Setting it to -1 keeps the destructor, which runs as the exception leaves,
    // from killing some other process.
    if (error != 0) {
        child->m_pid = -1;
        throw Error(StartError(program, error));
    }
    // Only the child may hold the write end, so the pipe reports its end
    // once the child (and whatever it started) has closed it.
    writeEnd.reset();
    child->m_output = std::move(readEnd);
    // The C library's pidfd_open wrapper is not declared for C++ here; the
    // system call is the same.
    child->m_pidFd.reset(int(syscall(SYS_pidfd_open, child->m_pid, 0)));
    return child;
}

ChildProcess::~ChildProcess()
{
    // Once the child is reaped, its number may belong to another process, so it must be neither
    // signalled nor waited for.
    if (m_pid <= 0 || m_ended)
        return;
    kill(m_pid, SIGKILL);
    while (waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) { }
}

bool ChildProcess::WaitForEnd(int milliseconds)
{
    if (m_ended)
        return true;
    const QDeadlineTimer deadline(milliseconds < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(milliseconds));
    for (;;) {
        // WNOHANG gives 0 while the child still runs. The look comes before the deadline test, so
        // a wait of 0 milliseconds still notices a child that has ended.
        const pid_t result = waitpid(m_pid, &m_status, WNOHANG);
        if (result == m_pid || (result < 0 && errno != EINTR)) {
            m_ended = true;
            return true;
        }
        if (deadline.hasExpired())
            return false;
        // Worked out anew on each pass, so repeated wake-ups share one deadline.
        const int left = deadline.isForever() ? -1 : int(deadline.remainingTime());
        // A process descriptor turns readable when its process ends; the next pass then reaps the
        // child with waitpid.
        if (m_pidFd.valid()) {
            PollOne(m_pidFd.get(), left);
        } else {
            // Without a process descriptor, look again every 10 ms.
            poll(nullptr, 0, left < 0 ? 10 : std::min(left, 10));
        }
    }
}

bool ChildProcess::Succeeded() const
{
    // WIFEXITED is needed because a child killed by SIGKILL has status 9, whose exit-code bits are
    // 0 and would look like success.
    return m_ended && WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0;
}

qint64 ChildProcess::BytesAvailable() const
{
    int count = 0;
    if (ioctl(m_output.get(), FIONREAD, &count) != 0)
        return -1;
    return count;
}

bool ChildProcess::WaitReadable(int milliseconds) const
{
    // Also true at the end of the output, where Read then gives an empty array; a timeout and a
    // poll error both give false.
    return PollOne(m_output.get(), milliseconds) > 0;
}

std::optional<QByteArray> ChildProcess::Read(qint64 maxBytes)
{
    QByteArray buffer(maxBytes, Qt::Uninitialized);
    ssize_t count;
    do
        count = read(m_output.get(), buffer.data(), size_t(maxBytes));
    while (count < 0 && errno == EINTR);
    if (count < 0)
        return std::nullopt;
    // Cuts the buffer to what arrived: a read of 100 bytes into room for 4096 leaves an array of
    // 100.
    buffer.truncate(count);
    return buffer;
}

ProgramRun RunProgram(
    const QStringList& arguments, int timeoutMilliseconds, const std::optional<QStringList>& environment)
{
    std::unique_ptr<ChildProcess> child = ChildProcess::Start(arguments, environment);
    const QDeadlineTimer deadline(timeoutMilliseconds);
    ProgramRun run;
    for (;;) {
        // Returning here destroys `child`, which kills the program; the output gathered so far is
        // kept and `succeeded` stays false.
        if (!child->WaitReadable(int(deadline.remainingTime())))
            return run;
        const std::optional<QByteArray> chunk = child->Read(4096);
        if (!chunk || chunk->isEmpty())
            break;
        run.output += *chunk;
    }
    // A program can close its output and run on, so the end of the output does not prove that it
    // has ended; this wait uses what is left of the same deadline.
    if (!child->WaitForEnd(int(deadline.remainingTime())))
        return run;
    run.succeeded = child->Succeeded();
    return run;
}

} // namespace platform
