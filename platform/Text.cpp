/*
 * Trims, changes case and joins status texts without consulting the locale. Both Trim overloads
 * share one template and differ in how they turn a character into its code.
 */
#include "platform/Text.h"

namespace platform {
namespace {

template <typename Text, typename Code> Text TrimmedBy(const Text& text, Code code)
{
    // The range from first up to last shrinks from both ends; for blank or empty text the two meet
    // and the result is empty.
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && code(text[first]) <= 32)
        ++first;
    while (last > first && code(text[last - 1]) <= 32)
        --last;
    return text.mid(first, last - first);
}

} // namespace

QString Trim(const QString& text)
{
    return TrimmedBy(text, [](QChar c) { return c.unicode(); });
}

QByteArray Trim(const QByteArray& bytes)
{
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and be trimmed as a blank
    // without this cast.
    return TrimmedBy(bytes, [](char c) { return static_cast<unsigned char>(c); });
}

QString UpperCase(QString text)
{
    for (QChar& c : text)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - u'a' + u'A');
    return text;
}

QString LowerCase(QString text)
{
    for (QChar& c : text)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() - u'A' + u'a');
    return text;
}

QByteArray LowerCase(QByteArray bytes)
{
    for (char& c : bytes)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return bytes;
}

QString WithReason(const QString& status, const QString& reason)
{
    const QString trimmed = Trim(reason);
    return trimmed.isEmpty() ? status : status + u' ' + trimmed;
}

} // namespace platform
