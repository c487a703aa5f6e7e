#pragma once

#include "platform/FileIdentity.h"

#include <QString>
#include <optional>

// How a stick shows that its copy is incomplete: an empty file of this name
// at the root of the drive, made and put on the device before the copy
// writes its first file, and removed only once the read-back has found every
// file as written. A copy that was stopped (Cancel, a signal to end the
// program), failed or was cut off (the stick pulled, the power gone) leaves
// it; a later copy that succeeds onto the same volume removes it.
inline const QString IncompleteCopyMarkerName = QStringLiteral("STICKWRIGHT-COPY-INCOMPLETE");

// The marker of one copy into Root. A file the copy puts at the marker's
// path (an item of that name) is never removed as the marker.
class TIncompleteCopyMarker {
public:
    // Makes the marker (an earlier one stays) and flushes the file system.
    // Throws platform::Error when it cannot be made.
    explicit TIncompleteCopyMarker(const QString& Root);

    // Removes the marker, the copy being complete, and flushes the file
    // system. Throws platform::Error when it stays.
    void Remove();

private:
    QString FRoot;
    QString FPath;
    std::optional<platform::FileIdentity> FIdentity;
};
