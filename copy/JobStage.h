#pragma once

// How far a drive's write went, and how it ended: shared by the workers that
// write drives (the copy of an image's files, the write of a disk image).

// Where a drive's write stood when it ended.
enum class TJobStage { Copying, ReadingBack, Done };
// How a drive's write ended: cancelled wins over the drive's removal, which
// wins over a failure.
enum class TCopyEnd { Copied, Failed, Removed, Cancelled };
