#pragma once

#include <QChar>
#include <QHash>
#include <QList>
#include <QString>

// The two rules that give volumes their drive letters (see Volumes.h).
namespace platform {

// Letter X for a mount point <mntRoot>/<x> with x from c to z; a null QChar
// for any other mount point.
QChar MountedLetter(const QString& mountPoint, const QString& mntRoot);

// Gives each present volume its letter. `names` are the kernel names of the
// present volumes in disk, then partition order; `mounted[i]` is the rule-1
// letter of volume i (null when it has none). `bindings` holds the rule-2
// letters of every volume seen so far and is updated: volumes with a rule-1
// letter lose theirs, a binding on a rule-1 letter is dropped, and new volumes
// are bound to the lowest free letter C..Z. Returns the letter of each volume
// (null when every letter is taken).
QList<QChar> AssignDriveLetters(
    const QStringList& names, const QList<QChar>& mounted, QHash<QString, QChar>& bindings);

} // namespace platform
