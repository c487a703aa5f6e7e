// Copies a UDF image into a folder the way the copy worker does, without the
// window: the worker's copy sequence, its progress texts throttled by the
// worker's throttle, the digest of every file written, and the flush at the
// end. The library is loaded from memory as at start-up. With --no-digest the
// files are not digested: the pair of runs gives the digest's cost.
//
// bench_extract IMAGE TARGET_FOLDER [--no-digest]
#include "copy/CopyProgress.h"
#include "copy/ImageCopy.h"
#include "copy/SevenZip.h"

#include <QCoreApplication>
#include <atomic>
#include <chrono>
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
        const std::atomic<bool> cancelRequested {false};
        TCopyProgressState throttle;
        int texts = 0;
        // One phase: a new total restarts the throttle, each amount may make a text.
        TProgress progress(
            [&](qint64 done, qint64 total) {
                // A tick count, as the worker's.
                using namespace std::chrono;
                const auto now
                    = quint32(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
                if (total != throttle.ProgressTotal)
                    NextProgressText(throttle, true, total, now);
                if (const std::optional<qint64> shown = NextProgressText(throttle, false, done, now)) {
                    FormatProgress(*shown, u'.');
                    ++texts;
                }
            },
            cancelRequested);
        TWrittenFiles files;
        CopyImageToFolder(
            LoadedArchiveLibrary(), arguments[1], arguments[2], progress, digest ? &files : nullptr);
        std::fprintf(stderr, "%d progress texts\n", texts);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
