#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Where the copy puts the items of an image: the path rules that the
// extraction into a folder (copy/SevenZipExtract.h) follows and the check
// before the wipe (copy/JobCheck.h) measures by. Which names FAT32 holds, and
// which it takes for one, are its own rules (copy/FatNames.h).

// The names along the item path ItemPath, '/' between them; doubled, leading
// and trailing delimiters make no name.
QStringList ItemPathParts(const QString& ItemPath);

// Where an item of the image goes inside the target folder `targetFolder`
// (ending in '/'): null for an item path that is empty, absolute, or holds a
// "." or ".." component.
std::optional<QString> ItemTargetPath(const QString& targetFolder, const QString& itemPath);

// Whether `path` is `folder` or lies inside it (both canonical, no trailing '/').
bool IsInsideFolder(const QString& folder, const QString& path);
