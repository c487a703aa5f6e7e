#pragma once

// The copy of one job: the whole file tree of an image into a folder, its
// large WIMs as sets of parts, as one progress.

#include "copy/Progress.h"
#include "copy/Verify.h"
#include "platform/MemoryLibrary.h"

#include <QString>

// Extracts the whole file tree of the UDF image ImageFile into Folder through
// the archive library Library, then flushes the file system that holds
// Folder, so that success means the data is on the device. A WIM that
// WimSetItems names is written as a set of parts instead (see WimSet.h).
// Progress is a phase of its own: its total is the whole copy's (the files,
// and WimSetProgressBytes for each set), set here, and the amounts of each
// step (the files, then each set) come after those before it. Every file
// made, part or not, is added to Files (when given) with the digest of its
// data. Raises on failure; a cancel of Progress stops the copy with an error
// at its next report.
void CopyImageToFolder(platform::MemoryLibrary& Library, const QString& ImageFile, const QString& Folder,
    TProgress& Progress, TWrittenFiles* Files = nullptr);
