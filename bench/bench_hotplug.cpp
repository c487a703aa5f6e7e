// The device list's update after hot-plug events, in the test guest (run by
// bench/hotplug.sh as a user, with udevd): the window stands idle while the
// spare stick SERIAL is plugged in and pulled ROUNDS times; for each event,
// the time from the kernel's uevent and from udev's (sent once udev has
// handled the device) to the entry shown or gone, as the window's thread
// first sees it.
//
//   bench_hotplug SERIAL ROUNDS     (VM_GUEST_LIB: tests/vm/guest-lib.sh)
#include "app/uMainForm.h"
#include "copy/SevenZip.h"
#include "tests/MainFormControls.h"
#include "tests/vm/guest/DeviceEvents.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cstdio>

namespace {

[[noreturn]] void Fail(const QString& reason)
{
    std::fprintf(stderr, "bench_hotplug: %s\n", qPrintable(reason));
    std::exit(1);
}

// Waits, handling the window's events, until `done` holds.
void WaitFor(const std::function<bool()>& done, const QString& what)
{
    const QDeadlineTimer deadline(30000);
    while (!done()) {
        if (deadline.hasExpired())
            Fail(QStringLiteral("no %1 within 30 s").arg(what));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// A function of guest-lib.sh, run while the window goes on handling events;
// its output.
QByteArray GuestLib(const QStringList& arguments)
{
    QProcess shell;
    shell.start(QStringLiteral("bash"),
        QStringList {QStringLiteral("-c"), QStringLiteral("source \"$0\"; \"$@\""),
            qEnvironmentVariable("VM_GUEST_LIB")}
            + arguments);
    WaitFor([&] { return shell.state() == QProcess::NotRunning; }, arguments.join(u' '));
    if (shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0)
        Fail(arguments.join(u' ') + QStringLiteral(": ") + shell.readAllStandardError());
    return shell.readAllStandardOutput();
}

bool Listed(const TMainForm& form, const QString& serial)
{
    for (int i = 0; i < Controls(form).ComboBoxUSBDevice->count(); ++i)
        if (const PDriveInfo info = form.DriveInfoAt(i); info && info->SerialNumber == serial)
            return true;
    return false;
}

QString Summary(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return QStringLiteral("%1 | %2 | %3")
        .arg(values[values.size() / 2])
        .arg(values.first())
        .arg(values.last());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc != 3)
        Fail(QStringLiteral("usage: bench_hotplug SERIAL ROUNDS"));
    const QString serial = QString::fromLocal8Bit(argv[1]);
    const int rounds = std::max(1, QByteArray(argv[2]).toInt());

    const SevenZipLibrary library;
    TMainForm form;
    form.show();
    const DeviceEvents events;
    if (!events.Listening())
        Fail(QStringLiteral("cannot listen to the kernel's and udev's events"));

    // The stick's volume, known once it has been plugged in.
    QString volume;
    // Runs `request` of guest-lib.sh and adds the times from the kernel's and
    // udev's `action` event of the volume to the entry being `listed` or not.
    const auto measure = [&](const char* request, const char* action, bool listed, QList<qint64>& fromKernel,
                             QList<qint64>& fromUdev) {
        const qint64 since = NowMs();
        const FirstSeen seen([&] { return Listed(form, serial) == listed; });
        GuestLib({QString::fromLatin1(request), serial});
        WaitFor([&] { return seen.Ms() >= 0; }, QString::fromLatin1(action));
        if (volume.isEmpty())
            for (const QByteArray& line : GuestLib({QStringLiteral("vm_stick_facts"), serial}).split('\n'))
                if (line.startsWith("device="))
                    volume = QFileInfo(QString::fromUtf8(line.mid(7))).fileName();
        const qint64 kernel = events.Time("kernel", action, volume, since);
        const qint64 udev = events.Time("udev", action, volume, since);
        if (kernel < 0 || udev < 0)
            Fail(QStringLiteral("no %1 events of %2").arg(QLatin1String(action), volume));
        fromKernel << seen.Ms() - kernel;
        fromUdev << seen.Ms() - udev;
    };

    QList<qint64> shownKernel, shownUdev, goneKernel, goneUdev;
    for (int round = 0; round < rounds; ++round) {
        measure("vm_plug", "add", true, shownKernel, shownUdev);
        measure("vm_unplug", "remove", false, goneKernel, goneUdev);
        std::printf(
            "round %d: shown %lld ms after the kernel's add (%lld after udev's), gone %lld ms after the "
            "kernel's remove (%lld after udev's)\n",
            round + 1, shownKernel.last(), shownUdev.last(), goneKernel.last(), goneUdev.last());
        std::fflush(stdout);
    }
    std::printf("\n| event | from | median ms | min ms | max ms |\n|---|---|---|---|---|\n");
    std::printf("| plugged, entry shown | kernel's uevent | %s |\n", qPrintable(Summary(shownKernel)));
    std::printf("| plugged, entry shown | udev's uevent | %s |\n", qPrintable(Summary(shownUdev)));
    std::printf("| pulled, entry gone | kernel's uevent | %s |\n", qPrintable(Summary(goneKernel)));
    std::printf("| pulled, entry gone | udev's uevent | %s |\n", qPrintable(Summary(goneUdev)));
    return 0;
}
