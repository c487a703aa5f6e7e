/*
 * Runs a console command, gathers its output from a pipe and judges the run by a phrase in that
 * output, not by the exit code. RunConsoleCommandWithMessage first polls while the child runs,
 * then drains the pipe, passing each chunk to ConsoleOutput, which keeps the text and searches it
 * as it arrives.
 */
#include "job/ConsoleRunner.h"

#include "platform/ChildProcess.h"
#include "platform/CommandLine.h"
#include "platform/Error.h"
#include "platform/Text.h"

#include <memory>
#include <sys/wait.h>

namespace {

constexpr int PollMilliseconds = 100;
constexpr qint64 ChunkBytes = 1023;
// A descendant of the command may keep the pipe open after the command has
// ended; after this many quiet polls the rest of the output is given up.
constexpr int QuietPollsAfterEnd = 10;

} // namespace

void ConsoleOutput::Append(const QByteArray& chunk)
{
    const qsizetype zero = chunk.indexOf('\0');
    const QByteArray text = zero < 0 ? chunk : chunk.left(zero);
    m_text += platform::Trim(text);
    m_raw += text;

    const QByteArray window = m_tail + platform::LowerCase(text);
    if (window.contains(m_phrase))
        m_found = true;
    // Bytes cut off by a zero break the stream: nothing read later joins
    // what came before them.
    m_tail = zero < 0 ? window.right(m_phrase.size() - 1) : QByteArray();
}

QString ConsoleOutput::LastLine() const
{
    const QList<QByteArray> lines = m_raw.split('\n');
    // Walks from the end, because output that ends in a newline splits into an empty last piece,
    // which must be passed over.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line)
        if (const QByteArray text = platform::Trim(*line); !text.isEmpty())
            return QString::fromLocal8Bit(text);
    return {};
}

bool RunConsoleCommand(
    const QString& CommandLine, const std::function<void()>& ProcessMessages, const QByteArray& Phrase)
{
    return RunConsoleCommandWithMessage(CommandLine, ProcessMessages, Phrase).Succeeded;
}

ConsoleRun RunConsoleCommandWithMessage(
    const QString& CommandLine, const std::function<void()>& ProcessMessages, const QByteArray& Phrase)
{
    std::unique_ptr<platform::ChildProcess> child;
    try {
        child = platform::ChildProcess::Start(platform::SplitCommandLine(CommandLine));
    } catch (const platform::Error& error) {
        return {false, error.message(), -1, {}, {}};
    }

    ConsoleOutput output(Phrase);
    bool ended;
    do {
        // The end is noted before the read, so the pass that sees the child end still calls
        // ProcessMessages and takes one more chunk.
        ended = child->WaitForEnd(PollMilliseconds);
        if (ProcessMessages)
            ProcessMessages();
        if (child->BytesAvailable() > 0)
            if (const std::optional<QByteArray> chunk = child->Read(ChunkBytes))
                output.Append(*chunk);
    } while (!ended);

    // Counts quiet polls in a row: 10 of 100 ms give up after about a second of silence, while any
    // data starts the count again. An empty or missing chunk ends the loop at once.
    for (int quiet = 0; quiet < QuietPollsAfterEnd;) {
        if (!child->WaitReadable(PollMilliseconds)) {
            ++quiet;
            if (ProcessMessages)
                ProcessMessages();
            continue;
        }
        const std::optional<QByteArray> chunk = child->Read(ChunkBytes);
        if (!chunk || chunk->isEmpty())
            break;
        output.Append(*chunk);
        quiet = 0;
    }
    // A child ended by a signal has no exit status of its own and reports -1.
    return {output.HasPhrase(), output.LastLine(),
        WIFEXITED(child->Status()) ? WEXITSTATUS(child->Status()) : -1, output.Text(), output.Lines()};
}
