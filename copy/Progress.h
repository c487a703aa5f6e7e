#pragma once

// The one form in which the copy's steps report their progress and learn of
// a cancel: the extraction (through the archive binding's edge,
// SevenZipProgress.h), the writing of a WIM's set of parts and the read-back.

#include <QtGlobal>
#include <atomic>
#include <functional>

// The progress of one step of a job and its cancel: the step's total, then
// the amount done, reported to one function; and whether to stop.
class TProgress {
public:
    using Report = std::function<void(qint64 Done, qint64 Total)>;

    // An empty report tells no one. Cancelled is only read; it must outlive
    // this object.
    TProgress(Report report, const std::atomic<bool>& cancelled);
    // Steps hold on to the object they report to.
    TProgress(const TProgress&) = delete;
    TProgress& operator=(const TProgress&) = delete;

    void SetTotal(qint64 Total); // a new phase begins: Done goes to 0 and is reported
    void SetDone(qint64 Done); // reported as is
    bool Cancelled() const noexcept;
    qint64 Total() const noexcept;
    qint64 Done() const noexcept;

    // A step inside this one with a total of its own: its amounts are
    // reported here after Base, its SetTotal only tells Base here (this
    // one's total stays), and it is cancelled with this one. It reports to
    // this object, which must outlive it.
    TProgress Step(qint64 Base);

private:
    Report report_;
    const std::atomic<bool>& cancelled_;
    qint64 total_ = 0;
    qint64 done_ = 0;
};
