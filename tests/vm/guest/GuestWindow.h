#pragma once

#include "app/uMainForm.h"
#include "copy/SevenZip.h"
#include "job/ProcessJob.h"
#include "platform/MessageBox.h"
#include "platform/Volumes.h"
#include "tests/MainFormControls.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>

// Driving the real main window in the test guest, over the real system. What
// a suite expects of a stick comes from sysfs and blkid (or, for a user
// without rights, udev) through guest-lib.sh (VM_GUEST_LIB), never from the
// code under test.

constexpr int JobTimeoutMs = 240000;

struct StickFacts {
    quint64 DiskSeq = 0;
    QString Device;
    qint64 Bytes = 0;
    QString Label;
    QString Disk;
    qint64 DiskBytes = 0;
    QString Vendor;
    QString Model;
    bool Removable = false;
};

inline QString Gigabytes(qint64 bytes)
{
    return QString::asprintf("%.2f", double(bytes) / double(1 << 30));
}

// The entry text the list must show for a stick under a letter.
inline QString ExpectedEntry(const StickFacts& facts, QChar letter)
{
    return QStringLiteral("(%1) (%2:) [Disk %3] [%4 GB]%5")
        .arg(facts.Label.isEmpty() ? QStringLiteral("NO_LABEL") : facts.Label)
        .arg(letter)
        .arg(facts.DiskSeq)
        .arg(Gigabytes(facts.Bytes), facts.Removable ? QString() : QStringLiteral(" [USB disk]"));
}

// Every change of the status text and of the Process button, in order, with
// the time it was first seen. Sampled before each event the UI thread
// delivers, so a text is caught even when the next one follows in the very
// next queued call from the worker.
class WindowRecorder : public QObject {
public:
    struct Sample {
        qint64 Ms;
        QString Status;
        QString Caption;
        bool Enabled;
    };

    explicit WindowRecorder(TMainForm& form)
        : FForm(form)
    {
        FClock.start();
        Take();
        qApp->installEventFilter(this);
    }
    ~WindowRecorder() override { qApp->removeEventFilter(this); }

    void Take()
    {
        Sample now {FClock.elapsed(), FForm.StatusText(), Controls(FForm).ButtonProcess->text(),
            Controls(FForm).ButtonProcess->isEnabled()};
        if (Samples.isEmpty() || Samples.last().Status != now.Status || Samples.last().Caption != now.Caption
            || Samples.last().Enabled != now.Enabled)
            Samples.append(now);
    }
    qsizetype Mark()
    {
        Take();
        return Samples.size();
    }
    // The non-empty status texts shown since a mark, each change once.
    QStringList StatusTexts(qsizetype mark) const
    {
        QStringList texts;
        QString previous = mark > 0 ? Samples[mark - 1].Status : QString();
        for (qsizetype i = mark; i < Samples.size(); ++i) {
            if (Samples[i].Status != previous && !Samples[i].Status.isEmpty())
                texts << Samples[i].Status;
            previous = Samples[i].Status;
        }
        return texts;
    }
    // The first sample since a mark whose status is `text`, or -1.
    qsizetype Find(qsizetype mark, const QString& text) const
    {
        for (qsizetype i = mark; i < Samples.size(); ++i)
            if (Samples[i].Status == text)
                return i;
        return -1;
    }

    QList<Sample> Samples;

protected:
    bool eventFilter(QObject*, QEvent*) override
    {
        Take();
        return false;
    }

private:
    TMainForm& FForm;
    QElapsedTimer FClock;
};

inline QString Progress(QChar letter)
{
    return QStringLiteral("^Copying ISO content to drive %1: \\((\\d+\\.\\d\\d)%\\)\\.\\.\\.$").arg(letter);
}

// The success text of a copy: verified, and the drive given back, mounted
// nowhere, or left mounted where another (the desktop) mounted it.
inline QString CopiedText(QChar letter, bool stillMounted = false)
{
    return QStringLiteral("ISO content successfully copied to drive %1: ").arg(letter)
        + (stillMounted ? QStringLiteral("Verified; eject the drive before removing it.")
                        : QStringLiteral("Verified; the drive can be removed."));
}

inline QString VerifyProgress(QChar letter)
{
    return QStringLiteral("^Verifying drive %1: \\((\\d+\\.\\d\\d)%\\)\\.\\.\\.$").arg(letter);
}

// Whether the partition is mounted anywhere, as the kernel tells.
inline bool Mounted(const QString& device)
{
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    return mounts.open(QIODevice::ReadOnly) && mounts.readAll().contains((device + u' ').toUtf8());
}

// The window under test, the boxes it showed, and the helpers that drive it
// through its controls. A suite derives from it.
class GuestWindowTest : public QObject {
protected:
    // Loaded before the window, as the program does, for the whole run.
    std::optional<SevenZipLibrary> ArchiveLibrary;
    std::unique_ptr<platform::ScopedMessageBoxHandler> FBoxes;
    QList<platform::MessageBoxRequest> Boxes;
    std::unique_ptr<TMainForm> Form;
    std::unique_ptr<WindowRecorder> Recorder;
    QHash<QString, QChar> LetterOf; // by USB serial, as first listed

