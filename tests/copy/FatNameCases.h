#pragma once

// How this system's vfat driver keeps names, as measured in the test guest
// (FAT32 mounted with utf8; shortname=mixed, codepage=437 and iocharset=ascii
// are Debian's defaults; the desktop's options flush and showexec change
// nothing here). The pure rules are tested against these rows, and the guest
// runs the same rows against the driver itself.

#include "copy/FatNames.h"

#include <QList>
#include <QString>
#include <QStringList>

// One name created alone in an empty folder.
struct TFatNameCase {
    QString Name;
    QString Stored; // the name the folder then lists; empty when the driver refuses it
    TFatNameFault Fault; // what the check says of it
};

inline QList<TFatNameCase> FatNameCases()
{
    using F = TFatNameFault;
    const QString e255 = QString(253, u'a') + QStringLiteral("\U0001F600"); // 255 UTF-16 units
    const QString e256 = QString(254, u'a') + QStringLiteral("\U0001F600");
    return {
        {QStringLiteral("plain.txt"), QStringLiteral("plain.txt"), F::None},
        {QStringLiteral("a\x01"
                        "b"),
            {}, F::ControlCharacter},
        {QStringLiteral("a\tb"), {}, F::ControlCharacter},
        {QStringLiteral("ab\x1f"), {}, F::ControlCharacter},
        {QStringLiteral("a\"b"), {}, F::ForbiddenCharacter},
        {QStringLiteral("a*b"), {}, F::ForbiddenCharacter},
        {QStringLiteral("a:b"), {}, F::ForbiddenCharacter},
        {QStringLiteral("<ab"), {}, F::ForbiddenCharacter},
        {QStringLiteral("ab>"), {}, F::ForbiddenCharacter},
        {QStringLiteral("a?b"), {}, F::ForbiddenCharacter},
        {QStringLiteral("a\\b"), {}, F::ForbiddenCharacter},
        {QStringLiteral("a|b"), {}, F::ForbiddenCharacter},
        {QStringLiteral("a+b,c;d=e[f]"), QStringLiteral("a+b,c;d=e[f]"), F::None},
        {QStringLiteral("a\x7f"), QStringLiteral("a\x7f"), F::None},
        {QStringLiteral("a\u0085"), QStringLiteral("a\u0085"), F::None},
        {QStringLiteral("a\u00a0"), QStringLiteral("a\u00a0"), F::None},
        {QStringLiteral(" a"), QStringLiteral(" a"), F::None},
        {QStringLiteral(".a"), QStringLiteral(".a"), F::None},
        {QStringLiteral("CON"), QStringLiteral("CON"), F::None},
        {QStringLiteral("nul.txt"), QStringLiteral("nul.txt"), F::None},
        // Trailing dots are dropped, and so the name would change.
        {QStringLiteral("a."), QStringLiteral("a"), F::EndsInDot},
        {QStringLiteral("a.."), QStringLiteral("a"), F::EndsInDot},
        {QStringLiteral("..."), {}, F::EndsInDot},
        {QStringLiteral("a ."), {}, F::EndsInDot},
        {QStringLiteral("a "), {}, F::EndsInSpace},
        {QStringLiteral("a. "), {}, F::EndsInSpace},
        // The limit counts UTF-16 units, not bytes.
        {QString(255, u'a'), QString(255, u'a'), F::None},
        {QString(256, u'a'), {}, F::TooLong},
        {QString(128, u'\u00e9'), QString(128, u'\u00e9'), F::None},
        {e255, e255, F::None},
        {e256, {}, F::TooLong},
    };
}

// Names created one after the other in an empty folder ("/" at the end
// makes a folder), and what each meets: "new", "same N" (the driver finds
// name N under it: a file would replace it) or "short N" (the driver refuses
// it: name N holds its short name).
struct TFatSequenceCase {
    const char* Title;
    QStringList Names;
    QStringList Meets;
};

