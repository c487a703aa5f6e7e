#include "copy/uImageThread.h"

#include "copy/ChunkFanOut.h"
#include "copy/Verify.h"
#include "platform/DirectDisk.h"
#include "platform/Error.h"
#include "platform/StreamedFile.h"
#include "platform/UncachedFile.h"

#include <QLocale>
#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>

namespace {

// The unit of the image's read, of each direct write and of the read-back:
// large enough to keep a stick busy, a multiple of every sector size.
constexpr qint64 BlockSize = qint64(4) << 20;
// So much of the image waits for a drive at most: a slow stick holds the
// others back only once it is this far behind.
constexpr qsizetype QueueLimit = 3 * BlockSize;

const char* const WritingText = "Writing the image to drive %1: (%2%)...";

QString ByteNumber(qint64 Offset)
{
    return QLocale::system().toString(Offset);
}

} // namespace

QString ImageOutcomeText(QChar DriveLetter, TJobStage Stage, TCopyEnd End, const QString& Error)
{
    switch (End) {
    case TCopyEnd::Cancelled:
        switch (Stage) {
        case TJobStage::Copying:
            return QStringLiteral("Stopped. Drive %1: holds part of the image and will not start; write the "
                                  "image again or format the drive.")
                .arg(DriveLetter);
        case TJobStage::ReadingBack:
            return QStringLiteral("Stopped. The image on drive %1: was not checked.").arg(DriveLetter);
        case TJobStage::Done:
            return QStringLiteral("Stopped.");
        }
        break;
    case TCopyEnd::Removed:
        return Stage == TJobStage::ReadingBack
            ? QStringLiteral(
                "Drive %1: was removed during the verification. The image on it was not checked.")
                  .arg(DriveLetter)
            : QStringLiteral("Drive %1: was removed during the write. The image on it is incomplete.")
                  .arg(DriveLetter);
    case TCopyEnd::Failed:
        switch (Stage) {
        case TJobStage::Copying:
            return QStringLiteral("Drive %1: the image could not be written: %2").arg(DriveLetter).arg(Error);
        case TJobStage::ReadingBack:
            return QStringLiteral("Drive %1: does not hold the image: %2").arg(DriveLetter).arg(Error);
        case TJobStage::Done:
            return QStringLiteral("Drive %1: the image is written and verified, but the drive could not be "
                                  "closed: %2")
                .arg(DriveLetter)
                .arg(Error);
        }
        break;
    case TCopyEnd::Copied:
        break;
    }
    return QStringLiteral("Image successfully written to drive %1: Verified. The drive can be removed.")
        .arg(DriveLetter);
}

// A drive and, during the write, the target of the image's blocks: called on
// the fan-out's thread for it.
struct TImageThread::TDrive : TFanOutSink {
    TDrive(TImageThread& Thread, QChar Letter, qint64 Length)
        : Thread(Thread)
        , Letter(Letter)
        , Length(Length)
    {
    }

    TImageThread& Thread;
    const QChar Letter;
    const qint64 Length; // the image's
    std::optional<platform::DirectDisk> Disk; // while its descriptor is open
    // Direct I/O needs an aligned buffer: the image's blocks are copied in
    // for the write, and read back into it.
    std::optional<platform::AlignedBuffer> Buffer;
    TPhaseProgress WriteProgress {WritingText};
    qint64 Written = 0; // bytes from the start
    bool Touched = false; // something was written to the disk
    bool Whole = false; // all of the image, on the device
    TJobStage Stage = TJobStage::Copying;
    bool Failed = false;
    QString Error;

    void Fail(const QString& Reason)
    {
        Failed = true;
        Error = Reason;
        qWarning("Image write to drive %c: failed: %s", Letter.toLatin1(), qPrintable(Error));
    }

    void BeginItem(const QString&) override
    {
        Buffer.emplace(std::size_t(BlockSize));
        Thread.ShowProgress(WriteProgress, Letter, 0, Length);
    }
    void Write(const QByteArray& Data) override
    {
        Touched = true;
        std::memcpy(Buffer->data(), Data.constData(), std::size_t(Data.size()));
        Disk->Write(Buffer->data(), std::size_t(Data.size()), Written);
        Written += Data.size();
        Thread.ShowProgress(WriteProgress, Letter, Written, Length);
    }
    void EndItem(quint64) override
    {
        Disk->Sync();
        Whole = true;
    }
    // What was written stays: the job tells the user what the drive holds.
    void Abandon() noexcept override { }
};

TImageThread::TImageThread(const std::atomic<bool>& CancelRequested, QObject* parent)
    : TDriveWorker(parent)
    , FCancelRequested(CancelRequested)
{
}

void TImageThread::ShowProgress(TPhaseProgress& Report, QChar DriveLetter, qint64 Done, qint64 Total)
{
    const std::optional<QString> percent = Report.Next(Done, Total);
    // Once stopping, whenever the request comes, the outcome is the next
    // thing a front end is told.
    const auto stopping = [this] { return FCancelRequested.load(); };
    if (!percent || stopping())
        return;
    emit ProgressText(DriveLetter, Report.Text(DriveLetter, *percent));
    if (!stopping())
        emit ProgressAmount(DriveLetter, Done, Report.Total(), Report.ElapsedMs());
}

