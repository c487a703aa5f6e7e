/*
 * Splits a command line into arguments and quotes single arguments for the way back.
 * SplitCommandLine walks the text once with one index, first under the program-name rule, then
 * under the argument rule, where backslashes and quotes interact. QuoteProgram and QuoteArgument
 * write for those two rules, so a change in how quotes or backslashes are read must be matched
 * there.
 */
#include "platform/CommandLine.h"

namespace platform {
namespace {

bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

QStringList SplitCommandLine(const QString& commandLine)
{
    QStringList arguments;
    const qsizetype size = commandLine.size();
    qsizetype i = 0;
    while (i < size && IsBlank(commandLine[i]))
        ++i;
    // Empty or blank text gives an empty list, not a list with an empty name.
    if (i == size)
        return arguments;

    QString program;
    if (commandLine[i] == u'"') {
        ++i;
        while (i < size && commandLine[i] != u'"')
            program += commandLine[i++];
        if (i < size)
            ++i;
    }
    // Text right after the closing quote still joins the name: "a b"c gives a bc.
    while (i < size && !IsBlank(commandLine[i]))
        program += commandLine[i++];
    arguments << program;

    for (;;) {
        while (i < size && IsBlank(commandLine[i]))
            ++i;
        if (i == size)
            break;
        QString argument;
        bool quoted = false;
        while (i < size && (quoted || !IsBlank(commandLine[i]))) {
            if (commandLine[i] == u'\\') {
                qsizetype backslashes = 0;
                while (i < size && commandLine[i] == u'\\') {
                    ++backslashes;
                    ++i;
                }
                // Three backslashes and a quote give one backslash and a literal quote. Two give
                // one backslash and leave the quote for the next pass, which treats it as a
                // delimiter.
                if (i < size && commandLine[i] == u'"') {
                    argument += QString(backslashes / 2, u'\\');
                    if (backslashes % 2 == 1) {
                        argument += u'"';
                        ++i;
                    }
                } else {
                    argument += QString(backslashes, u'\\');
                }
            } else if (commandLine[i] == u'"') {
                if (quoted && i + 1 < size && commandLine[i + 1] == u'"') {
                    argument += u'"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                argument += commandLine[i++];
            }
        }
        // Added even when empty, so "" counts as an argument; an unclosed quote runs to the end of
        // the text.
        arguments << argument;
    }
    return arguments;
}

QString QuoteArgument(const QString& argument)
{
    QString quoted = QStringLiteral("\"");
    qsizetype backslashes = 0;
    for (QChar c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            // Doubling keeps the n backslashes and the extra one escapes the quote, so one
            // backslash before a quote becomes three.
            quoted += QString(backslashes * 2 + 1, u'\\');
        } else {
            // Before any other character backslashes are literal, so they are written unchanged.
            quoted += QString(backslashes, u'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Backslashes before the closing quote must be doubled, or they would
    // escape it.
    quoted += QString(backslashes * 2, u'\\');
    quoted += u'"';
    return quoted;
}

QString QuoteProgram(const QString& program)
{
    if (program.isEmpty() || program.contains(u'"'))
        return QString();
    return u'"' + program + u'"';
}

} // namespace platform
