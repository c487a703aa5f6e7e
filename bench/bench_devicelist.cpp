// Times FillDeviceList over 24 USB volumes (letters C to Z) of a made-up
// system: every volume is probed through sysfs, its device node (a FAT32
// image) and the mount table, as on a real refresh. Prints the median time of
// one refresh in milliseconds.
#include "app/uMainForm.h"
#include "platform/Volumes.h"
#include "tests/MainFormControls.h"
#include "tests/drive/FixtureTree.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    fixture::FixtureTree tree;
    constexpr int volumeCount = 24;
    for (int i = 0; i < volumeCount; ++i) {
        const QString disk = QStringLiteral("sd") + QChar(u'b' + i);
        // Every other stick is mounted (where the desktop would), so that its
        // free space is read too.
        QString mountPoint;
        if (i % 2 == 0) {
            mountPoint = tree.path() + QStringLiteral("/media/") + disk;
            QDir().mkpath(mountPoint);
        }
        if (tree.AddUsbStick(disk, 100 + i, QStringLiteral("STICK%1").arg(i), mountPoint).isEmpty()) {
            std::fprintf(stderr, "cannot make the volume of %s\n", qPrintable(disk));
            return 1;
        }
    }
    platform::Volumes volumes(tree.roots());
    // An empty program folder: the start-up search finds no image.
    TMainForm form(TMainFormServices {
        .Volumes = &volumes, .ProgramFolder = tree.path() + QStringLiteral("/dev"), .PartitionCommand = {}});
    // Every volume, and the entry of them all.
    if (Controls(form).ComboBoxUSBDevice->count() != volumeCount + 1) {
        std::fprintf(stderr, "%d entries listed, %d volumes expected\n",
            Controls(form).ComboBoxUSBDevice->count(), volumeCount);
        return 1;
    }

    constexpr int warmUp = 3;
    constexpr int refreshes = 50;
    std::vector<double> times;
    for (int i = 0; i < warmUp + refreshes; ++i) {
        QElapsedTimer timer;
        timer.start();
        form.FillDeviceList(u'M');
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (i >= warmUp)
            times.push_back(ms);
    }
    std::nth_element(times.begin(), times.begin() + refreshes / 2, times.end());
    std::printf(
        "%.3f ms median of %d refreshes over %d volumes\n", times[refreshes / 2], refreshes, volumeCount);
    return 0;
}
