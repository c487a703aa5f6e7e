/*
 * Turns item paths into paths below a target folder, refusing those that could climb out, and
 * tests canonical paths for containment.
 */
#include "copy/ItemPaths.h"

QStringList ItemPathParts(const QString& ItemPath)
{
    return ItemPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

std::optional<QString> ItemTargetPath(const QString& targetFolder, const QString& itemPath)
{
    // A NUL would end the path early in system calls such as lstat.
    if (itemPath.startsWith(QLatin1Char('/')) || itemPath.contains(QChar(0)))
        return std::nullopt;
    const QStringList parts = ItemPathParts(itemPath);
    if (parts.isEmpty())
        return std::nullopt;
    for (const QString& part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return std::nullopt;
    }
    return targetFolder + parts.join(QLatin1Char('/'));
}

bool IsInsideFolder(const QString& folder, const QString& path)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    // The '/' test keeps "/a/bc" out of "/a/b"; at() stays in range because an equal path was
    // accepted before.
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}
