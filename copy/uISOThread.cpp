#include "copy/uISOThread.h"

#include "copy/ImageListing.h"
#include "platform/Error.h"
#include "platform/FileSystemFlush.h"
#include "platform/Text.h"
#include "platform/Volumes.h"

#include <QLocale>
#include <chrono>

namespace {

// Milliseconds since an arbitrary start, wrapping at 2^32 like a tick count.
quint32 TickCount()
{
    using namespace std::chrono;
    return static_cast<quint32>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

TISOThread::TISOThread(platform::Volumes& Volumes, const std::atomic<bool>& CancelRequested, QObject* parent)
    : QThread(parent)
    , FVolumes(Volumes)
    , FCancelRequested(CancelRequested)
{
}

std::int32_t CopyProgressCallback(void* Sender, bool Total, std::int64_t Value)
{
    auto* thread = static_cast<TISOThread*>(Sender);
    if (const std::optional<qint64> progress
        = NextProgressText(thread->FProgress, Total, Value, TickCount())) {
        const QString point = QLocale::system().decimalPoint();
        emit thread->ProgressText(QStringLiteral("Copying ISO content to drive %1: (%2%)...")
                                      .arg(thread->FDriveLetter)
                                      .arg(FormatProgress(*progress, point.at(0))));
    }
    return thread->FCancelRequested.load() ? S_FALSE : S_OK;
}

void CopyImageToFolder(
    const QString& ImageFile, const QString& Folder, void* Sender, T7zProgressCallback Callback)
{
    const ComPtr<I7zInArchive> archive = OpenUdfImage(ImageFile);
    archive->AssignProgressCallback(Sender, Callback);
    archive->ExtractAllToFolder(Folder);
    // "Copied" must mean on the device, not in the page cache.
    platform::FlushFileSystem(Folder);
}

void TISOThread::run()
{
    ErrorFlag = false;
    FDriveLetter = FDriveInfo->DriveLetter;
    FProgress = {};
    // Gives a drive that was just formatted and mounted a moment to settle.
    QThread::msleep(1000);

    QString reason;
    try {
        CopyImageToFolder(FISOFile, FVolumes.RootFolder(FDriveLetter), this, CopyProgressCallback);
    } catch (const std::exception& error) {
        ErrorFlag = true;
        reason = QString::fromStdString(error.what());
    }

    QString outcome;
    if (FCancelRequested.load())
        outcome = QStringLiteral("ISO copy process stopped.");
    else if (ErrorFlag)
        outcome = platform::WithReason(
            QStringLiteral("Error on copying ISO content to drive %1:").arg(FDriveLetter), reason);
    else
        outcome = QStringLiteral("ISO content successfully copied to drive %1:").arg(FDriveLetter);
    emit JobEnded(outcome, FDriveLetter);
}
