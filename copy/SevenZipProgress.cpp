/*
 * Feeds an archive's progress callback into a TProgress, registering the object itself as sender,
 * so it must stay at one address until its destructor unregisters it.
 */
#include "copy/SevenZipProgress.h"

#include <utility>

T7zProgress::T7zProgress(I7zInArchive& Archive, TProgress& Progress)
    : archive_(Archive)
    , progress_(Progress)
{
    archive_.AssignProgressCallback(this, Told);
}

T7zProgress::~T7zProgress()
{
    archive_.AssignProgressCallback(nullptr, nullptr);
}

HRESULT T7zProgress::Told(void* Sender, bool Total, std::int64_t Value)
{
    auto& told = *static_cast<T7zProgress*>(Sender);
    // A repeated total is dropped, but cancellation is still checked on that call.
    if (!Total)
        told.progress_.SetDone(Value);
    else if (!std::exchange(told.totalTold_, true))
        told.progress_.SetTotal(Value);
    return told.progress_.Cancelled() ? S_FALSE : S_OK;
}