void TImageThread::Write(
    platform::StreamedFile& Image, std::deque<TDrive>& Drives, std::vector<quint64>& Digests)
{
    std::vector<TFanOutSink*> sinks;
    std::vector<TDrive*> writing;
    for (TDrive& drive : Drives)
        if (!drive.Failed) {
            sinks.push_back(&drive);
            writing.push_back(&drive);
        }
    if (sinks.empty())
        return;
    // The cancel request ends a wait for a slow drive at once; a drive's
    // write under way ends first.
    TChunkFanOut fanOut(sinks, QueueLimit, [this] { return FCancelRequested.load(); });
    std::exception_ptr failure;
    try {
        bool going = fanOut.BeginItem(FISOFile);
        for (qint64 offset = 0; going && offset < Image.Size(); offset += BlockSize) {
            const qint64 size = std::min(BlockSize, Image.Size() - offset);
            QByteArray block(size, Qt::Uninitialized);
            Image.Read(block.data(), std::size_t(size), offset);
            TFileDigest digest;
            digest.Update(block.constData(), std::size_t(size));
            Digests.push_back(digest.Value());
            going = fanOut.Write(std::move(block));
        }
        if (going && fanOut.EndItem())
            fanOut.Finish();
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    fanOut.Stop();
    // A drive's own failure is its reason; the image's failure ends every
    // drive's write.
    for (std::size_t i = 0; i < writing.size(); ++i)
        if (const std::exception_ptr own = fanOut.Failure(i); own || failure)
            writing[i]->Fail(platform::ErrorText(own ? own : failure));
}

void TImageThread::Finish(TDrive& Drive, platform::StreamedFile* Image, const std::vector<quint64>& Digests)
{
    // A stop before the first block read back still leaves the image
    // unchecked, not incomplete.
    if (Drive.Whole && !Drive.Failed) {
        Drive.Stage = TJobStage::ReadingBack;
        TPhaseProgress report(ReadBackProgressText);
        ShowProgress(report, Drive.Letter, 0, Drive.Length);
        char* const data = Drive.Buffer->data();
        std::size_t block = 0;
        for (; block < Digests.size() && !FCancelRequested.load(); ++block) {
            const qint64 offset = qint64(block) * BlockSize;
            const auto size = std::size_t(std::min(BlockSize, Drive.Length - offset));
            try {
                Drive.Disk->Read(data, size, offset);
            } catch (const std::exception& failure) {
                Drive.Fail(QStringLiteral("its byte %1 cannot be read: %2")
                               .arg(ByteNumber(offset), platform::ErrorText(failure)));
                break;
            }
            TFileDigest digest;
            digest.Update(data, size);
            if (digest.Value() != Digests[block]) {
                // The image's block again, to name the first byte that differs.
                QString where = QStringLiteral("one of its bytes %1 to %2 differs from the image's.")
                                    .arg(ByteNumber(offset), ByteNumber(offset + qint64(size) - 1));
                try {
                    QByteArray image(qsizetype(size), Qt::Uninitialized);
                    Image->Read(image.data(), size, offset);
                    const auto differs = std::mismatch(image.cbegin(), image.cend(), data).first;
                    if (differs != image.cend())
                        where = QStringLiteral("its byte %1 differs from the image's.")
                                    .arg(ByteNumber(offset + (differs - image.cbegin())));
                } catch (const std::exception& failure) {
                    qWarning("%s", qPrintable(platform::ErrorText(failure)));
                }
                Drive.Fail(where);
                break;
            }
            ShowProgress(report, Drive.Letter, offset + qint64(size), Drive.Length);
        }
        if (block == Digests.size() && !Drive.Failed)
            Drive.Stage = TJobStage::Done;
    }

    Drive.Disk.reset();
    try {
        if (FCloseDisk)
            FCloseDisk(Drive.Letter);
    } catch (const std::exception& failure) {
        qWarning("Drive %c: not closed: %s", Drive.Letter.toLatin1(), failure.what());
        if (!Drive.Failed)
            Drive.Fail(platform::ErrorText(failure));
    }

    TCopyEnd end = TCopyEnd::Failed;
    TJobStage stage = Drive.Stage;
    if (FCancelRequested.load()) {
        end = TCopyEnd::Cancelled;
        // A drive that got nothing is as it was.
        if (!Drive.Touched)
            stage = TJobStage::Done;
    } else if (!Drive.Failed && Drive.Stage == TJobStage::Done)
        end = TCopyEnd::Copied;
    else if (Drive.Stage != TJobStage::Done && FDriveRemoved && FDriveRemoved(Drive.Letter))
        // A pulled stick fails whatever step runs: the removal is the reason
        // to tell, not the failed write or read.
        end = TCopyEnd::Removed;
    emit DriveEnded(Drive.Letter, ImageOutcomeText(Drive.Letter, stage, end, Drive.Error), end);
}

void TImageThread::run()
{
    std::optional<platform::StreamedFile> image;
    QString imageFailure;
    try {
        image.emplace(FISOFile);
    } catch (const std::exception& failure) {
        imageFailure = platform::ErrorText(failure);
    }
    const qint64 length = image ? image->Size() : 0;
    // A deque: each drive keeps its address, as the fan-out holds it.
    std::deque<TDrive> drives;
    for (const QChar letter : FDriveLetters) {
        TDrive& drive = drives.emplace_back(*this, letter, length);
        if (!image) {
            drive.Fail(imageFailure);
            continue;
        }
        try {
            drive.Disk.emplace(FOpenDisk(letter));
        } catch (const std::exception& failure) {
            drive.Fail(platform::ErrorText(failure));
        }
    }
    std::vector<quint64> digests; // of each block of the image
    if (image)
        Write(*image, drives, digests);
    if (!FCancelRequested.load()
        && std::any_of(drives.begin(), drives.end(), [](const TDrive& drive) { return drive.Whole; }))
        emit StageChanged(TJobStage::ReadingBack);
    // Each drive is read back, closed and told by a thread of its own, so
    // that a slow stick holds back no other.
    std::vector<std::jthread> finishing;
    for (TDrive& drive : drives)
        finishing.emplace_back(
            [this, &drive, &image, &digests] { Finish(drive, image ? &*image : nullptr, digests); });
}
