/*
 * Decodes the kernel's mount table from raw bytes into entries. ParseMountInfo splits the text
 * into lines and fields first and only then unescapes the fields, because a blank inside a path
 * would otherwise break it into two fields.
 */
#include "platform/MountTable.h"

namespace platform {

QString UnescapeMountField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // The first digit ends at 3 so that the value fits one byte (\377 is 255). For \040 the
        // sum is 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three such digits is copied
        // as it is.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3'
            && field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.append(char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.append(field[i]);
        }
    }
    return QString::fromUtf8(out);
}

QList<MountEntry> ParseMountInfo(const QByteArray& text)
{
    QList<MountEntry> entries;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const qsizetype separator = fields.indexOf("-", 6);
        // The search for "-" starts behind the six fixed fields, so once it is found, fields 2 to
        // 4 exist. The type and source must follow it; the empty piece after the last newline is
        // dropped here too.
        if (separator < 0 || separator + 2 >= fields.size() || !fields[2].contains(':'))
            continue;
        entries.append(
            {QString::fromLatin1(fields[2]), UnescapeMountField(fields[3]), UnescapeMountField(fields[4]),
                UnescapeMountField(fields[separator + 1]), UnescapeMountField(fields[separator + 2])});
    }
    return entries;
}

} // namespace platform
