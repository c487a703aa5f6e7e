// Renders the main window in each state of a job, and the About window, to
// PNG files named for the state: NAME.png, or NAME@2x.png when the screen's
// scale is 2 (QT_SCALE_FACTOR=2).
//   stickwright_screenshots OUTPUT_FOLDER
//
// The window runs real jobs on a made-up system (tests/drive/FixtureTree.h):
// two USB sticks, a stand-in partitioning command that answers as the real
// one does and mounts the job's stick at a temporary folder, and real UDF
// images. The pictures are taken at moments of the job: its boxes while they
// are open, its progress while its thread waits for the picture. Exits with
// 1 naming the first state that could not be reached.
#include "app/uMainForm.h"
#include "copy/CopyProgress.h"
#include "copy/SevenZip.h"
#include "job/ProcessJob.h"
#include "platform/Application.h"
#include "platform/JobMounts.h"
#include "platform/Volumes.h"
#include "tests/MainFormControls.h"
#include "tests/TestSupport.h"
#include "tests/drive/FixtureTree.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

namespace {

// The job's images: a boot image of some tens of MB, and one whose names
// FAT32 cannot tell apart, which the check refuses.
const QString BootImage = QStringLiteral("MRVN_PE_x64.iso");
const QString ClashingImage = QStringLiteral("Tools.iso");
// The job's stick, drive D:.
const QString StickDisk = QStringLiteral("sdd");
const QString StickVolume = QStringLiteral("sdd1");

// One report of the running job, as its thread sees it.
struct TMoment {
    TJobPhase Phase;
    qint64 Done;
    qint64 Total;
    qint64 ElapsedMs;
};

// A report the job's thread stops at: Then runs on the window's thread
// while the job waits.
struct THold {
    std::function<bool(const TMoment&)> When;
    std::function<void()> Then;
};

class TScene {
public:
    explicit TScene(QDir output)
        : output_(std::move(output))
    {
    }

