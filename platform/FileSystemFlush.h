#pragma once

#include <QString>

namespace platform {

// Writes everything still cached for the file system that holds Folder to
// its device and waits for it (syncfs). Throws platform::Error on failure.
void FlushFileSystem(const QString& Folder);

} // namespace platform
