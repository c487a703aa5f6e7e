// The stalls of the main window's event loop during whole jobs, in the test
// guest (run by bench/stall.sh as the desktop's user, not root): the real
// window over the real system, a heartbeat timer on the window's thread
// every 5 ms, and two jobs driven through the window's controls as a user
// drives them:
//
//  1. format and copy of IMAGE onto the stick SERIAL, the volume mounted by
//     the desktop as a plugged-in stick is; the confirmation answered Yes;
//     the authorisation dialog open for 10 s (PKEXEC: a pkexec that waits
//     that long before it runs the system's, the first time in the job);
//  2. copy only of IMAGE onto the stick's volume, unmounted first through
//     UDisks, so that the job mounts it.
//
// For each job, from the press of Process to 1 s after the window is idle
// again: the longest gap between two ticks, the 99th percentile of the gaps,
// the gaps over 50 ms, and per phase (the status bar's text: before the first
// text, "Formatting drive X:...", "Drive X: successfully formatted.",
// "Copying ...", "Verifying ...", the outcome) the longest stretch without a
// tick while that text showed; the longest ones and the sum of the gaps over
// 50 ms with the time the thread ran and waited for the CPU in them. One
// line per job and per phase, "job ..." and "phase ...", which stall.sh
// puts into tables.
//
//   bench_stall RUN SERIAL IMAGE PKEXEC     (VM_GUEST_LIB: tests/vm/guest-lib.sh)
#include "app/uMainForm.h"
#include "copy/SevenZip.h"
#include "platform/MessageBox.h"
#include "tests/MainFormControls.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <unistd.h>
#include <vector>

namespace {

constexpr int TickMs = 5;
constexpr double StallMs = 50;
constexpr int JobTimeoutMs = 600000;
// After the window is idle again: the refresh of the list the end of the
// job's mount sets off is still the job's.
constexpr int TailMs = 1000;

[[noreturn]] void Fail(const QString& reason)
{
    std::fprintf(stderr, "bench_stall: %s\n", qPrintable(reason));
    std::exit(1);
}

// Runs the window's event loop, which sleeps when it has nothing to do,
// until `done` holds (looked at every 20 ms).
void WaitFor(const std::function<bool()>& done, const QString& what, int timeoutMs = 30000)
{
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer check;
    check.setInterval(20);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    check.start();
    if (!done())
        loop.exec();
    if (!done())
        Fail(QStringLiteral("no %1 within %2 s").arg(what).arg(timeoutMs / 1000));
}

void Pause(int ms)
{
    QElapsedTimer clock;
    clock.start();
    WaitFor([&] { return clock.elapsed() >= ms; }, QStringLiteral("pause"), ms + 30000);
}

// Runs a program to its end while the window goes on handling events; its
// standard output.
QByteArray Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    WaitFor([&] { return process.state() == QProcess::NotRunning; }, program, 120000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        Fail(program + u' ' + arguments.join(u' ') + QStringLiteral(": ") + process.readAllStandardError()
            + process.errorString());
    return process.readAllStandardOutput();
}

// The partition of the stick, as the guest's udev knows it.
QString DeviceOf(const QString& serial)
{
    const QByteArray facts = Run(QStringLiteral("bash"),
        {QStringLiteral("-c"), QStringLiteral("source \"$0\"; vm_stick_facts \"$1\""),
            qEnvironmentVariable("VM_GUEST_LIB"), serial});
    for (const QByteArray& line : facts.split('\n'))
        if (line.startsWith("device="))
            return QString::fromUtf8(line.mid(7));
    Fail(QStringLiteral("no device of stick %1").arg(serial));
}

bool Mounted(const QString& device)
{
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    return mounts.open(QIODevice::ReadOnly) && mounts.readAll().contains((device + u' ').toUtf8());
}

// The job's phase that a status text tells.
QString PhaseOf(const QString& status)
{
    if (status.isEmpty())
        return QStringLiteral("before-text");
    if (status.startsWith(QStringLiteral("Formatting drive ")))
        return QStringLiteral("Formatting");
    if (status.endsWith(QStringLiteral(": successfully formatted.")))
        return QStringLiteral("formatted");
    if (status.startsWith(QStringLiteral("Copying ISO content to drive ")))
        return QStringLiteral("Copying");
    if (status.startsWith(QStringLiteral("Verifying drive ")))
        return QStringLiteral("Verifying");
    return QStringLiteral("outcome");
}

// A moment of the window's thread: the clock, and from the kernel's
// scheduler statistics its time on a CPU and its time runnable but waiting
// for one (both -1 without those statistics).
struct Moment {
    qint64 Ns = 0;
    qint64 CpuNs = -1;
    qint64 WaitNs = -1;
};

// A time without a tick: how long, and of it how long the window's thread
// ran and how long it waited for a CPU; the rest it was blocked (a wait in
// a system call: a child process, a D-Bus reply, a lock).
struct Stretch {
    double Ms = 0;
    double CpuMs = -1;
    double WaitMs = -1;