    // The sticks, the images and the window; false when one cannot be made.
    bool Make()
    {
        try {
            // A tree like a setup image's: the files read by the firmware and
            // the boot manager, and the large ones a copy spends its time on.
            const QString boot = work_.filePath(QStringLiteral("boot"));
            WriteFile(boot + QStringLiteral("/bootmgr"), QByteArray(400 << 10, 'm'));
            WriteFile(boot + QStringLiteral("/boot/bcd"), QByteArray(16 << 10, 'b'));
            WriteFile(boot + QStringLiteral("/boot/boot.sdi"), QByteArray(3 << 20, 's'));
            WriteFile(boot + QStringLiteral("/efi/boot/bootx64.efi"), QByteArray(1536 << 10, 'e'));
            for (int part = 1; part <= 6; ++part)
                WriteFile(boot + QStringLiteral("/sources/setup%1.cab").arg(part), QByteArray(4 << 20, 'c'));
            const QString clashing = work_.filePath(QStringLiteral("clashing"));
            for (const char* name : {"Readme.TXT", "README.txt", "readme.txt"})
                WriteFile(clashing + u'/' + QLatin1String(name), "read me\n");
            if (!fixture::Run(
                    QStringLiteral("genisoimage"), {"-quiet", "-udf", "-o", work_.filePath(BootImage), boot})
                || !fixture::Run(QStringLiteral("genisoimage"),
                    {"-quiet", "-udf", "-o", work_.filePath(ClashingImage), clashing}))
                return false;

            if (!AddStick(QStringLiteral("sdb"), 7, QStringLiteral("KINGSTON"), 15240576,
                    {.vendorId = QStringLiteral("0951"),
                        .productId = QStringLiteral("1666"),
                        .manufacturer = QStringLiteral("Kingston"),
                        .product = QStringLiteral("DataTraveler 3.0")})
                || !AddStick(StickDisk, 9, QStringLiteral("BACKUP"), 30523392, {}))
                return false;
            // The stand-in partitioning command: a format gives the job's
            // stick a new FAT32 volume with the label asked for, and mounts
            // it at its folder (the real command mounts it at its letter's);
            // the drive letter's removal unmounts it. The mount table before
            // and after is made here.
            const QString mountInfo = tree_.roots().mountInfo;
            const QString unmounted = work_.filePath(QStringLiteral("unmounted"));
            const QString mounted = work_.filePath(QStringLiteral("mounted"));
            QDir().mkpath(Stick());
            WriteFile(unmounted, ReadFile(mountInfo));
            tree_.Mount(StickVolume, Stick());
            WriteFile(mounted, ReadFile(mountInfo));
            tree_.Unmount(StickVolume);
            WriteFile(command_,
                QStringLiteral(R"sh(#!/bin/sh
if grep -q REMOVE "$2"; then
    cp '%1' '%3'
    echo 'DiskPart successfully removed the drive letter.'
else
    mkfs.fat -F 32 -n "$(sed -n 's/.*LABEL="\(.*\)".*/\1/p' "$2")" '%4' >/dev/null
    cp '%2' '%3'
    echo 'Disk 9 is now the selected disk.'
    echo 'DiskPart successfully assigned the drive letter.'
fi
)sh")
                    .arg(unmounted, mounted, mountInfo, tree_.NodePath(StickVolume))
                    .toUtf8());
        } catch (const platform::Error& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return false;
        }
        QFile::setPermissions(command_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        volumes_ = std::make_unique<platform::Volumes>(tree_.roots());
        mounts_ = std::make_unique<platform::JobMounts>(tree_.roots());
        form_ = std::make_unique<TMainForm>(TMainFormServices {.Volumes = volumes_.get(),
            .Mounts = mounts_.get(),
            .ProgramFolder = work_.path(),
            .PartitionCommand = command_,
            .Privileges = {true, {}}});
        QObject::connect(
            form_.get(), &TMainForm::JobStarting, form_.get(), [this](TProcessJob& job) { Watch(job); });
        return true;
    }

    // The states, in the order a user meets them (States below); each
    // brings the window there from the one before and saves its picture as
    // Name.
    bool Idle(const QString& Name)
    {
        form_->show();
        Controls(*form_).ComboBoxUSBDevice->setCurrentIndex(1);
        Controls(*form_).EditISOFile->setText(work_.filePath(BootImage));
        QCoreApplication::processEvents();
        return Save(Name, *form_);
    }
    // The box before the format, answered Yes: the job formats and copies.
    bool Confirmation(const QString& Name)
    {
        return AnswerBox(QStringLiteral("Are you sure?"), Name, QMessageBox::Yes);
    }
    bool Copying(const QString& Name) { return HoldJobAt(TJobPhase::Copying, Name); }
    bool Verifying(const QString& Name) { return HoldJobAt(TJobPhase::Verifying, Name); }
    bool Success(const QString& Name)
    {
        return WaitFor([this] { return IsIdle(*form_); }) && StatusIcon() == u"Done" && Save(Name, *form_);
    }
    bool Refusal(const QString& Name)
    {
        Controls(*form_).EditISOFile->setText(work_.filePath(ClashingImage));
        return AnswerBox(QStringLiteral("Cannot Process"), Name, QMessageBox::Ok)
            && WaitFor([this] { return IsIdle(*form_); });
    }
    // A copy only onto the stick, mounted as the desktop mounts it, pulled
    // during the copy: it goes from the system's lists, and a file takes its
    // folder's place, so that nothing more can be written there.
    bool Pulled(const QString& Name)
    {
        tree_.Mount(StickVolume, Stick());
        Controls(*form_).CheckBoxFormatSelectedUSBDevice->click();
        Controls(*form_).EditISOFile->setText(work_.filePath(BootImage));
        bool pulled = false;
        Hold({[](const TMoment& moment) {
                  return moment.Phase == TJobPhase::Copying && moment.ElapsedMs >= 1000;
              },
            [&] {
                tree_.RemoveDisk(StickDisk);
                pulled = QDir(Stick()).removeRecursively() && QFile(Stick()).open(QIODevice::WriteOnly);
            }});
        Controls(*form_).ButtonProcess->click();
        const bool ended = WaitFor([this] { return IsIdle(*form_); });
        Hold({});
        return ended && pulled && StatusIcon() == u"Failed" && Save(Name, *form_);
    }
    bool About(const QString& Name)
    {
        bool shown = false;
        OnModal([&](QWidget& window) {
            if (window.windowTitle() != u"About")
                return false;
            shown = Save(Name, window);
            window.close();
            return true;
        });
        Controls(*form_).About1->trigger();
        return shown;
    }

private:
    QString Stick() const { return work_.filePath(QStringLiteral("stick")); }
    static bool IsIdle(const TMainForm& form) { return Controls(form).ButtonProcess->text() == u"Process"; }
    // The accessible name of the glyph before the status text; empty when none shows.
    QString StatusIcon() const
    {
        const auto* icon = form_->findChild<QLabel*>(QStringLiteral("StatusBarIcon"));
        return icon && icon->isVisibleTo(form_.get()) ? icon->accessibleName() : QString();
    }

    // A USB stick of `sectors` with one FAT32 partition labelled `label`.
    bool AddStick(const QString& disk, quint64 sequence, const QString& label, quint64 sectors,
        const fixture::UsbDevice& usb)
    {
        tree_.AddDisk(disk, fixture::Bus::Usb, sequence, sectors, usb);
        const QString partition = tree_.AddPartition(disk, 1, sectors - 2048);
        return tree_.MakeNode(partition, qint64(sectors - 2048) * 512)
            && tree_.Format(partition, {"mkfs.fat", "-F", "32", "-n", label});
    }

    bool Save(const QString& name, QWidget& window)
    {
        const QPixmap picture = window.grab();
        const qreal scale = picture.devicePixelRatio();
        const QString file
            = name + (scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale)) + QStringLiteral(".png");
        if (picture.save(output_.filePath(file)))
            return true;
        std::fprintf(stderr, "cannot write %s\n", qPrintable(output_.filePath(file)));
        return false;
    }

