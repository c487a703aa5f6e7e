#include "platform/FatLabel.h"

#include "platform/Text.h"

#include <algorithm>
#include <iterator>

namespace platform {
namespace {

// Letters without a decomposition, spelled as their languages write them
// in ASCII. ß becomes SS, as German upper-cases it.
struct Spelling {
    char16_t letter;
    const char* ascii;
};
constexpr Spelling Spellings[] = {
    {u'\u00c6', "AE"}, // Æ
    {u'\u00d0', "D"}, // Ð
    {u'\u00d8', "O"}, // Ø
    {u'\u00de', "TH"}, // Þ
    {u'\u00df', "SS"}, // ß
    {u'\u00e6', "AE"}, // æ
    {u'\u00f0', "D"}, // ð
    {u'\u00f8', "O"}, // ø
    {u'\u00fe', "TH"}, // þ
    {u'\u0110', "D"}, // Đ
    {u'\u0111', "D"}, // đ
    {u'\u0126', "H"}, // Ħ
    {u'\u0127', "H"}, // ħ
    {u'\u0131', "I"}, // ı
    {u'\u0141', "L"}, // Ł
    {u'\u0142', "L"}, // ł
    {u'\u0152', "OE"}, // Œ
    {u'\u0153', "OE"}, // œ
    {u'\u0166', "T"}, // Ŧ
    {u'\u0167', "T"}, // ŧ
    {u'\u1e9e', "SS"}, // ẞ
};

const QString LabelPunctuation = QStringLiteral("!#$%&'()-@^_{}~");

bool IsLabelCharacter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u' ' || LabelPunctuation.contains(c);
}

QString AsciiSpelling(QChar c)
{
    const auto* found = std::find_if(std::begin(Spellings), std::end(Spellings),
        [c](const Spelling& spelling) { return spelling.letter == c.unicode(); });
    return found == std::end(Spellings) ? QString(c) : QString::fromLatin1(found->ascii);
}

} // namespace

QString FatLabelCharacters(const QString& text)
{
    QString kept;
    // The accents split off by the decomposition are combining marks, which
    // the filter drops with every other character outside the label's set.
    for (QChar c : text.normalized(QString::NormalizationForm_KD))
        for (QChar spelled : UpperCase(AsciiSpelling(c)))
            if (IsLabelCharacter(spelled))
                kept += spelled;
    return kept;
}

QString FatLabel(const QString& text)
{
    return Trim(Trim(FatLabelCharacters(text)).left(FatLabelLength));
}

} // namespace platform
