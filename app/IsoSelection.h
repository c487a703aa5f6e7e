#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The window-side rules for the ISO file field and the drive label field. They
// take plain text (or a folder) so that each rule can be checked on its own.

// The start-up patterns, tried in this order; the first that matches wins.
inline const QStringList StartupIsoPatterns
    = {QStringLiteral("MRVN_PE*.ISO"), QStringLiteral("MRVN*.ISO"), QStringLiteral("*.ISO")};

// The first of `entryNames` (in the order given, never sorted) that matches the
// first pattern with a match, ignoring case; empty when none matches.
QString MatchStartupIso(const QStringList& entryNames);

// Every entry of `folder` in the order the file system lists it: files,
// folders, hidden entries and dangling links alike.
QStringList ListFolderEntries(const QString& folder);

// The full path of the ISO image the start-up search selects in `programFolder`
// (that folder only), or an empty text when it holds none.
QString FindStartupIso(const QString& programFolder);

// A dropped path, trimmed, when its extension is ".iso" in any case; nothing
// for every other path. The extension starts at the last "." after the last "/".
std::optional<QString> DroppedIsoPath(const QString& path);

// The label proposed for the ISO field's text, or nothing when the label field
// must stay as it is: the path is not of the product family, or the label
// field already holds a label.
std::optional<QString> DeriveLabel(const QString& isoText, const QString& currentLabel);

// Whether a character typed into the label field is taken: backspace, and a
// space or a letter that the label rule (platform/FatLabel.h) keeps, as
// itself or as its ASCII spelling (é as E, Ł as L, ß as SS). Digits and every
// other sign are not typed; the field's text shows a letter as its spelling.
bool LabelKeyAccepted(char16_t code);

// What the label field keeps of its text with the cursor at `cursor`: the
// characters the label rule keeps (platform::FatLabelCharacters), at most
// platform::FatLabelLength of them. Beyond that length the characters just
// before the cursor go, so a full field refuses what is typed or pasted into
// it, and a long text set or pasted whole is cut at its end. Blanks at the
// ends stay while the user types; the format step trims the label it takes.
// `cursor` moves to the same place in the text kept.
QString SanitizeLabel(const QString& text, int& cursor);
