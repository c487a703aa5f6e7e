// The copy worker's whole job on the one USB volume of the system, as a
// Process job starts it: mount, copy, flush, read-back, release. Prints the
// times of its phases (ms since the worker started) and the bytes written.
//
// bench_job IMAGE
#include "copy/SevenZip.h"
#include "copy/uISOThread.h"
#include "drive/uDrive.h"
#include "job/FormatStep.h"
#include "job/MountRelease.h"
#include "job/VolumeMount.h"
#include "platform/Volumes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <atomic>
#include <cstdio>

// Exit status: 2 for a wrong argument count; 1 without a USB volume, on timeout or on an outcome
// other than success; 0 for a successful copy.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: bench_job IMAGE\n");
        return 2;
    }
    SevenZipLibrary library;
    platform::Volumes& volumes = platform::Volumes::System();
    TDriveList letters;
    TDriveInfo drive;
    bool found = false;
    // The first USB drive in list order wins. Testing found first keeps later letters from
    // overwriting the drive already filled in.
    if (GetDriveList(volumes, letters))
        for (const QChar letter : letters)
            if (!found && GetDriveInfo(volumes, letter, drive) && drive.DriveIsUSB)
                found = true;
    if (!found) {
        std::fprintf(stderr, "no USB volume\n");
        return 1;
    }

    // Const and false for the whole run: this job cannot be cancelled.
    const std::atomic<bool> cancelRequested {false};
    platform::JobMounts& mounts = platform::JobMounts::System();
    const QString command = PartitionCommandPath();
    const platform::Privileges privileges = platform::SystemPrivileges();
    TISOThread worker(LoadedArchiveLibrary(), cancelRequested);
    worker.FISOFile = arguments[1];
    worker.FDriveLetters = {drive.DriveLetter};
    worker.FRootFolder
        = [&](QChar) { return MountForJob(volumes, mounts, VolumeOf(drive), command, privileges); };
    worker.FReleaseMount
        = [&](QChar) { ReleaseJobMount(volumes, mounts, VolumeOf(drive), command, privileges); };
    QElapsedTimer clock;
    // The starts stay -1 until their text comes, so a printed -1 means the phase was not reached.
    qint64 copyStart = -1, readBackStart = -1, copyBytes = 0;
    // Connected without a context object, the lambda runs directly in the thread that emits.
    // Testing for a negative start keeps the first matching text's time.
    QObject::connect(&worker, &TISOThread::ProgressText, [&](QChar, const QString& text) {
        if (copyStart < 0 && text.startsWith(QStringLiteral("Copying")))
            copyStart = clock.elapsed();
        if (readBackStart < 0 && text.startsWith(QStringLiteral("Verifying")))
            readBackStart = clock.elapsed();
    });
    // Keeps the last total reported before the read-back; amounts reported after that are ignored.
    QObject::connect(&worker, &TISOThread::ProgressAmount, [&](QChar, qint64, qint64 total, qint64) {
        if (readBackStart < 0)
            copyBytes = total;
    });
    QSignalSpy ended(&worker, &TISOThread::DriveEnded);
    clock.start();
    worker.start();
    if (!ended.wait(30 * 60 * 1000))
        return 1;
    // Taken before the wait below, so the thread's own wind-down is not counted. Once the thread
    // has finished, the figures its signals wrote can be read without a race.
    const qint64 end = clock.elapsed();
    worker.wait();
    std::printf(
        "outcome=%s\nbytes=%lld\nfirst_copy_text_ms=%lld\nfirst_read_back_text_ms=%lld\nend_ms=%lld\n",
        qPrintable(ended[0][1].toString()), copyBytes, copyStart, readBackStart, end);
    return ended[0][1].toString().startsWith(QStringLiteral("ISO content successfully")) ? 0 : 1;
}
