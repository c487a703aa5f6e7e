// Extracts a UDF image into a folder through the binding and prints the time
// taken, for comparison with `7z x -tudf` (see bench_extract.sh).
#include "copy/SevenZip.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: bench_extract IMAGE TARGET_FOLDER\n");
        return 2;
    }
    try {
        SevenZipLibrary library;
        QElapsedTimer timer;
        timer.start();
        ComPtr<I7zInArchive> archive = NewInArchive(UdfFormatClassID);
        archive->OpenArchiveFile(arguments[1]);
        archive->ExtractAllToFolder(arguments[2]);
        std::printf("binding: %.3f s\n", static_cast<double>(timer.nsecsElapsed()) / 1e9);
    } catch (const platform::Error& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