    // The archive library, then the window as the program makes it, shown;
    // every message box is answered Yes or OK and kept in Boxes.
    void OpenWindow(TMainFormServices services, int exposeTimeoutMs = 5000)
    {
        ArchiveLibrary.emplace();
        FBoxes = std::make_unique<platform::ScopedMessageBoxHandler>(
            [this](const platform::MessageBoxRequest& box) {
                Boxes << box;
                return box.Buttons == platform::MessageButtons::YesNo ? platform::MessageResult::Yes
                                                                      : platform::MessageResult::Ok;
            });
        Form = std::make_unique<TMainForm>(std::move(services));
        Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form.get(), exposeTimeoutMs));
        Recorder = std::make_unique<WindowRecorder>(*Form);
    }

    // From now on, as each job's read-back begins, runs Hook on the job's
    // thread with the drive's root folder: the copy is on the device and
    // nothing has been read back yet.
    void BeforeEachReadBack(std::function<void(const QString& Root)> Hook)
    {
        QObject::connect(Form.get(), &TMainForm::JobStarting, Form.get(), [Hook](TProcessJob& job) {
            const QChar letter = job.Request().Drives.first().DriveLetter;
            QObject::connect(
                &job, &TProcessJob::PhaseChanged, &job,
                [Hook, letter](TJobPhase phase) {
                    if (phase == TJobPhase::Verifying)
                        if (const auto volume = platform::Volumes::System().Find(letter))
                            Hook(volume->mountPoint);
                },
                Qt::DirectConnection);
        });
    }

    void CloseWindow()
    {
        Recorder.reset();
        Form.reset();
        FBoxes.reset();
        ArchiveLibrary.reset();
    }

    // Pulls the stick at once, as a user would at the outcome text.
    void Pull(const QString& serial)
    {
        QByteArray output;
        GuestLib({QStringLiteral("vm_unplug"), serial}, output);
    }

    // Runs a function of guest-lib.sh in a child shell while the window keeps
    // handling its events.
    void GuestLib(const QStringList& arguments, QByteArray& output)
    {
        QProcess shell;
        shell.start(QStringLiteral("bash"),
            QStringList {QStringLiteral("-c"), QStringLiteral("source \"$0\"; \"$@\""),
                qEnvironmentVariable("VM_GUEST_LIB")}
                + arguments);
        QVERIFY2(shell.waitForStarted(), qPrintable(shell.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(shell.state() == QProcess::NotRunning, 60000);
        output = shell.readAllStandardOutput();
        QVERIFY2(shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0,
            qPrintable(arguments.join(u' ') + QStringLiteral(": ") + shell.readAllStandardError()));
    }

    // What vm_stick_facts says of the stick now.
    void Facts(const QString& serial, StickFacts& facts)
    {
        QByteArray output;
        GuestLib({QStringLiteral("vm_stick_facts"), serial}, output);
        if (QTest::currentTestFailed())
            return;
        ParseFacts(output, facts);
    }

    // vm_stick_facts' output, as it printed it.
    static void ParseFacts(const QByteArray& output, StickFacts& facts)
    {
        for (const QByteArray& line : output.split('\n')) {
            const qsizetype eq = line.indexOf('=');
            const QByteArray key = line.left(eq), value = line.mid(eq + 1);
            if (key == "diskseq")
                facts.DiskSeq = value.toULongLong();
            else if (key == "device")
                facts.Device = QString::fromUtf8(value);
            else if (key == "bytes")
                facts.Bytes = value.toLongLong();
            else if (key == "LABEL")
                facts.Label = QString::fromUtf8(value);
            else if (key == "disk")
                facts.Disk = QString::fromUtf8(value);
            else if (key == "disk_bytes")
                facts.DiskBytes = value.toLongLong();
            else if (key == "vendor")
                facts.Vendor = QString::fromUtf8(value);
            else if (key == "model")
                facts.Model = QString::fromUtf8(value);
            else if (key == "removable")
                facts.Removable = value == "1";
        }
        QVERIFY2(facts.DiskSeq > 0 && facts.Bytes > 0, output.constData());
    }

    // The drives listed: the entries with a record (the last entry stands
    // for every drive when there are several).
    int ListedDrives() const
    {
        int listed = 0;
        for (int i = 0; i < Controls(*Form).ComboBoxUSBDevice->count(); ++i)
            listed += Form->DriveInfoAt(i) != nullptr;
        return listed;
    }

    int IndexOf(const QString& serial) const
    {
        // An entry being added may not carry its record yet.
        for (int i = 0; i < Controls(*Form).ComboBoxUSBDevice->count(); ++i)
            if (const PDriveInfo info = Form->DriveInfoAt(i); info && info->SerialNumber == serial)
                return i;
        return -1;
    }

    // The entry of the stick shows what sysfs and blkid say of it now.
    void CheckEntry(const QString& serial, QChar letter)
    {
        StickFacts facts;
        Facts(serial, facts);
        if (QTest::currentTestFailed())
            return;
        const int index = IndexOf(serial);
        QVERIFY2(index >= 0, qPrintable(serial));
        QCOMPARE(Controls(*Form).ComboBoxUSBDevice->itemText(index), ExpectedEntry(facts, letter));
        QCOMPARE(Form->DriveInfoAt(index)->DriveLetter, letter);
    }

    void Tick(QCheckBox* box, bool ticked)
    {
        if (box->isChecked() != ticked)
            QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(box->isChecked(), ticked);
    }

    void Type(QLineEdit* edit, const QString& text)
    {
        QVERIFY(edit->isEnabled());
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        QCOMPARE(edit->text(), text);
    }

    // Picks the stick, sets the boxes, the image and, when formatting, the
    // label, and presses Process.
    void StartJob(const QString& serial, const QString& isoVar, const QString& label = {})
    {
        StartJob(serial, isoVar, !label.isEmpty(), label);
    }
    void StartJob(const QString& serial, const QString& isoVar, bool format, const QString& label)
    {
        const int index = IndexOf(serial);
        QVERIFY2(index >= 0, qPrintable(serial));
        Controls(*Form).ComboBoxUSBDevice->setCurrentIndex(index);
        Tick(Controls(*Form).CheckBoxFormatSelectedUSBDevice, format);
        Tick(Controls(*Form).CheckBoxCopyISOContentToUSBDevice, true);
        Type(Controls(*Form).EditISOFile, qEnvironmentVariable(qPrintable(isoVar)));
        if (format)
            Type(Controls(*Form).EditNewDriveLabel, label);
        QVERIFY(Controls(*Form).ButtonProcess->isEnabled());
        QTest::mouseClick(Controls(*Form).ButtonProcess, Qt::LeftButton);
    }

    void WaitForIdle()
    {
        QTRY_VERIFY_WITH_TIMEOUT(
            Controls(*Form).ButtonProcess->text() == QStringLiteral("Process"), JobTimeoutMs);
        Recorder->Take();
    }

    void WaitForProgress(qsizetype mark, QChar letter)
    {
        const QRegularExpression progress(Progress(letter));
        QTRY_VERIFY_WITH_TIMEOUT(progress.match(Form->StatusText()).hasMatch()
                || Controls(*Form).ButtonProcess->text() == QStringLiteral("Process"),
            JobTimeoutMs);
        QVERIFY2(progress.match(Form->StatusText()).hasMatch(),
            qPrintable(Recorder->StatusTexts(mark).join(QStringLiteral(" | "))));
    }

    // The texts of a copy that ran to its end: the job's own text, progress
    // texts with growing percentages ending at 100 %, then those of what was
    // left of the read-back when the copy ended, if anything was, growing to
    // 100 % as well, the outcome.
    void CheckCopyTexts(const QStringList& texts, QChar letter, const QString& outcome)
    {
        const QString all = texts.join(QStringLiteral(" | "));
        QVERIFY2(texts.size() >= 3, qPrintable(all));
        QVERIFY2(texts.first() == QStringLiteral("Copying ISO content to drive %1:...").arg(letter),
            qPrintable(all));
        QVERIFY2(texts.last() == outcome, qPrintable(all));
        const QRegularExpression progress(Progress(letter));
        const QRegularExpression verifying(VerifyProgress(letter));
        double last = -1;
        bool reading = false;
        for (qsizetype i = 1; i < texts.size() - 1; ++i) {
            QRegularExpressionMatch match = (reading ? verifying : progress).match(texts[i]);
            if (!match.hasMatch() && !reading && last == 100.0) {
                reading = true;
                last = -1;
                match = verifying.match(texts[i]);
            }
            QVERIFY2(match.hasMatch(), qPrintable(all));
            QVERIFY2(match.captured(1).toDouble() > last, qPrintable(all));
            last = match.captured(1).toDouble();
        }
        QCOMPARE(last, 100.0);
    }

    // The job showed exactly one box, with this text; it is taken.
    void ExpectOneBox(const QString& text)
    {
        QCOMPARE(Boxes.size(), 1);
        QCOMPARE(Boxes[0].Text, text);
        Boxes.clear();
    }

    // After the job the stick is no longer mounted, yet listed and selected
    // under its letter.
    void CheckGivenBack(const QString& serial, QChar letter)
    {
        StickFacts facts;
        Facts(serial, facts);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(!Mounted(facts.Device), qPrintable(facts.Device));
        QCOMPARE(Controls(*Form).ComboBoxUSBDevice->currentIndex(), IndexOf(serial));
        QCOMPARE(Form->SelectedDriveInfo()->DriveLetter, letter);
    }
};
