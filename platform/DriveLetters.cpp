/*
 * Settles drive letters in two passes over the volumes: the first collects the letters fixed by
 * mount points and clears bindings that clash with them, the second hands out the rest. The caller
 * keeps the bindings map between calls, which is what makes a letter stick to a name.
 */
#include "platform/DriveLetters.h"

#include <QDir>
#include <QSet>

namespace platform {

QChar MountedLetter(const QString& mountPoint, const QString& mntRoot)
{
    const QString point = QDir::cleanPath(mountPoint);
    const QString root = QDir::cleanPath(mntRoot);
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    // With root /mnt, "/mnt/c" passes, while "/mnt", "/mnt/cd" and "/mnt/c/d" fail on length.
    if (point.size() != prefix.size() + 1 || !point.startsWith(prefix))
        return {};
    const QChar x = point.back();
    return x >= u'c' && x <= u'z' ? QChar(x.unicode() - u'a' + u'A') : QChar();
}

QList<QChar> AssignDriveLetters(
    const QStringList& names, const QList<QChar>& mounted, QHash<QString, QChar>& bindings)
{
    QSet<QChar> ruleOne;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!mounted[i].isNull()) {
            ruleOne.insert(mounted[i]);
            bindings.remove(names[i]);
        }
    }
    // Needs the complete set of mounted letters, so a clash is found whatever the order of the
    // volumes.
    for (auto it = bindings.begin(); it != bindings.end();)
        it = ruleOne.contains(it.value()) ? bindings.erase(it) : std::next(it);

    QList<QChar> letters;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!mounted[i].isNull()) {
            letters.append(mounted[i]);
            continue;
        }
        if (!bindings.contains(names[i])) {
            // Bindings of absent volumes count as taken too, so their letters stay reserved.
            QSet<QChar> taken = ruleOne;
            for (const QChar bound : std::as_const(bindings))
                taken.insert(bound);
            for (char16_t c = u'C'; c <= u'Z'; ++c) {
                if (!taken.contains(QChar(c))) {
                    bindings.insert(names[i], QChar(c));
                    break;
                }
            }
        }
        letters.append(bindings.value(names[i]));
    }
    return letters;
}

} // namespace platform
