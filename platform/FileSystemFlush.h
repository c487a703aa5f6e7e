#pragma once

#include <QString>

namespace platform {

// Writes everything still cached for the file system that holds Folder to
// its device and waits for it (syncfs). Throws platform::Error on failure.
void FlushFileSystem(const QString& Folder);

// Has the file system that holds Folder read what it needs to allocate space
// before a long write starts, in large reads. Linux's FAT driver, mounted
// without "usefree", reads its whole allocation table with read-ahead on the
// first statfs(2) of a mount; otherwise it reads each sector of the table
// alone when it first allocates from it, and every such read waits behind
// the data being written back: the writer stalls once per 128 clusters.
// Failures are left to the write that follows.
void ReadAllocationTable(const QString& Folder);

} // namespace platform