    Stretch() = default;
    Stretch(const Moment& from, const Moment& to)
        : Ms(double(to.Ns - from.Ns) / 1e6)
    {
        if (from.CpuNs >= 0 && to.CpuNs >= 0) {
            CpuMs = double(to.CpuNs - from.CpuNs) / 1e6;
            WaitMs = double(to.WaitNs - from.WaitNs) / 1e6;
        }
    }
    // "ms=... cpu_ms=... runqueue_ms=...", under `name`.
    QString Text(const char* name) const
    {
        QString text = QStringLiteral("%1_ms=%2").arg(QLatin1String(name)).arg(Ms, 0, 'f', 1);
        if (CpuMs >= 0)
            text += QStringLiteral(" %1_cpu_ms=%2 %1_runqueue_ms=%3")
                        .arg(QLatin1String(name))
                        .arg(CpuMs, 0, 'f', 1)
                        .arg(WaitMs, 0, 'f', 1);
        return text;
    }
};

// A timer on the window's thread that fires every TickMs; between Begin and
// End it keeps every gap between two ticks, and per phase the longest
// stretch without a tick while the phase's text showed (a gap in which the
// text changed is split at the change).
class Heartbeat : public QObject {
public:
    explicit Heartbeat(TMainForm& form)
        : FSchedStat(QStringLiteral("/proc/thread-self/schedstat"))
    {
        // Opened on the window's thread, the file stays that thread's.
        if (!FSchedStat.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            std::fprintf(
                stderr, "bench_stall: no scheduler statistics: %s\n", qPrintable(FSchedStat.errorString()));
        FClock.start();
        FTimer.setTimerType(Qt::PreciseTimer);
        FTimer.setInterval(TickMs);
        connect(&FTimer, &QTimer::timeout, this, [this] {
            const Moment now = Now();
            if (FMeasuring) {
                FGaps.emplace_back(FLastTick, now);
                Close(now);
            }
            FLastTick = now;
        });
        connect(&form, &TMainForm::StatusTextChanged, this, [this](const QString& text) {
            if (!FMeasuring)
                return;
            Close(Now());
            FPhase = PhaseOf(text);
            if (std::find(FPhaseOrder.begin(), FPhaseOrder.end(), FPhase) == FPhaseOrder.end())
                FPhaseOrder.push_back(FPhase);
        });
        FTimer.start();
    }

    // The job is about to start: nothing shows yet.
    void Begin()
    {
        FGaps.clear();
        FLongestInPhase.clear();
        FPhase = PhaseOf({});
        FPhaseOrder = {FPhase};
        FLastTick = FStretchStart = Now();
        FMeasuring = true;
    }
    void End()
    {
        Close(Now());
        FMeasuring = false;
    }

    const std::vector<Stretch>& Gaps() const { return FGaps; }
    const std::vector<QString>& Phases() const { return FPhaseOrder; }
    const Stretch& LongestIn(const QString& phase) const { return FLongestInPhase.at(phase); }

private:
    Moment Now()
    {
        Moment now {FClock.nsecsElapsed()};
        // "<ns on a CPU> <ns waiting for one> <time slices>"
        char text[96];
        qint64 size;
        if (FSchedStat.isOpen() && FSchedStat.seek(0)
            && (size = FSchedStat.read(text, sizeof text - 1)) > 0) {
            text[size] = 0;
            long long cpu, wait;
            if (std::sscanf(text, "%lld %lld", &cpu, &wait) == 2) {
                now.CpuNs = cpu;
                now.WaitNs = wait;
            }
        }
        return now;
    }
    // The stretch since the last tick or change of text ends now.
    void Close(const Moment& now)
    {
        const Stretch stretch(FStretchStart, now);
        Stretch& longest = FLongestInPhase[FPhase];
        if (stretch.Ms > longest.Ms)
            longest = stretch;
        FStretchStart = now;
    }

    QFile FSchedStat;
    QTimer FTimer;
    QElapsedTimer FClock;
    bool FMeasuring = false;
    Moment FLastTick;
    Moment FStretchStart;
    QString FPhase;
    std::vector<QString> FPhaseOrder;
    std::vector<Stretch> FGaps;
    std::map<QString, Stretch> FLongestInPhase;
};

int IndexOf(const TMainForm& form, const QString& serial)
{
    for (int i = 0; i < Controls(form).ComboBoxUSBDevice->count(); ++i)
        if (const PDriveInfo info = form.DriveInfoAt(i); info && info->SerialNumber == serial)
            return i;
    return -1;
}

void Tick(QCheckBox* box, bool ticked)
{
    if (box->isChecked() != ticked)
        QTest::mouseClick(box, Qt::LeftButton);
    if (box->isChecked() != ticked)
        Fail(box->objectName() + QStringLiteral(" does not take the click"));
}

void Type(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    if (edit->text() != text)
        Fail(
            edit->objectName() + QStringLiteral(" reads \"%1\" after typing \"%2\"").arg(edit->text(), text));
}

struct Job {
    QString Name;
    bool Format = false;
};

// Drives one job through the window's controls, measured, and prints its
// figures. Fails unless it ends with the success text.
void RunJob(TMainForm& form, Heartbeat& beat, int run, const Job& job, const QString& serial,
    const QString& image, QList<platform::MessageBoxRequest>& boxes)
{
    const int index = IndexOf(form, serial);
    if (index < 0)
        Fail(QStringLiteral("stick %1 is not listed").arg(serial));
    Controls(form).ComboBoxUSBDevice->setCurrentIndex(index);
    const QChar letter = form.DriveInfoAt(index)->DriveLetter;
    Tick(Controls(form).CheckBoxFormatSelectedUSBDevice, job.Format);
    Tick(Controls(form).CheckBoxCopyISOContentToUSBDevice, true);
    Type(Controls(form).EditISOFile, image);
    if (job.Format)
        Type(Controls(form).EditNewDriveLabel, QStringLiteral("STALL"));
    if (!Controls(form).ButtonProcess->isEnabled())
        Fail(QStringLiteral("Process is disabled"));
    boxes.clear();

    QElapsedTimer clock;
    clock.start();
    beat.Begin();
    QTest::mouseClick(Controls(form).ButtonProcess, Qt::LeftButton);
    WaitFor([&] { return Controls(form).ButtonProcess->text() == QStringLiteral("Process"); },
        QStringLiteral("end of job"), JobTimeoutMs);
    const double seconds = double(clock.elapsed()) / 1000;
    Pause(TailMs);
    beat.End();

    // Followed by what the user may do with the drive now.
    const QString success
        = QStringLiteral("ISO content successfully copied to drive %1: Verified;").arg(letter);
    if (!form.StatusText().startsWith(success))
        Fail(job.Name + QStringLiteral(" ended with \"%1\"").arg(form.StatusText()));
    const int questions = job.Format ? 1 : 0;
    if (boxes.size() != questions
        || std::any_of(boxes.begin(), boxes.end(), [](const platform::MessageBoxRequest& box) {
               return box.Caption != QStringLiteral("Are you sure?");
           }))
        Fail(job.Name
            + QStringLiteral(": %1 boxes, the first \"%2\"")
                  .arg(boxes.size())
                  .arg(boxes.isEmpty() ? QString() : boxes.first().Text));

    std::vector<Stretch> gaps = beat.Gaps();
    std::sort(gaps.begin(), gaps.end(), [](const Stretch& a, const Stretch& b) { return a.Ms < b.Ms; });
    const double p99 = gaps[std::max<size_t>(1, (gaps.size() * 99 + 99) / 100) - 1].Ms;
    // The gaps over StallMs, summed.
    Stretch stalled {};
    stalled.CpuMs = stalled.WaitMs = 0;
    int stalls = 0;
    for (const Stretch& gap : gaps)
        if (gap.Ms > StallMs) {
            ++stalls;
            stalled.Ms += gap.Ms;
            stalled.CpuMs += gap.CpuMs;
            stalled.WaitMs += gap.WaitMs;
        }
    if (gaps.back().CpuMs < 0)
        stalled.CpuMs = stalled.WaitMs = -1;
    std::printf("job run=%d job=%s seconds=%.1f ticks=%zu p99_ms=%.1f stalls=%d %s %s\n", run,
        qPrintable(job.Name), seconds, gaps.size(), p99, stalls, qPrintable(gaps.back().Text("longest")),
        qPrintable(stalled.Text("stalled")));
    for (const QString& phase : beat.Phases())
        std::printf("phase run=%d job=%s phase=%s %s\n", run, qPrintable(job.Name), qPrintable(phase),
            qPrintable(beat.LongestIn(phase).Text("longest")));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 5)
        Fail(QStringLiteral("usage: bench_stall RUN SERIAL IMAGE PKEXEC"));
    const int run = arguments[1].toInt();
    const QString serial = arguments[2], image = arguments[3];
    if (geteuid() == 0)
        Fail(QStringLiteral("runs as a user without administrator rights"));