inline QList<TFatSequenceCase> FatSequenceCases()
{
    auto longNames = [] {
        QStringList names;
        QStringList meets;
        for (int i = 1; i <= 12; ++i) {
            names << QStringLiteral("long name %1.txt").arg(i);
            meets << QStringLiteral("new");
        }
        // ~1 to ~9 go to the first nine; later names get other tails.
        for (int i = 1; i <= 9; ++i) {
            names << QStringLiteral("LONGNA~%1.TXT").arg(i);
            meets << QStringLiteral("same %1").arg(i - 1);
        }
        return TFatSequenceCase {"tails ~1 to ~9", names, meets};
    };
    return {
        {"ASCII case", {"Readme.TXT", "README.txt", "readme.txt"}, {"new", "same 0", "same 0"}},
        {"8.3 in other case", {"readme.txt", "README.TXT"}, {"new", "same 0"}},
        {"mixed case 8.3", {"aBC.TXT", "abc.txt"}, {"new", "same 0"}},
        {"folders", {"DIR/", "Dir/"}, {"new", "same 0"}},
        {"trailing dot after", {"dup", "dup."}, {"new", "same 0"}},
        {"trailing dot first", {"dup.", "dup"}, {"new", "same 0"}},
        {"dot at the end of an 8.3 name", {"x", "X."}, {"new", "same 0"}},
        {"alias after its long name", {"1 long name.txt", "1LONGN~1.TXT"}, {"new", "same 0"}},
        {"alias before its long name", {"1LONGN~1.TXT", "1 long name.txt", "1LONGN~2.TXT"},
            {"new", "new", "same 1"}},
        longNames(),
        {"replaced characters", {"a+b=c.txt", "A_B_C~1.TXT"}, {"new", "same 0"}},
        {"brackets", {"[x].txt", "_X_~1.TXT"}, {"new", "same 0"}},
        {"leading dot", {".bashrc", "BASHRC~1"}, {"new", "same 0"}},
        {"dots inside", {"a.b.c", "AB~1.C"}, {"new", "same 0"}},
        {"long extension", {"ab.cdef", "AB~1.CDE"}, {"new", "same 0"}},
        {"long basis", {"verylongname", "VERYLO~1"}, {"new", "same 0"}},
        {"blank in the basis", {"ab cd", "ABCD~1"}, {"new", "same 0"}},
        {"blank in the extension", {"ab.c d", "AB~1.CD"}, {"new", "same 0"}},
        {"eight and three", {"eightchr.txt", "EIGHTCHR.TXT"}, {"new", "same 0"}},
        {"nine", {"ninechars.txt", "NINECH~1.TXT"}, {"new", "same 0"}},
        {"an 8.3 name has no alias", {"a", "A~1"}, {"new", "new"}},
        {"Cyrillic keeps its case", {"\u0434", "\u0414"}, {"new", "new"}},
        {"Greek outside code page 437", {"\u03c3", "\u03c2"}, {"new", "new"}},
        {"sigma", {"\u03c3", "\u03a3"}, {"new", "same 0"}},
        {"capital sigma first", {"\u03a3", "\u03c3"}, {"new", "short 0"}},
        {"e acute", {"\u00e9.txt", "\u00c9.txt", "\u00c9.TXT"}, {"new", "same 0", "same 0"}},
        {"capital E acute first", {"\u00c9.txt", "\u00e9.txt"}, {"new", "short 0"}},
        {"accent is no case", {"\u00e9.txt", "E.txt"}, {"new", "new"}},
        {"long names keep accented case", {"\u00e4 long name", "\u00c4 long name"}, {"new", "new"}},
        {"umlaut", {"\u00fcber", "\u00dcBER", "\u00fc long"}, {"new", "same 0", "new"}},
        {"a umlaut and a", {"\u00e4a", "\u00c4A"}, {"new", "same 0"}},
        {"ae", {"\u00e6", "\u00c6"}, {"new", "same 0"}},
        {"n tilde", {"\u00f1", "\u00d1"}, {"new", "same 0"}},
        {"c cedilla, capital first", {"\u00c7", "\u00e7"}, {"new", "short 0"}},
        {"a grave has no capital in code page 437", {"\u00e0", "\u00c0"}, {"new", "new"}},
        {"y diaeresis", {"\u00ff", "\u0178"}, {"new", "new"}},
        {"sharp s", {"stra\u00dfe.txt", "STRASSE.TXT", "\u00df", "\u1e9e"}, {"new", "new", "new", "new"}},
        {"dotless i", {"\u0131", "I"}, {"new", "new"}},
        {"dotted capital I", {"i", "\u0130"}, {"new", "new"}},
        {"Kelvin sign", {"k", "\u212a"}, {"new", "new"}},
        {"fullwidth", {"\uff41", "\uff21"}, {"new", "new"}},
        {"combining accent", {"\u00e9", "e\u0301"}, {"new", "new"}},
        {"micro sign and capital mu", {"\u00b5", "\u039c"}, {"new", "new"}},
    };
}
