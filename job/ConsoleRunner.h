#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <utility>

// The output of a console command as the runner gathers it: every chunk read
// from the pipe counts up to its first zero byte; the stored text is the
// chunks trimmed and joined without separator. The success phrase is looked
// for in the untrimmed stream, so a read that splits it, even at its blank,
// does not hide it.
class ConsoleOutput {
public:
    // Phrase is looked for in lower case.
    explicit ConsoleOutput(QByteArray Phrase = "successfully assigned")
        : m_phrase(std::move(Phrase))
    {
    }
    void Append(const QByteArray& chunk);
    const QByteArray& Text() const { return m_text; }
    bool HasPhrase() const { return m_found; }
    // Every chunk up to its first zero byte, joined as read: the lines as
    // the command wrote them.
    const QByteArray& Lines() const { return m_raw; }
    // The last line holding more than blanks, trimmed, as the command wrote
    // it: its message when it fails.
    QString LastLine() const;

private:
    QByteArray m_phrase;
    QByteArray m_text;
    QByteArray m_raw;
    QByteArray m_tail;
    bool m_found = false;
};

// Runs CommandLine (split by the Windows rules, never through a shell) with
// its standard output and standard error on one pipe and /dev/null as its
// input. Every 100 ms it calls ProcessMessages and takes at most 1023 bytes
// from the pipe; once the child has ended, what is left in the pipe is read
// to its end. True when the output holds Phrase ("successfully assigned"
// unless told otherwise, lower case) in any case. A command that cannot be
// started gives false at once. Never throws except what ProcessMessages
// throws; the child is killed and reaped and every descriptor closed on every
// way out.
bool RunConsoleCommand(const QString& CommandLine, const std::function<void()>& ProcessMessages,
    const QByteArray& Phrase = "successfully assigned");

// One run as RunConsoleCommand makes it, with what a failure's message needs:
// the command's last line of output, or why it could not be started; and its
// exit code and output.
struct ConsoleRun {
    bool Succeeded = false; // the output held the phrase
    QString Message;
    int ExitCode = -1; // -1 when the command did not exit by itself or never started
    QByteArray Output; // as gathered
    QByteArray Lines; // as ConsoleOutput::Lines gives it
};
ConsoleRun RunConsoleCommandWithMessage(const QString& CommandLine,
    const std::function<void()>& ProcessMessages, const QByteArray& Phrase = "successfully assigned");
