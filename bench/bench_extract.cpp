// Copies a UDF image into a folder the way the copy worker does, without the
// window: the worker's own copy sequence, progress callback and text throttle,
// the digest of every file written, and the flush at the end. The library is
// loaded from memory as at start-up. With --no-digest the files are not
// digested: the pair of runs gives the digest's cost.
//
// bench_extract IMAGE TARGET_FOLDER [--no-digest]
#include "copy/SevenZip.h"
#include "copy/uISOThread.h"
#include "platform/Volumes.h"

#include <QCoreApplication>
#include <atomic>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const bool digest = arguments.size() == 3;
    if (arguments.size() != 3 && (arguments.size() != 4 || arguments[3] != QStringLiteral("--no-digest"))) {
        std::fprintf(stderr, "usage: bench_extract IMAGE TARGET_FOLDER [--no-digest]\n");
        return 2;
    }
    try {
        SevenZipLibrary library;
        // The thread object is the progress callback's sender, as in a job; it
        // is never started.
        const std::atomic<bool> cancelRequested {false};
        TISOThread worker(platform::Volumes::System(), cancelRequested);
        int texts = 0;
        QObject::connect(&worker, &TISOThread::ProgressText, [&texts](const QString&) { ++texts; });
        TWrittenFiles files;
        CopyImageToFolder(LoadedArchiveLibrary(), arguments[1], arguments[2], &worker, CopyProgressCallback,
            digest ? &files : nullptr);
        std::fprintf(stderr, "%d progress texts\n", texts);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
