/*
 * Picks an ISO file at start-up or from a drop, and derives and filters the drive label. The
 * start-up search lists the folder, matches the names against the patterns and joins the winner to
 * the folder. The label functions work on plain text and leave the platform's FAT label filter to
 * decide which characters stay.
 */
#include "app/IsoSelection.h"

#include "platform/FatLabel.h"
#include "platform/Text.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>

QString MatchStartupIso(const QStringList& entryNames)
{
    // The patterns form the outer loop, so a better pattern beats an earlier entry: with "a.iso"
    // listed before "MRVN_PE1.iso", the second is returned.
    for (const QString& pattern : StartupIsoPatterns) {
        const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(pattern),
            QRegularExpression::CaseInsensitiveOption);
        for (const QString& name : entryNames)
            if (match.match(name).hasMatch())
                return name;
    }
    return {};
}

QStringList ListFolderEntries(const QString& folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        names << it.fileName();
    }
    return names;
}

QString FindStartupIso(const QString& programFolder)
{
    const QString name = MatchStartupIso(ListFolderEntries(programFolder));
    if (name.isEmpty())
        return {};
    return programFolder.endsWith(u'/') ? programFolder + name : programFolder + u'/' + name;
}

std::optional<QString> DroppedIsoPath(const QString& path)
{
    const QString trimmed = platform::Trim(path);
    const qsizetype dot = trimmed.lastIndexOf(u'.');
    // A dot in a folder's name is no extension: "/a.iso/file" has its last dot before its last
    // slash and is turned down.
    if (dot < 0 || dot < trimmed.lastIndexOf(u'/'))
        return std::nullopt;
    if (platform::LowerCase(trimmed.mid(dot)) != QStringLiteral(".iso"))
        return std::nullopt;
    return trimmed;
}

std::optional<QString> DeriveLabel(const QString& isoText, const QString& currentLabel)
{
    const QString upper = platform::UpperCase(isoText);
    // The whole text is searched, so a folder name can match too. "/iso/mrvn_x64.iso" gives "MRVN
    // PE X64", exactly 11 characters.
    if (!upper.contains(QStringLiteral("MRVN")) || !platform::Trim(currentLabel).isEmpty())
        return std::nullopt;
    QString label = QStringLiteral("MRVN PE");
    if (upper.contains(QStringLiteral("X64")))
        label += QStringLiteral(" X64");
    else if (upper.contains(QStringLiteral("X32")))
        label += QStringLiteral(" X32");
    return label;
}

bool LabelKeyAccepted(char16_t code)
{
    const QChar key(code);
    return code == 8
        || ((key == u' ' || key.isLetter()) && !platform::FatLabelCharacters(QString(key)).isEmpty());
}

QString SanitizeLabel(const QString& text, int& cursor)
{
    // Each side of the cursor is filtered by itself, so the cursor stays right when characters are
    // dropped or one letter becomes two.
    QString before = platform::FatLabelCharacters(text.left(cursor));
    QString after = platform::FatLabelCharacters(text.mid(cursor));
    const qsizetype excess = before.size() + after.size() - platform::FatLabelLength;
    if (excess > 0) {
        // An X typed after ABCD in the full ABCDEFGHIJK gives 5 + 7 characters, one too many: the
        // X goes and the cursor returns to 4.
        before.chop(std::min(excess, before.size()));
        after.truncate(platform::FatLabelLength - before.size());
    }
    cursor = int(before.size());
    return before + after;
}
