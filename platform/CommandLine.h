#pragma once

#include <QString>
#include <QStringList>

// Console command lines follow the Windows convention: one text, split into
// arguments by the rules of CommandLineToArgvW. No shell ever sees them.
namespace platform {

// The program name ends at the first blank, or is everything between the
// opening quote and the next one; backslashes are literal in it. In the other
// arguments 2n backslashes before a quote give n backslashes and the quote
// opens or closes a quoted run, 2n+1 give n backslashes and a literal quote,
// and "" inside a quoted run is a literal quote.
QStringList SplitCommandLine(const QString& commandLine);

// `argument` in double quotes, escaped so that SplitCommandLine gives it
// back exactly, for any argument after the program name.
QString QuoteArgument(const QString& argument);

// The program name in quotes; empty when the name holds a quote, which the
// program-name rule cannot carry.
QString QuoteProgram(const QString& program);

} // namespace platform
