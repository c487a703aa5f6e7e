#pragma once

#include <QString>

namespace platform {

// The system's temporary folder (TMPDIR, or /tmp). For a TMPDIR that names
// no folder, Qt answers an empty path; this answers TMPDIR's value then, so
// that the folder can be named and nothing lands in the root folder.
QString TempFolder();

// Creates a new, empty file in the system's temporary folder, named by
// `prefix`, six random characters and `extension` ("~a1B2c3.TMP"). It is
// created exclusively with mode 0600, so the name is reserved and no other
// user can read or swap the file. Returns the full name; throws
// platform::Error naming the folder and the reason on failure, and when the
// folder does not exist.
QString CreateTempFile(const QString& prefix, const QString& extension);

// Deletes a file; a missing file is not an error. Returns false on failure.
bool RemoveFile(const QString& path);

} // namespace platform
