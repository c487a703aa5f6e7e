#include "app/uMainForm.h"
#include "copy/SevenZip.h"
#include "platform/MessageBox.h"
#include "tests/MainFormControls.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <memory>
#include <optional>

// Prepares the sticks that the boot scenario then starts in firmware, each
// through the real main window as a user would (see scenarios/boot.sh):
// SWPE formatted with a label and given the PE-style image (VM_PE_ISO),
// SWBARE only formatted, SWKEEP only given the image. The host checks what
// landed on them and boots them.
namespace {

constexpr int JobTimeoutMs = 180000;

} // namespace

class TestGuestBoot : public QObject {
    Q_OBJECT

    std::optional<SevenZipLibrary> ArchiveLibrary;
    std::unique_ptr<platform::ScopedMessageBoxHandler> FBoxes;
    QStringList Boxes;
    std::unique_ptr<TMainForm> Form;

    int IndexOf(const QString& serial) const
    {
        for (int i = 0; i < Controls(*Form).ComboBoxUSBDevice->count(); ++i)
            if (const PDriveInfo info = Form->DriveInfoAt(i); info && info->SerialNumber == serial)
                return i;
        return -1;
    }

    void Tick(QCheckBox* box, bool ticked)
    {
        if (box->isChecked() != ticked)
            QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(box->isChecked(), ticked);
    }

    void Type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        QCOMPARE(edit->text(), text);
    }

    // One job on the stick through the window's controls, run to its end;
    // its last status text must be `outcome` (%1: the stick's letter).
    void Job(const QString& serial, bool format, bool copy, const QString& label, const QString& outcome)
    {
        const int index = IndexOf(serial);
        QVERIFY2(index >= 0, qPrintable(serial));
        Controls(*Form).ComboBoxUSBDevice->setCurrentIndex(index);
        const QChar letter = Form->DriveInfoAt(index)->DriveLetter;
        Tick(Controls(*Form).CheckBoxFormatSelectedUSBDevice, format);
        Tick(Controls(*Form).CheckBoxCopyISOContentToUSBDevice, copy);
        if (copy)
            Type(Controls(*Form).EditISOFile, qEnvironmentVariable("VM_PE_ISO"));
        if (format)
            Type(Controls(*Form).EditNewDriveLabel, label);
        if (QTest::currentTestFailed())
            return;
        Boxes.clear();
        QTest::mouseClick(Controls(*Form).ButtonProcess, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            Controls(*Form).ButtonProcess->text() == QStringLiteral("Process"), JobTimeoutMs);
        QCOMPARE(Boxes, format ? QStringList {QStringLiteral("Are you sure?")} : QStringList());
        QCOMPARE(Form->StatusText(), outcome.arg(letter));
        qInfo("%s: %s", qPrintable(serial), qPrintable(Form->StatusText()));
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VM_RESULTS"))
            QSKIP("runs only inside the test guest, which has the USB sticks");
        QVERIFY2(QFile::exists(qEnvironmentVariable("VM_PE_ISO")), "VM_PE_ISO");
        ArchiveLibrary.emplace();
        FBoxes = std::make_unique<platform::ScopedMessageBoxHandler>(
            [this](const platform::MessageBoxRequest& box) {
                Boxes << box.Caption;
                return box.Buttons == platform::MessageButtons::YesNo ? platform::MessageResult::Yes
                                                                      : platform::MessageResult::Ok;
            });
        Form = std::make_unique<TMainForm>();
        Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    }

    void cleanupTestCase()
    {
        Form.reset();
        FBoxes.reset();
        ArchiveLibrary.reset();
        // The guest powers off without unmounting; the host wants the
        // sticks' file systems closed.
        QProcess::execute(
            QStringLiteral("umount"), {QStringLiteral("-a"), QStringLiteral("-t"), QStringLiteral("vfat")});
    }

    void formatAndCopy()
    {
        Job(QStringLiteral("SWPE"), true, true, QStringLiteral("PE TEST"),
            QStringLiteral(
                "ISO content successfully copied to drive %1: Verified; the drive can be removed."));
    }

    void formatOnly()
    {
        Job(QStringLiteral("SWBARE"), true, false, QStringLiteral("NO LOADER"),
            QStringLiteral("Drive %1: successfully formatted. The drive can be removed."));
    }

    void copyOnly()
    {
        Job(QStringLiteral("SWKEEP"), false, true, QString(),
            QStringLiteral(
                "ISO content successfully copied to drive %1: Verified; the drive can be removed."));
    }
};

QTEST_MAIN(TestGuestBoot)
#include "tst_guest_boot.moc"
