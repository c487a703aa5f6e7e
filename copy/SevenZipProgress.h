#pragma once

// The binding's edge for progress: the library's progress reports of an
// extraction (SetTotal, SetCompleted) become a TProgress, and its cancel the
// library's stop, here and nowhere else.

#include "copy/Progress.h"
#include "copy/SevenZipInArchive.h"

// While it lives, the progress reports of Archive's extractions go to
// Progress, and Archive reports to no one once it is gone; made for one
// extraction. The first total the library tells is Progress's total (the
// step has one), each amount done is Progress's amount; once Progress is
// cancelled the library is answered S_FALSE, which stops it, and the
// extraction fails. A report that raises stops the library as well (the
// archive answers E_ABORT), and the extraction fails with that error.
class T7zProgress {
public:
    T7zProgress(I7zInArchive& Archive, TProgress& Progress);
    ~T7zProgress();
    T7zProgress(const T7zProgress&) = delete;
    T7zProgress& operator=(const T7zProgress&) = delete;

private:
    static HRESULT Told(void* Sender, bool Total, std::int64_t Value);

    I7zInArchive& archive_;
    TProgress& progress_;
    bool totalTold_ = false;
};
