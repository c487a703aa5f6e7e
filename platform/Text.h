#pragma once

#include <QByteArray>
#include <QString>

// The system's text rules: trimming removes every leading and trailing
// character whose code is 32 or less, and casing touches only the 26 ASCII
// letters (accented letters and every other character stay as they are).
namespace platform {

QString Trim(const QString& text);
QByteArray Trim(const QByteArray& bytes);
QString UpperCase(QString text);
QString LowerCase(QString text);
QByteArray LowerCase(QByteArray bytes);

// A failure's status text with its reason after it: "Error on ... drive E:"
// and "Cannot create file x: Invalid argument" give "Error on ... drive E:
// Cannot create file x: Invalid argument". No reason leaves the text alone.
QString WithReason(const QString& status, const QString& reason);

} // namespace platform
