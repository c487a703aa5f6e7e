// Times the check the Process job makes before anything is written: the
// image's items listed through the archive library and checked against the
// FAT32 volume a format would make on a 32 GB stick. Nothing is extracted.
// Prints, for each image, its item count, the first run and the median of
// the runs in milliseconds.
//
// bench_check IMAGE...
#include "copy/JobCheck.h"
#include "copy/SevenZip.h"
#include "platform/Volumes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList images = application.arguments().mid(1);
    if (images.isEmpty()) {
        std::fprintf(stderr, "usage: bench_check IMAGE...\n");
        return 2;
    }
    try {
        SevenZipLibrary library;
        TDriveInfo stick;
        stick.DriveLetter = u'E';
        stick.DriveFileSystem = QStringLiteral("FAT32");
        stick.DiskSize = 32'000'000'000;
        constexpr int runs = 21;
        for (const QString& image : images) {
            const TJobRequest request {image, true, true, true, application.applicationDirPath()};
            std::vector<double> times;
            for (int i = 0; i < runs; ++i) {
                QElapsedTimer timer;
                timer.start();
                // A job that formats never asks for the drive's root folder.
                if (const std::optional<TJobRefusal> refusal
                    = CheckJob(LoadedArchiveLibrary(), platform::Volumes::System(), stick, request, {})) {
                    std::fprintf(stderr, "%s: refused (rule %d)\n", qPrintable(image), int(refusal->Rule));
                    return 1;
                }
                times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            }
            const double first = times.front();
            std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
            std::printf("%lld items, first %.2f ms, median %.2f ms\n",
                static_cast<long long>(ListImageItems(LoadedArchiveLibrary(), image).size()), first,
                times[runs / 2]);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
