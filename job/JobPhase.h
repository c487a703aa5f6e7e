#pragma once

// Where a job stands; each phase is announced as it begins. The drives go
// through them together: one check, one confirmation, one run of the
// partitioning command, one copy (or, for a disk image, one write in place
// of the format and the copy); then each drive's own read-back.
enum class TJobPhase {
    Checking, // the check before anything is written, the confirmation, the drives' identity
    Formatting, // the partitioning command runs
    Copying, // the image's files are written; Cancel stops the job
    Writing, // a disk image is written to the whole disks as it is; Cancel stops the job
    Verifying, // what was written is read back from the drives
};