    // The pkexec of the bench shows its dialog for the job that finds this
    // file, and takes it away.
    const QTemporaryDir folder;
    const QString dialog = folder.filePath(QStringLiteral("dialog"));
    qputenv("STALL_DIALOG", QFile::encodeName(dialog));

    const SevenZipLibrary library;
    QList<platform::MessageBoxRequest> boxes;
    const platform::ScopedMessageBoxHandler answers([&](const platform::MessageBoxRequest& box) {
        boxes << box;
        return box.Buttons == platform::MessageButtons::YesNo ? platform::MessageResult::Yes
                                                              : platform::MessageResult::Ok;
    });
    TMainFormServices services;
    services.Privileges.pkexec = arguments[4];
    TMainForm form(std::move(services));
    form.show();
    // Under TCG a Wayland client takes its time to its first frame.
    if (!QTest::qWaitForWindowExposed(&form, 90000))
        Fail(QStringLiteral("the window was not shown"));
    Heartbeat beat(form);
    WaitFor([&] { return IndexOf(form, serial) >= 0; }, QStringLiteral("entry of %1").arg(serial), 60000);
    QString device = DeviceOf(serial);

    // As a desktop has a stick it was given: mounted.
    if (!Mounted(device))
        Run(QStringLiteral("udisksctl"),
            {QStringLiteral("mount"), QStringLiteral("--no-user-interaction"), QStringLiteral("-b"), device});
    Pause(2000);
    QFile mark(dialog);
    if (!mark.open(QIODevice::WriteOnly))
        Fail(dialog + QStringLiteral(": ") + mark.errorString());
    mark.close();
    RunJob(form, beat, run, {QStringLiteral("format-and-copy"), true}, serial, image, boxes);
    if (QFile::exists(dialog))
        Fail(QStringLiteral("the format did not go through the bench's pkexec"));

    // The format made the partition anew.
    Pause(2000);
    device = DeviceOf(serial);
    if (Mounted(device))
        Run(QStringLiteral("udisksctl"),
            {QStringLiteral("unmount"), QStringLiteral("--no-user-interaction"), QStringLiteral("-b"),
                device});
    Pause(2000);
    if (Mounted(device))
        Fail(device + QStringLiteral(" is mounted again"));
    RunJob(form, beat, run, {QStringLiteral("copy-only"), false}, serial, image, boxes);
    return 0;
}
