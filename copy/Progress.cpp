/*
 * Keeps a step's total and amount done and reports each change, while the cancel flag is only
 * read.
 */
#include "copy/Progress.h"

#include <utility>

TProgress::TProgress(Report report, const std::atomic<bool>& cancelled)
    : report_(std::move(report))
    , cancelled_(cancelled)
{
}

void TProgress::SetTotal(qint64 Total)
{
    total_ = Total;
    done_ = 0;
    if (report_)
        report_(done_, total_);
}

void TProgress::SetDone(qint64 Done)
{
    done_ = Done;
    if (report_)
        report_(done_, total_);
}

bool TProgress::Cancelled() const noexcept
{
    return cancelled_.load();
}

qint64 TProgress::Total() const noexcept
{
    return total_;
}

qint64 TProgress::Done() const noexcept
{
    return done_;
}

TProgress TProgress::Step(qint64 Base)
{
    // The lambda drops the inner total: with Base 100, an inner SetTotal reports 100 here and an
    // inner SetDone(20) reports 120.
    return TProgress([this, Base](qint64 Done, qint64) { SetDone(Base + Done); }, cancelled_);
}