    static bool WaitFor(const std::function<bool()>& reached)
    {
        const QDeadlineTimer deadline(60000);
        while (!reached()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
        return true;
    }

    // Calls Take with each window shown modally (a message box, the About
    // window), from the event loop the window runs it in, until it returns true.
    void OnModal(std::function<bool(QWidget&)> take)
    {
        auto* poll = new QTimer(form_.get());
        QObject::connect(poll, &QTimer::timeout, poll, [poll, take = std::move(take)] {
            if (QWidget* window = QApplication::activeModalWidget(); window && take(*window))
                poll->deleteLater();
        });
        poll->start(50);
    }

    // Presses Process, saves the box with Caption the job shows as Name and
    // answers it with Button.
    bool AnswerBox(const QString& caption, const QString& name, QMessageBox::StandardButton button)
    {
        bool answered = false;
        bool saved = false;
        OnModal([&](QWidget& window) {
            auto* box = qobject_cast<QMessageBox*>(&window);
            if (!box || box->windowTitle() != caption)
                return false;
            saved = Save(name, *box);
            box->button(button)->click();
            answered = true;
            return true;
        });
        Controls(*form_).ButtonProcess->click();
        return WaitFor([&] { return answered; }) && saved;
    }

    // Saves the window as Name once the job is half-way through Phase, a
    // second and a half into it at least, so that its speed shows.
    bool HoldJobAt(TJobPhase phase, const QString& name)
    {
        bool saved = false;
        Hold({[phase](const TMoment& moment) {
                  return moment.Phase == phase && moment.ElapsedMs >= 1500 && moment.Done * 2 >= moment.Total
                      && moment.Done < moment.Total;
              },
            [&] { saved = Save(name, *form_); }});
        const bool reached = WaitFor([&] { return saved || IsIdle(*form_); });
        Hold({});
        return reached && saved;
    }

    void Hold(THold hold)
    {
        const std::lock_guard lock(holdLock_);
        hold_ = std::move(hold);
    }

    // Connected to the job before it starts: its reports reach these
    // receivers on its own threads, before it goes on.
    void Watch(TProcessJob& job)
    {
        QObject::connect(
            &job, &TProcessJob::PhaseChanged, &job, [this](TJobPhase phase) { phase_ = phase; },
            Qt::DirectConnection);
        QObject::connect(
            &job, &TProcessJob::ProgressChanged, &job,
            [this](QChar, qint64 done, qint64 total, qint64 elapsedMs) {
                Reported({phase_, done, total, elapsedMs});
            },
            Qt::DirectConnection);
    }

    // On the job's thread.
    void Reported(const TMoment& moment)
    {
        // The host writes the image in a few milliseconds, and the job
        // reports at most every ProgressTextInterval, at the library's next
        // report after it: at the next file. Held a little longer at each
        // report, the copy moves on a file at a time, a few MB a second, as
        // onto a stick.
        if (moment.Done < moment.Total)
            QThread::msleep(ProgressTextInterval + 1);
        std::function<void()> then;
        {
            const std::lock_guard lock(holdLock_);
            if (hold_.When && hold_.When(moment))
                then = std::exchange(hold_, {}).Then;
        }
        // Queued behind the window's own copies of this report, so the
        // picture shows them.
        if (then)
            QMetaObject::invokeMethod(form_.get(), then, Qt::BlockingQueuedConnection);
    }

    const QDir output_;
    QTemporaryDir work_;
    const QString command_ = work_.filePath(QStringLiteral("diskpart"));
    fixture::FixtureTree tree_;
    SevenZipLibrary library_;
    std::unique_ptr<platform::Volumes> volumes_;
    std::unique_ptr<platform::JobMounts> mounts_;
    // Read by the job's threads, which the window's end stops.
    std::atomic<TJobPhase> phase_ {TJobPhase::Checking};
    std::mutex holdLock_;
    THold hold_;
    std::unique_ptr<TMainForm> form_;
};

struct TState {
    const char* Name; // of its picture
    bool (TScene::*Reach)(const QString& Name);
};

const TState States[] = {
    {"main-idle", &TScene::Idle},
    {"main-confirmation", &TScene::Confirmation},
    {"main-copying", &TScene::Copying},
    {"main-verifying", &TScene::Verifying},
    {"main-success", &TScene::Success},
    {"main-refusal", &TScene::Refusal},
    {"main-pulled", &TScene::Pulled},
    {"about-window", &TScene::About},
};

} // namespace

int main(int argc, char** argv)
{
    platform::Application application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    TScene scene(QDir(QString::fromLocal8Bit(argv[1])));
    if (!scene.Make()) {
        std::fprintf(stderr, "screenshots: the made-up system cannot be set up\n");
        return 1;
    }
    for (const TState& state : States)
        if (!(scene.*state.Reach)(QString::fromLatin1(state.Name))) {
            std::fprintf(stderr, "screenshots: state not reached: %s\n", state.Name);
            return 1;
        }
    return 0;
}
