/*
 * Drives the main window and the about box as a user would, with clicks, keys, drops and dialogs,
 * and checks what they show. Each main window test builds a Fixture: a program folder, a made-up
 * set of disks and a form over both, which fills its fields and its device list while it is
 * constructed. Tests then change the disks or the job state and have the form read them again by a
 * refill, a refresh or a device notice. No real job is run; SetJobState alone gives the window its
 * busy look. The widgets are reached through the shared helper Controls.
 */
#include "app/uAbout.h"
#include "app/uMainForm.h"
#include "job/DeviceDescription.h"
#include "platform/ShellOpen.h"
#include "platform/Volumes.h"
#include "tests/MainFormControls.h"
#include "tests/drive/FixtureTree.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>

namespace {

// A main window over a program folder of its own, holding the named files,
// and over a made-up system whose disks `addDrives` adds.
struct Fixture {
    // Files and disks have to exist before the form is made, because its constructor searches the
    // program folder for an image and lists the drives. Tests that add sticks later must ask for a
    // refill themselves.
    explicit Fixture(
        const QStringList& files = {}, const std::function<void(fixture::FixtureTree&)>& addDrives = {})
    {
        for (const QString& name : files) {
            QFile file(Folder.filePath(name));
            // Ends the whole run, since a missing file would make later checks fail for a
            // misleading reason.
            if (!file.open(QIODevice::WriteOnly))
                qFatal("cannot create %s", qPrintable(file.fileName()));
        }
        if (addDrives)
            addDrives(Tree);
        Volumes = std::make_unique<platform::Volumes>(Tree.roots());
        // The form gets a plain pointer to Volumes, which stays owned by the fixture. The
        // partition command is left empty because no test here starts a format.
        Form = std::make_unique<TMainForm>(TMainFormServices {
            .Volumes = Volumes.get(), .ProgramFolder = Folder.path(), .PartitionCommand = {}});
    }

    QString Path(const QString& name) const { return Folder.filePath(name); }

    // The order of these members matters: they are destroyed from last to first, so the form goes
    // before the Volumes object it points to, and the folder goes last.
    QTemporaryDir Folder;
    fixture::FixtureTree Tree;
    std::unique_ptr<platform::Volumes> Volumes;
    std::unique_ptr<TMainForm> Form;
};

// Two USB sticks around a SATA disk, which is never listed.
void TwoSticks(fixture::FixtureTree& tree)
{
    // AddUsbStick gives an empty string when it fails. The numbers 7 and 9 surround the SATA
    // disk's 8, so a wrongly listed disk shows up in deviceEntries.
    QVERIFY(!tree.AddUsbStick(QStringLiteral("sdb"), 7, QStringLiteral("MRVN PE X64")).isEmpty());
    // This disk gets a partition with a FAT32 volume like a stick's, so its bus is what has to
    // keep it off the list.
    tree.AddDisk(QStringLiteral("sdc"), fixture::Bus::Sata, 8, 81920);
    const QString sata = tree.AddPartition(QStringLiteral("sdc"), 1, 79872);
    QVERIFY(tree.MakeNode(sata, 40 << 20));
    QVERIFY(tree.Format(sata, {QStringLiteral("mkfs.fat"), QStringLiteral("-F"), QStringLiteral("32")}));
    QVERIFY(!tree.AddUsbStick(QStringLiteral("sdd"), 9, {}).isEmpty());
}

// Reads the drive records and not the entries' text. The entry for all drives has no record and is
// skipped, so two sticks give two letters although the list has three entries.
QList<QChar> ListedLetters(const TMainForm& form)
{
    QList<QChar> letters;
    for (int i = 0; i < Controls(form).ComboBoxUSBDevice->count(); ++i)
        if (const PDriveInfo drive = form.DriveInfoAt(i))
            letters << drive->DriveLetter;
    return letters;
}

// A greyed field is painted in the colour that the application's palette gives to buttons, which
// is how a disabled field is told from an empty one here.
bool GreyedOut(const QLineEdit* edit)
{
    return edit->palette().color(QPalette::Base) == QApplication::palette(edit).color(QPalette::Button);
}

// Sends the two events of a drop straight to the widget: the drag has to be accepted before the
// drop means anything. `data` must outlive both events, which hold only a pointer to it.
void Drop(QWidget* target, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    // The form accepts the drop as such even when it takes none of the files;
    // dropRefusesOtherFiles depends on this.
    QVERIFY(drop.isAccepted());
}

// Types `text` key by key, whatever characters it holds.
void Type(QWidget* widget, const QString& text)
{
    // QTest::keyClicks turns each character into Latin-1, which would lose a letter such as
    // U+0141. Here the event carries the character itself as its text.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
}

} // namespace

class TestMainForm : public QObject {
    Q_OBJECT

private slots:
    void mainDesign_data()
    {
        QTest::addColumn<QString>("name");
        // A width of -1 means that only the position is checked, because such a label takes its
        // size from the font. A null text skips the text check in the same way.
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::newRow("LabelUSBDevice")
            << QStringLiteral("LabelUSBDevice") << QRect(16, 16, -1, -1) << "USB Device";
        QTest::newRow("ComboBoxUSBDevice")
            << QStringLiteral("ComboBoxUSBDevice") << QRect(16, 35, 313, 21) << QString();
        QTest::newRow("SpeedButtonRefresh")
            << QStringLiteral("SpeedButtonRefresh") << QRect(335, 35, 21, 21) << QString();
        QTest::newRow("LabelNewDriveLabel")
            << QStringLiteral("LabelNewDriveLabel") << QRect(16, 72, -1, -1) << "New Drive Label";
        QTest::newRow("EditNewDriveLabel")
            << QStringLiteral("EditNewDriveLabel") << QRect(16, 91, 313, 21) << QString();
        QTest::newRow("LabelISOImage")
            << QStringLiteral("LabelISOImage") << QRect(16, 128, -1, -1) << "ISO File";
        QTest::newRow("EditISOFile") << QStringLiteral("EditISOFile") << QRect(16, 147, 313, 21) << QString();
        QTest::newRow("SpeedButtonBrowse")
            << QStringLiteral("SpeedButtonBrowse") << QRect(335, 147, 21, 21) << QString();
        QTest::newRow("CheckBoxFormatSelectedUSBDevice")
            << QStringLiteral("CheckBoxFormatSelectedUSBDevice") << QRect(16, 184, 185, 17)
            << "Format Selected USB Device";
        QTest::newRow("CheckBoxCopyISOContentToUSBDevice")
            << QStringLiteral("CheckBoxCopyISOContentToUSBDevice") << QRect(16, 207, 185, 17)
            << "Copy ISO Content to USB Device";
        QTest::newRow("ButtonProcess")
            << QStringLiteral("ButtonProcess") << QRect(240, 199, 89, 25) << "Process";
    }
    void mainDesign()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        Fixture fixture;
        // Looked up by object name, so the names in the rows are part of what is checked.
        const auto* control = fixture.Form->centralWidget()->findChild<QWidget*>(name);
        QVERIFY2(control, qPrintable(name));
        QCOMPARE(control->pos(), geometry.topLeft());
        if (geometry.width() > 0)
            QCOMPARE(control->size(), geometry.size());
        // Reading "text" as a property works for labels, check boxes and buttons alike, without a
        // cast for each kind.
        if (!text.isNull())
            QCOMPARE(control->property("text").toString(), text);
    }

    void mainWindowFrame()
    {
        Fixture fixture;
        TMainForm& form = *fixture.Form;
        form.show();
        // The layout gets its final sizes only once the window is shown, so the measurements wait
        // for that.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.windowTitle(), QStringLiteral("Morvane - Stickwright v1.1"));
        // The client area under the menu bar: 372 x 262 with the status bar at its bottom.
        QCOMPARE(form.centralWidget()->size(), QSize(372, 243));
        // The status bar starts right below the central widget and is 19 pixels high: 243 + 19
        // gives the 262 of the client area.
        QCOMPARE(Controls(form).StatusBarMain->geometry(),
            QRect(0, form.centralWidget()->geometry().bottom() + 1, 372, 19));
        QCOMPARE(form.height(), form.menuBar()->height() + 262);
        // Equal limits mean that the user cannot resize the window.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(form.StatusText(), QString());
        QVERIFY(Controls(form).StatusBarMain->findChild<QLabel*>(QStringLiteral("StatusBarPanel0")));

        const QStringList menus {Controls(form).File1->title(), Controls(form).Help1->title()};
        QCOMPARE(menus, (QStringList {"File", "Help"}));
        // The separator is an action too, so two commands, the separator and Exit make four.
        const QList<QAction*> fileItems = Controls(form).File1->actions();
        QCOMPARE(fileItems.size(), 4);
        QCOMPARE(fileItems[0]->objectName(), QStringLiteral("Open1"));
        QCOMPARE(fileItems[1]->objectName(), QStringLiteral("Refresh1"));
        QVERIFY(fileItems[2]->isSeparator());
        QCOMPARE(fileItems[3], Controls(form).Exit1);
        QCOMPARE(Controls(form).Help1->actions(), QList<QAction*> {Controls(form).About1});
        QCOMPARE(Controls(form).Exit1->text(), QStringLiteral("Exit"));
        QCOMPARE(Controls(form).About1->text(), QStringLiteral("About"));

        // Tab order of the focusable controls; the speed buttons take no focus.
        QWidget* expected[] {Controls(form).ComboBoxUSBDevice, Controls(form).EditNewDriveLabel,
            Controls(form).EditISOFile, Controls(form).CheckBoxFormatSelectedUSBDevice,
            Controls(form).CheckBoxCopyISOContentToUSBDevice, Controls(form).ButtonProcess};
        for (int i = 0; i + 1 < 6; ++i) {
            // Qt's focus chain is a ring of all the window's widgets, including labels and speed
            // buttons. The inner loop passes over those that take no focus, to find where the Tab
            // key would really go.
            QWidget* next = expected[i]->nextInFocusChain();
            while (next->focusPolicy() == Qt::NoFocus)
                next = next->nextInFocusChain();
            QCOMPARE(next, expected[i + 1]);
        }
        QCOMPARE(Controls(form).SpeedButtonRefresh->focusPolicy(), Qt::NoFocus);
        QCOMPARE(Controls(form).SpeedButtonBrowse->focusPolicy(), Qt::NoFocus);
        // The keyboard reaches them through the File menu's items.
        QCOMPARE(Controls(form).SpeedButtonRefresh->defaultAction()->shortcut(), QKeySequence(Qt::Key_F5));
        // The platform's standard key for opening a file, which is Ctrl+O on Linux.
        QCOMPARE(Controls(form).SpeedButtonBrowse->defaultAction()->shortcut(), QKeySequence::Open);
        // Drawn from their sources at the screen's scale: a 16-pixel glyph
        // is 32 pixels sharp at 200 %.
        for (const QToolButton* button :
            {Controls(form).SpeedButtonRefresh, Controls(form).SpeedButtonBrowse})
            QCOMPARE(button->icon().pixmap(QSize(16, 16), 2.0).size(), QSize(32, 32));
        // Every control has a name a screen reader can say.
        for (const QWidget* control : form.centralWidget()->findChildren<QWidget*>())
            if (!qobject_cast<const QLabel*>(control) && control->parentWidget() == form.centralWidget())
                QVERIFY2(
                    !control->accessibleName().isEmpty() || !control->property("text").toString().isEmpty(),
                    qPrintable(control->objectName()));

        QCOMPARE(form.OpenDialogISO->fileMode(), QFileDialog::ExistingFile);
        // Both spellings are listed because a file dialog may tell upper case from lower case.
        QCOMPARE(form.OpenDialogISO->nameFilters(), QStringList {"*.ISO (*.ISO *.iso)"});
        // With this option the dialog leaves out the patterns in brackets and shows just "*.ISO".
        QVERIFY(form.OpenDialogISO->testOption(QFileDialog::HideNameFilterDetails));
    }

    void aboutDesign_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::newRow("Panel1") << QStringLiteral("Panel1") << QRect(16, 16, 128, 128) << QString();
        QTest::newRow("Label1") << QStringLiteral("Label1") << QRect(158, 16, -1, -1)
                                << "Morvane - Stickwright";
        // The expected version comes from a build macro, so this row follows a new version by
        // itself. The window title in mainWindowFrame is compared with fixed text and has to be
        // changed by hand.
        QTest::newRow("Label2") << QStringLiteral("Label2") << QRect(158, 37, 159, 30)
                                << QStringLiteral("Version %1").arg(QStringLiteral(STICKWRIGHT_VERSION));
        QTest::newRow("Label3") << QStringLiteral("Label3") << QRect(158, 73, -1, -1) << "Contact:";
        QTest::newRow("Label4") << QStringLiteral("Label4") << QRect(158, 92, -1, -1)
                                << "https://stickwright.org";
        QTest::newRow("Label5") << QStringLiteral("Label5") << QRect(158, 111, -1, -1)
                                << "hello@stickwright.org";
        QTest::newRow("ButtonClose") << QStringLiteral("ButtonClose") << QRect(242, 148, 75, 25) << "Close";
    }
    void aboutDesign()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        TAboutForm about;
        QCOMPARE(about.size(), QSize(336, 188));
        QCOMPARE(about.windowTitle(), QStringLiteral("About"));
        const auto* control = about.findChild<QWidget*>(name);
        // The control must be a direct child of the form, since pos() is measured from the
        // parent's corner.
        QVERIFY2(control && control->parentWidget() == &about, qPrintable(name));
        QCOMPARE(control->pos(), geometry.topLeft());
        if (geometry.width() > 0)
            QCOMPARE(control->size(), geometry.size());
        if (!text.isNull())
            QCOMPARE(control->property("text").toString(), text);
        QCOMPARE(about.Image1->parentWidget(), about.Panel1);
        // The panel is 128 pixels wide and has a border of 2 on each side, which leaves 124 for
        // the image.
        QCOMPARE(about.Image1->geometry(), QRect(2, 2, 124, 124));
        // The size is compared after division by the pixmap's scale, so an image drawn sharper for
        // a dense screen passes too.
        QCOMPARE(about.Image1->pixmap().deviceIndependentSize(), QSizeF(124, 124));
        // Bold from a family's own bold face, which stays bold when drawn scaled.
        for (const QLabel* heading : {about.Label1, about.Label3})
            QVERIFY(
                QFontDatabase::styles(QFontInfo(heading->font()).family()).contains(QStringLiteral("Bold")));
        QVERIFY(about.Label4->font().underline());
        QCOMPARE(about.Label4->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(about.Label4->toolTip(), about.Label4->text());
    }

    void processRule_data()
    {
        QTest::addColumn<int>("devices");
        QTest::addColumn<bool>("format");
        QTest::addColumn<bool>("copy");
        QTest::addColumn<bool>("enabled");
        // All 12 mixes of 0, 1 or 2 devices with the two boxes. Process needs a device and at
        // least one ticked box: two devices with both boxes clear leave it off.
        for (int devices : {0, 1, 2})
            for (bool format : {false, true})
                for (bool copy : {false, true})
                    QTest::addRow("devices %d format %d copy %d", devices, format, copy)
                        << devices << format << copy << (devices > 0 && (format || copy));
    }
    void processRule()
    {
        QFETCH(int, devices);
        QFETCH(bool, format);
        QFETCH(bool, copy);
        QFETCH(bool, enabled);
        Fixture fixture;
        TMainForm& form = *fixture.Form;
        form.show();
        // These entries are bare text with no drive record behind them, which is enough because
        // the rule looks at the list's selection.
        for (int i = 0; i < devices; ++i)
            Controls(form).ComboBoxUSBDevice->addItem(QStringLiteral("drive %1").arg(i));
        // The user's pick: the list shows a placeholder until an entry is chosen.
        Controls(form).ComboBoxUSBDevice->setCurrentIndex(devices > 0 ? 0 : -1);
        // Real clicks on the boxes: both start ticked, untick the ones the row clears.
        if (!format)
            QTest::mouseClick(
                Controls(form).CheckBoxFormatSelectedUSBDevice, Qt::LeftButton, {}, QPoint(5, 8));
        // The click goes to (5, 8), on the box itself. By default it would hit the middle of the
        // 185-pixel widget, which can lie past the end of the text, where a click does nothing.
        if (!copy)
            QTest::mouseClick(
                Controls(form).CheckBoxCopyISOContentToUSBDevice, Qt::LeftButton, {}, QPoint(5, 8));
        QCOMPARE(Controls(form).CheckBoxFormatSelectedUSBDevice->isChecked(), format);
        QCOMPARE(Controls(form).CheckBoxCopyISOContentToUSBDevice->isChecked(), copy);
        // With both boxes ticked no click was made above, so the handler is called directly to
        // bring every row through the rule.
        form.CheckBoxFormatSelectedUSBDeviceClick();
        QCOMPARE(Controls(form).ButtonProcess->isEnabled(), enabled);
        // A Process button that is off reads as a cancel request. Code that asks for one must not
        // take a true answer as proof that the user pressed Cancel.
        QCOMPARE(form.CancelRequested(), !enabled);
        // Each field follows its own box and not the Process button: the ISO field and Browse go
        // with copying, the label with formatting.
        QCOMPARE(Controls(form).EditISOFile->isEnabled(), copy);
        QCOMPARE(Controls(form).SpeedButtonBrowse->isEnabled(), copy);
        QCOMPARE(GreyedOut(Controls(form).EditISOFile), !copy);
        QCOMPARE(Controls(form).EditNewDriveLabel->isEnabled(), format);
        QCOMPARE(GreyedOut(Controls(form).EditNewDriveLabel), !format);
    }

    void busyAndIdleLook()
    {
        Fixture fixture;
        TMainForm& form = *fixture.Form;
        Controls(form).ComboBoxUSBDevice->addItem(QStringLiteral("drive"));
        Controls(form).ComboBoxUSBDevice->setCurrentIndex(0);
        // One box is cleared before the job, so that the return to idle has to work out each
        // control's state from the boxes. Simply enabling everything would fail below.
        Controls(form).CheckBoxCopyISOContentToUSBDevice->setChecked(false);
        form.SetJobState(TJobState::Preparing);
        // The list's type is spelled out because the controls are of different classes, and the
        // loop could not deduce a common one. The Process button is missing since it turns into
        // Cancel and has to stay usable.
        for (QWidget* control : std::initializer_list<QWidget*> {Controls(form).ComboBoxUSBDevice,
                 Controls(form).SpeedButtonRefresh, Controls(form).CheckBoxFormatSelectedUSBDevice,
                 Controls(form).CheckBoxCopyISOContentToUSBDevice, Controls(form).EditNewDriveLabel,
                 Controls(form).EditISOFile, Controls(form).SpeedButtonBrowse})
            QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
        QVERIFY(GreyedOut(Controls(form).EditNewDriveLabel) && GreyedOut(Controls(form).EditISOFile));
        QCOMPARE(Controls(form).ButtonProcess->text(), QStringLiteral("Cancel"));

        form.SetJobState(TJobState::Idle);
        QCOMPARE(Controls(form).ButtonProcess->text(), QStringLiteral("Process"));
        QVERIFY(
            Controls(form).ComboBoxUSBDevice->isEnabled() && Controls(form).SpeedButtonRefresh->isEnabled());
        QVERIFY(Controls(form).ButtonProcess->isEnabled());
        QVERIFY(
            Controls(form).EditNewDriveLabel->isEnabled() && !GreyedOut(Controls(form).EditNewDriveLabel));
        // The copy box is unticked: the ISO field and Browse stay off.
        QVERIFY(!Controls(form).EditISOFile->isEnabled() && GreyedOut(Controls(form).EditISOFile));
        QVERIFY(!Controls(form).SpeedButtonBrowse->isEnabled());
    }

    void cancelRequestFollowsTheButton()
    {
        Fixture fixture;
        TMainForm& form = *fixture.Form;
        Controls(form).ComboBoxUSBDevice->addItem(QStringLiteral("drive"));
        Controls(form).ComboBoxUSBDevice->setCurrentIndex(0);
        // Run once by hand so that the rule sees the new entry; with Process off, the check below
        // would find a request.
        form.CheckBoxFormatSelectedUSBDeviceClick();
        QVERIFY(!form.CancelRequested());
        form.SetJobState(TJobState::Copying);
        // While copying, the button reads Cancel, so this click starts nothing and only asks the
        // job to stop.
        QTest::mouseClick(Controls(form).ButtonProcess, Qt::LeftButton);
        QVERIFY(form.CancelRequested());
        form.SetJobState(TJobState::Idle);
        // The request has to be gone by now, or the next job would begin with the old one still
        // standing.
        QVERIFY(!form.CancelRequested());
    }

    void closeRule_data()
    {
        // The button's caption serves only to pick the job state: "Cancel" stands for copying,
        // anything else for idle.
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("viaMenu");
        QTest::addColumn<bool>("closes");
        QTest::newRow("idle, title bar") << "Process" << false << true;
        QTest::newRow("idle, File Exit") << "Process" << true << true;
        QTest::newRow("busy, title bar") << "Cancel" << false << false;
        QTest::newRow("busy, File Exit") << "Cancel" << true << false;
    }
    void closeRule()
    {
        QFETCH(QString, caption);
        QFETCH(bool, viaMenu);
        QFETCH(bool, closes);
        Fixture fixture;
        TMainForm& form = *fixture.Form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.SetJobState(caption == u"Cancel" ? TJobState::Copying : TJobState::Idle);
        // Both ways out have to pass the same question. An Exit item that ended the program
        // directly would cut off a running job.
        if (viaMenu)
            Controls(form).Exit1->trigger();
        else
            form.close();
        QCOMPARE(form.isVisible(), !closes);
        QCOMPARE(form.FormCloseQuery(), closes);
    }

    void startupSearchFillsFields_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("iso");
        QTest::addColumn<QString>("label");
        QTest::newRow("family x64") << QStringList {"other.iso", "MRVN_PE_x64.ISO"} << "MRVN_PE_x64.ISO"
                                    << "MRVN PE X64";
        QTest::newRow("family, case ignored") << QStringList {"a.iso", "mrvn_usb.iso"} << "mrvn_usb.iso"
                                              << "MRVN PE";
        // An image outside the family still fills the ISO field, but no label is derived from it.
        QTest::newRow("other image") << QStringList {"ubuntu.iso"} << "ubuntu.iso"
                                     << "";
        QTest::newRow("none") << QStringList {"notes.txt"} << ""
                              << "";
    }
    void startupSearchFillsFields()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, iso);
        QFETCH(QString, label);
        Fixture fixture(files);
        QCOMPARE(Controls(*fixture.Form).EditISOFile->text(), iso.isEmpty() ? QString() : fixture.Path(iso));
        QCOMPARE(Controls(*fixture.Form).EditNewDriveLabel->text(), label);
    }

    void samePathTwiceDerivesNothing()
    {
        Fixture fixture;
        TMainForm& form = *fixture.Form;
        // QLineEdit emits textChanged only when the text really differs, so the spy shows whether
        // setting the same path again counts as a change.
        QSignalSpy changes(Controls(form).EditISOFile, &QLineEdit::textChanged);
        form.SetISOFileText(QStringLiteral("/m/MRVN_x64.iso"));
        QCOMPARE(Controls(form).EditNewDriveLabel->text(), QStringLiteral("MRVN PE X64"));
        // Emptied so that a second derivation would be seen: with the field blank, any change of
        // the path would fill it again.
        Controls(form).EditNewDriveLabel->clear();
        form.SetISOFileText(QStringLiteral("/m/MRVN_x64.iso"));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(Controls(form).EditNewDriveLabel->text(), QString());
        // A label once there is kept when another image is chosen.
        form.SetISOFileText(QStringLiteral("/m/MRVN_x32.iso"));
        // The label was empty, so the line above derived the X32 label. This path derives nothing
        // and must not clear it.
        form.SetISOFileText(QStringLiteral("/m/ubuntu.iso"));
        QCOMPARE(Controls(form).EditNewDriveLabel->text(), QStringLiteral("MRVN PE X32"));
    }

    void typingAPathDerivesOnce()
    {
        Fixture fixture;
        TMainForm& form = *fixture.Form;
        form.show();
        QTest::keyClicks(Controls(form).EditISOFile, QStringLiteral("/m/MRV"));
        QCOMPARE(Controls(form).EditNewDriveLabel->text(), QString());
        // The path is looked at after each key, and this one completes "MRVN", so the label
        // appears before the path is finished.
        QTest::keyClicks(Controls(form).EditISOFile, QStringLiteral("N"));
        QCOMPARE(Controls(form).EditNewDriveLabel->text(), QStringLiteral("MRVN PE"));
        // The path now says X64, but the label already has text, so it is not derived again and
        // stays the plain one.
        QTest::keyClicks(Controls(form).EditISOFile, QStringLiteral("_X64.iso"));
        QCOMPARE(Controls(form).EditNewDriveLabel->text(), QStringLiteral("MRVN PE"));
    }

    void dropTakesIsoFilesInOrder()
    {
        Fixture fixture;
        TMainForm& form = *fixture.Form;
        QSignalSpy changes(Controls(form).EditISOFile, &QLineEdit::textChanged);
        Drop(&form,
            {QUrl::fromLocalFile("/d/a.txt"), QUrl::fromLocalFile("/d/MRVN_x64.iso"),
                QUrl::fromLocalFile("/d/b.ISO"), QUrl(QStringLiteral("https://example.invalid/c.iso"))});
        // Of four dropped items, the text file and the web address are skipped. The two images are
        // set one after the other, so the last stays in the field.
        QCOMPARE(changes.count(), 2);
        QCOMPARE(changes.first().first().toString(), QStringLiteral("/d/MRVN_x64.iso"));
        QCOMPARE(Controls(form).EditISOFile->text(), QStringLiteral("/d/b.ISO"));
        // The label comes from the first image. The second is not of the family and leaves it
        // alone.
        QCOMPARE(Controls(form).EditNewDriveLabel->text(), QStringLiteral("MRVN PE X64"));
    }

    void dropRefusesOtherFiles()
    {
        Fixture fixture;
        TMainForm& form = *fixture.Form;
        // Filled beforehand, so that a refused drop that cleared the field would be noticed.
        form.SetISOFileText(QStringLiteral("/d/before.iso"));
        Drop(&form, {QUrl::fromLocalFile("/d/x.iso.zip"), QUrl::fromLocalFile("/d/notes.txt")});
        QCOMPARE(Controls(form).EditISOFile->text(), QStringLiteral("/d/before.iso"));
    }

    void dropTakenWhileBusy()
    {
        Fixture fixture;
        TMainForm& form = *fixture.Form;
        // The ISO field is disabled in this state, yet a drop still sets its text: being disabled
        // stops the user's typing, not the form's own changes.
        form.SetJobState(TJobState::Preparing);
        Drop(&form, {QUrl::fromLocalFile("/d/late.iso")});
        QCOMPARE(Controls(form).EditISOFile->text(), QStringLiteral("/d/late.iso"));
        // Drops over the fields reach the window: no child takes them itself.
        QVERIFY(
            !Controls(form).EditISOFile->acceptDrops() && !Controls(form).EditNewDriveLabel->acceptDrops());
    }

    void labelKeyFilter_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("label");
        // The digit, the underscore and the hyphen are refused as keys, although a digit may stand
        // in a pasted label. The accented letter is taken and shown as E.
        QTest::newRow("letter, digit, underscore, hyphen, accented")
            << QStringLiteral("a1_-\u00e9") << QStringLiteral("AE");
        // Seven letters, a blank, L and the two letters for the sharp s make exactly 11, so
        // nothing is cut.
        QTest::newRow("letters spelled in ASCII")
            << QStringLiteral("\u00dcn\u00efc\u00f8d\u00e9 \u0141\u00df") << QStringLiteral("UNICODE LSS");
        QTest::newRow("space and capitals") << QStringLiteral("My Stick") << QStringLiteral("MY STICK");
        // The apostrophe is refused as a key, while labelPasteAndOutsideTextFiltered shows that it
        // is kept in a paste.
        QTest::newRow("quote and dollar") << QStringLiteral("\"x$'") << QStringLiteral("X");
        QTest::newRow("twelfth character refused")
            << QStringLiteral("abcdefghijkl") << QStringLiteral("ABCDEFGHIJK");
    }
    void labelKeyFilter()
    {
        QFETCH(QString, typed);
        QFETCH(QString, label);
        Fixture fixture;
        TMainForm& form = *fixture.Form;
        form.show();
        Controls(form).EditNewDriveLabel->setFocus();
        Type(Controls(form).EditNewDriveLabel, typed);
        QCOMPARE(Controls(form).EditNewDriveLabel->text(), label);
    }

    void labelKeysBeyondLatin1AndBackspace()
    {
        Fixture fixture;
        TMainForm& form = *fixture.Form;
        form.show();
        QTest::keyClicks(Controls(form).EditNewDriveLabel, QStringLiteral("ab"));
        // The event has no key code, only text, so the filter must judge by the text.
        QKeyEvent cyrillic(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("\u0416"));
        QApplication::sendEvent(Controls(form).EditNewDriveLabel, &cyrillic);
        QCOMPARE(Controls(form).EditNewDriveLabel->text(), QStringLiteral("AB"));
        // Backspace arrives as a key with a character of its own, code 8. If the filter refused
        // it, a typing slip could not be taken back.
        QTest::keyClick(Controls(form).EditNewDriveLabel, Qt::Key_Backspace);
        QCOMPARE(Controls(form).EditNewDriveLabel->text(), QStringLiteral("A"));
    }

    void labelPasteAndOutsideTextFiltered()
    {
        Fixture fixture;
        TMainForm& form = *fixture.Form;
        form.show();
        // The quote, the line break and the semicolon are dropped, while the apostrophe and the
        // blank stay.
        QGuiApplication::clipboard()->setText(QStringLiteral("a\"b\nc'd; x"));
        Controls(form).EditNewDriveLabel->paste();
        QCOMPARE(Controls(form).EditNewDriveLabel->text(), QStringLiteral("ABC'D X"));
        // Text set by the program does not come through the key filter, so the field has to clean
        // it on the change of its text. After filtering, " & REBOOT" takes 9 places and leaves 2
        // for "X6".
        Controls(form).EditNewDriveLabel->setText(QStringLiteral("\" & reboot\r\nX64 long label"));
        // The field keeps the safe characters, then the first 11 of those.
        QCOMPARE(Controls(form).EditNewDriveLabel->text(), QStringLiteral(" & REBOOTX6"));
        // A paste goes in at the cursor, so the old text has to go first or it would use up the
        // room.
        Controls(form).EditNewDriveLabel->clear();
        QGuiApplication::clipboard()->setText(QStringLiteral("\u00dcn\u00efc\u00f8d\u00e9 \u0141abel"));
        Controls(form).EditNewDriveLabel->paste();
        QCOMPARE(Controls(form).EditNewDriveLabel->text(), QStringLiteral("UNICODE LAB"));
    }

    // A full field takes nothing more, wherever the cursor is; a paste takes
    // what fits.
    void labelFullFieldRefusesMore()
    {
        Fixture fixture;
        TMainForm& form = *fixture.Form;
        form.show();
        Controls(form).EditNewDriveLabel->setFocus();
        Type(Controls(form).EditNewDriveLabel, QStringLiteral("abcdefghijk"));
        // In the middle of the field, a plain cut at 11 would accept the x and push out the K at
        // the end. The new character has to be refused instead, with the cursor staying where it
        // was.
        Controls(form).EditNewDriveLabel->setCursorPosition(3);
        Type(Controls(form).EditNewDriveLabel, QStringLiteral("x"));
        QCOMPARE(Controls(form).EditNewDriveLabel->text(), QStringLiteral("ABCDEFGHIJK"));
        QCOMPARE(Controls(form).EditNewDriveLabel->cursorPosition(), 3);
        Controls(form).EditNewDriveLabel->setCursorPosition(11);
        QTest::keyClick(Controls(form).EditNewDriveLabel, Qt::Key_Backspace);
        QTest::keyClick(Controls(form).EditNewDriveLabel, Qt::Key_Backspace);
        // Two backspaces left "ABCDEFGHI", so there is room for 2. Of "xyz" pasted after "AB", X
        // and Y fit, and the cursor stands behind them at 4.
        Controls(form).EditNewDriveLabel->setCursorPosition(2);
        QGuiApplication::clipboard()->setText(QStringLiteral("xyz"));
        Controls(form).EditNewDriveLabel->paste();
        QCOMPARE(Controls(form).EditNewDriveLabel->text(), QStringLiteral("ABXYCDEFGHI"));
        QCOMPARE(Controls(form).EditNewDriveLabel->cursorPosition(), 4);
    }

    void browseAnswered()
    {
        Fixture fixture({"MRVN_x32.iso", "second.iso"});
        TMainForm& form = *fixture.Form;
        form.show();
        QCOMPARE(Controls(form).EditISOFile->text(), fixture.Path("MRVN_x32.iso"));
        // Moved elsewhere on purpose: the check of seenFolder then shows that Browse itself turns
        // the dialog to the folder of the current image.
        form.OpenDialogISO->setDirectory(QDir::rootPath());
        QString seenFolder;
        // The dialog is modal, so the Browse call below returns only when it is closed. The timer
        // has to be set first and fires inside the dialog's own event loop.
        QTimer::singleShot(0, &form, [&] {
            seenFolder = form.OpenDialogISO->directory().absolutePath();
            form.OpenDialogISO->selectFile(fixture.Path("second.iso"));
            // QFileDialog makes accept() protected, while it is public in QDialog, hence the cast.
            static_cast<QDialog*>(form.OpenDialogISO)->accept();
        });
        form.SpeedButtonBrowseClick();
        QCOMPARE(seenFolder, QDir(fixture.Folder.path()).absolutePath());
        QCOMPARE(Controls(form).EditISOFile->text(), fixture.Path("second.iso"));

        // A dismissed dialog must leave the path as it was.
        QTimer::singleShot(0, form.OpenDialogISO, &QDialog::reject);
        form.SpeedButtonBrowseClick();
        QCOMPARE(Controls(form).EditISOFile->text(), fixture.Path("second.iso"));
    }

    void deviceEntries()
    {
        Fixture fixture({}, TwoSticks);
        TMainForm& form = *fixture.Form;
        // Two sticks and the entry for all of them; the SATA disk is not counted.
        QCOMPARE(Controls(form).ComboBoxUSBDevice->count(), 3);
        const PDriveInfo first = form.DriveInfoAt(0);
        const PDriveInfo second = form.DriveInfoAt(1);
        QVERIFY(first->DriveIsUSB && second->DriveIsUSB);
        // The fixture does not choose the letters, so the test checks only that they rise and uses
        // the ones it finds from here on.
        QVERIFY(first->DriveLetter < second->DriveLetter);
        QCOMPARE(first->DeviceNumber, quint64(7));
        QCOMPARE(second->DeviceNumber, quint64(9));
        // 40 MiB volumes; the suite runs under the C locale.
        QCOMPARE(Controls(form).ComboBoxUSBDevice->itemText(0),
            QStringLiteral("(MRVN PE X64) (%1:) [Disk 7] [0.04 GB]").arg(first->DriveLetter));
        // A volume without a label is shown as NO_LABEL. 40 MiB comes to 0.04 GB whether a
        // gigabyte is counted in steps of 1024 (0.039) or of 1000 (0.042).
        QCOMPARE(Controls(form).ComboBoxUSBDevice->itemText(1),
            QStringLiteral("(NO_LABEL) (%1:) [Disk 9] [0.04 GB]").arg(second->DriveLetter));
        QCOMPARE(Controls(form).ComboBoxUSBDevice->currentIndex(), 0);
        QCOMPARE(form.SelectedDriveInfo(), first);
        QCOMPARE(form.SelectedDrives().size(), 1);
        QCOMPARE(&form.Volumes(), fixture.Volumes.get());
        QVERIFY(Controls(form).ButtonProcess->isEnabled());

        // The last entry stands for every drive, and has no record of its own.
        QCOMPARE(Controls(form).ComboBoxUSBDevice->itemText(2), QStringLiteral("All 2 USB drives"));
        // Callers that walk the list have to expect this null.
        QCOMPARE(form.DriveInfoAt(2), nullptr);
        Controls(form).ComboBoxUSBDevice->setCurrentIndex(2);
        QCOMPARE(ListedLetters(form), (QList<QChar> {first->DriveLetter, second->DriveLetter}));
        // Gives the drives in the order of the list, which is what makes the comparisons by index
        // below possible.
        const QList<TDriveInfo> all = form.SelectedDrives();
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].DriveLetter, first->DriveLetter);
        QCOMPARE(all[1].DriveLetter, second->DriveLetter);
        QVERIFY(Controls(form).ButtonProcess->isEnabled());
    }

    // The entry of every drive stays selected while the drives are the
    // same; another stick plugged in (or one pulled) leaves nothing
    // selected, so that a press is never meant for other drives than listed.
    void everyDriveEntryFollowsTheSticks()
    {
        Fixture fixture({}, TwoSticks);
        TMainForm& form = *fixture.Form;
        Controls(form).ComboBoxUSBDevice->setCurrentIndex(2);
        // Nothing was plugged in or pulled, so the refill must bring the selection back.
        form.WMDeviceChange();
        QCOMPARE(Controls(form).ComboBoxUSBDevice->currentIndex(), 2);
        QCOMPARE(form.SelectedDrives().size(), 2);

        QVERIFY(!fixture.Tree.AddUsbStick(QStringLiteral("sde"), 10, QStringLiteral("NEW")).isEmpty());
        form.WMDeviceChange();
        // Three sticks and the entry for all, which has moved from index 2 to 3. Keeping the old
        // index would have selected the new stick.
        QCOMPARE(Controls(form).ComboBoxUSBDevice->count(), 4);
        QCOMPARE(Controls(form).ComboBoxUSBDevice->itemText(3), QStringLiteral("All 3 USB drives"));
        QCOMPARE(Controls(form).ComboBoxUSBDevice->currentIndex(), -1);
        QVERIFY(form.SelectedDrives().isEmpty());
        QVERIFY(!Controls(form).ButtonProcess->isEnabled());

        // One drive left: no entry for every drive.
        fixture.Tree.RemoveDisk(QStringLiteral("sdd"));
        fixture.Tree.RemoveDisk(QStringLiteral("sde"));
        // A null letter asks for no particular drive.
        form.FillDeviceList(QChar());
        QCOMPARE(Controls(form).ComboBoxUSBDevice->count(), 1);
        // AllDrivesEntry takes the place of a letter and asks for the entry of every drive. With
        // one stick there is no such entry, so the first one is selected.
        form.FillDeviceList(AllDrivesEntry);
        QCOMPARE(form.SelectedDrives().size(), 1);
    }

    void selectionAfterRefill()
    {
        Fixture fixture({}, TwoSticks);
        TMainForm& form = *fixture.Form;
        const QList<QChar> letters = ListedLetters(form);
        QCOMPARE(letters.size(), 2);

        // The argument names the drive to select by its letter, so the choice holds even if the
        // entry's position changes.
        form.FillDeviceList(letters[1]);
        QCOMPARE(form.SelectedDriveInfo()->DriveLetter, letters[1]);
        QCOMPARE(ListedLetters(form), letters);

        // Refresh forgets the user's choice.
        QSignalSpy selection(Controls(form).ComboBoxUSBDevice, &QComboBox::currentIndexChanged);
        QTest::mouseClick(Controls(form).SpeedButtonRefresh, Qt::LeftButton);
        QCOMPARE(Controls(form).ComboBoxUSBDevice->currentIndex(), 0);
        // The selection went from the second entry to the first without a signal, so handlers tied
        // to the selection do not run while the list is being refilled.
        QCOMPARE(selection.count(), 0);

        // A letter no longer listed: the first entry.
        fixture.Tree.RemoveDisk(QStringLiteral("sdd"));
        // The stick sdd, disk 9, had the second letter. An explicit refill falls back to the first
        // entry, unlike a device notice, which leaves nothing selected.
        form.FillDeviceList(letters[1]);
        QCOMPARE(ListedLetters(form), QList<QChar> {letters[0]});
        QCOMPARE(Controls(form).ComboBoxUSBDevice->currentIndex(), 0);
        QVERIFY(Controls(form).ButtonProcess->isEnabled());

        // The last stick gone: the letters cannot be read, the list is empty and
        // Process is off although it was on.
        fixture.Tree.RemoveDisk(QStringLiteral("sdb"));
        form.FillDeviceList(letters[0]);
        QCOMPARE(Controls(form).ComboBoxUSBDevice->count(), 0);
        QCOMPARE(Controls(form).ComboBoxUSBDevice->currentIndex(), -1);
        QCOMPARE(form.SelectedDriveInfo(), nullptr);
        QVERIFY(!Controls(form).ButtonProcess->isEnabled());
        // Follows from Process being off, not from a press.
        QVERIFY(form.CancelRequested());
        // Painting has to be on again even after a refill that found no drive, or the list would
        // look frozen.
        QVERIFY(Controls(form).ComboBoxUSBDevice->updatesEnabled());
    }

    // The system's notice of a change reads the list again while idle,
    // keeping the chosen drive where it is still listed; a job's look holds it off.
    void deviceChangeFollowsTheSticks()
    {
        Fixture fixture({}, TwoSticks);
        TMainForm& form = *fixture.Form;
        const QList<QChar> letters = ListedLetters(form);
        QCOMPARE(letters.size(), 2);
        Controls(form).ComboBoxUSBDevice->setCurrentIndex(1);

        QVERIFY(!fixture.Tree.AddUsbStick(QStringLiteral("sde"), 10, QStringLiteral("NEW")).isEmpty());
        form.WMDeviceChange();
        QCOMPARE(Controls(form).ComboBoxUSBDevice->count(), 4);
        // Compared by letter, since the refill has read the drives anew.
        QCOMPARE(form.SelectedDriveInfo()->DriveLetter, letters[1]);
        QCOMPARE(form.DriveInfoAt(2)->DriveLabel, QStringLiteral("NEW"));

        // The chosen stick pulled: no other takes its place, Process waits
        // for the user's pick, and later changes keep it that way.
        fixture.Tree.RemoveDisk(QStringLiteral("sdd"));
        form.WMDeviceChange();
        // The sticks sdb and sde, and the entry for both.
        QCOMPARE(Controls(form).ComboBoxUSBDevice->count(), 3);
        QVERIFY(!ListedLetters(form).contains(letters[1]));
        QCOMPARE(Controls(form).ComboBoxUSBDevice->currentIndex(), -1);
        QVERIFY(!Controls(form).ButtonProcess->isEnabled());
        QVERIFY(!fixture.Tree.AddUsbStick(QStringLiteral("sdf"), 11, QStringLiteral("LATER")).isEmpty());
        form.WMDeviceChange();
        QCOMPARE(Controls(form).ComboBoxUSBDevice->count(), 4);
        // Nothing was selected before the notice, so nothing is selected after it: a new stick
        // must not become the target by itself.
        QCOMPARE(Controls(form).ComboBoxUSBDevice->currentIndex(), -1);
        // The Down key moves from no selection to the first entry. This is a real change of the
        // selection, so Process comes on by the normal way.
        QTest::keyClick(Controls(form).ComboBoxUSBDevice, Qt::Key_Down);
        QCOMPARE(Controls(form).ComboBoxUSBDevice->currentIndex(), 0);
        QVERIFY(Controls(form).ButtonProcess->isEnabled());

        // Busy: the entries the job holds stay.
        Controls(form).ComboBoxUSBDevice->setCurrentIndex(1);
        // Entry 1 is now sde, labelled NEW, because sdd is gone. This is the record that a job
        // would be working on.
        const PDriveInfo held = form.SelectedDriveInfo();
        form.SetJobState(TJobState::Preparing);
        // The very stick in use is pulled, the hardest case: a refill now would drop its entry
        // while the job still needs it.
        fixture.Tree.RemoveDisk(QStringLiteral("sde"));
        form.WMDeviceChange();
        QCOMPARE(Controls(form).ComboBoxUSBDevice->count(), 4);
        QCOMPARE(form.SelectedDriveInfo(), held);
        QCOMPARE(held->DriveLabel, QStringLiteral("NEW"));
    }

    // F5 and Ctrl+O do what the speed buttons do, while those are enabled.
    void keyboardReachesRefreshAndBrowse()
    {
        Fixture fixture({}, TwoSticks);
        TMainForm& form = *fixture.Form;
        form.show();
        // Shortcuts work only in the active window, so being merely visible is not enough.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QVERIFY(!fixture.Tree.AddUsbStick(QStringLiteral("sde"), 10, QStringLiteral("NEW")).isEmpty());
        QTest::keyClick(&form, Qt::Key_F5);
        QCOMPARE(Controls(form).ComboBoxUSBDevice->count(), 4);

        bool opened = false;
        // Set before the key is sent, because the key opens a modal dialog and returns only after
        // this handler has dismissed it.
        QTimer::singleShot(0, form.OpenDialogISO, [&] {
            opened = form.OpenDialogISO->isVisible();
            form.OpenDialogISO->reject();
        });
        QTest::keyClick(&form, Qt::Key_O, Qt::ControlModifier);
        QVERIFY(opened);

        // Busy: neither key does anything.
        form.SetJobState(TJobState::Preparing);
        // Gives F5 something to find: if the key still worked, the count would rise to 5.
        QVERIFY(!fixture.Tree.AddUsbStick(QStringLiteral("sdf"), 11, QStringLiteral("LATER")).isEmpty());
        QTest::keyClick(&form, Qt::Key_F5);
        QCOMPARE(Controls(form).ComboBoxUSBDevice->count(), 4);
        // Only the button's state is checked. A dialog opened by Ctrl+O would wait for an answer
        // that no timer gives here.
        QVERIFY(!Controls(form).SpeedButtonBrowse->isEnabled());
    }

    // A status text longer than the window is elided in it, whole in its
    // tooltip; the window keeps its size.
    void longStatusKeepsTheWindowSize()
    {
        Fixture fixture;
        TMainForm& form = *fixture.Form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QSize size = form.size();
        const QString text = QStringLiteral("Error on copying ISO content to drive D: Cannot write file "
                                            "live/filesystem.squashfs: Input/output error");
        form.SetStatusText(text);
        // Lets pending layout work finish; a window about to grow would otherwise still have its
        // old size.
        QApplication::processEvents();
        QCOMPARE(form.size(), size);
        // Callers get the whole text back, although the panel shows a shortened one.
        QCOMPARE(form.StatusText(), text);
        const auto* panel
            = Controls(form).StatusBarMain->findChild<QLabel*>(QStringLiteral("StatusBarPanel0"));
        // The character 0x2026 is the ellipsis that ends a shortened text.
        QVERIFY(panel->text().endsWith(QChar(0x2026)));
        QVERIFY(panel->fontMetrics().horizontalAdvance(panel->text()) <= panel->width());
        QCOMPARE(panel->toolTip(), text);

        form.SetStatusText(QStringLiteral("Drive D: successfully formatted."));
        QCOMPARE(panel->text(), QStringLiteral("Drive D: successfully formatted."));
        // A text that fits needs no tooltip, and the one of the long text must not be left over.
        QCOMPARE(panel->toolTip(), QString());
    }

    void noUsbDriveKeepsProcessOff()
    {
        Fixture fixture({}, [](fixture::FixtureTree& tree) {
            tree.AddDisk(QStringLiteral("nvme0n1"), fixture::Bus::Nvme, 1, 81920);
            const QString part = tree.AddPartition(QStringLiteral("nvme0n1"), 1, 79872);
            // The volume is formatted like a stick's, so the drive is left out for its bus and not
            // for want of a file system.
            QVERIFY(tree.MakeNode(part, 40 << 20));
            QVERIFY(
                tree.Format(part, {QStringLiteral("mkfs.fat"), QStringLiteral("-F"), QStringLiteral("32")}));
        });
        TMainForm& form = *fixture.Form;
        QCOMPARE(Controls(form).ComboBoxUSBDevice->count(), 0);
        QVERIFY(!Controls(form).ButtonProcess->isEnabled());
        // Two clicks return the box to ticked and run the rule twice. Without a device neither run
        // may turn Process on.
        Controls(form).CheckBoxFormatSelectedUSBDevice->click();
        Controls(form).CheckBoxFormatSelectedUSBDevice->click();
        QVERIFY(!Controls(form).ButtonProcess->isEnabled());
    }

    void closingReleasesEntries()
    {
        Fixture fixture({}, TwoSticks);
        TMainForm& form = *fixture.Form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(Controls(form).ComboBoxUSBDevice->count(), 3);
        form.SetJobState(TJobState::Copying);
        form.close();
        // A refused close must not empty the list, as the job still uses the entries.
        QCOMPARE(Controls(form).ComboBoxUSBDevice->count(), 3);
        form.SetJobState(TJobState::Idle);
        form.close();
        // An accepted close drops the entries while the form object itself lives on.
        QCOMPARE(Controls(form).ComboBoxUSBDevice->count(), 0);
    }

    void aboutOpensLinkAndStays()
    {
        Fixture fixture;
        TMainForm& form = *fixture.Form;
        form.show();
        QStringList opened;
        // While this object lives, links go to the handler, so no browser is started. Returning
        // true reports the link as opened.
        platform::ScopedShellOpenHandler opener([&](const QString& target) {
            opened << target;
            return true;
        });
        bool wasModal = false;
        bool stayedOpen = false;
        // The about box is modal, so the trigger below returns only after it is closed. These
        // steps therefore run from a timer inside its event loop.
        QTimer::singleShot(0, form.AboutForm, [&] {
            wasModal = form.AboutForm->isVisible() && form.AboutForm->isModal();
            QTest::mouseClick(form.AboutForm->Label4, Qt::LeftButton);
            stayedOpen = form.AboutForm->isVisible();
            // This click ends the box's event loop; without it the test would hang.
            QTest::mouseClick(form.AboutForm->ButtonClose, Qt::LeftButton);
        });
        Controls(form).About1->trigger();
        QVERIFY(wasModal);
        QVERIFY(stayedOpen);
        QCOMPARE(opened, QStringList {"https://stickwright.org"});
        QVERIFY(!form.AboutForm->isVisible());
    }
};

// Unlike the other two tests, this one needs a full QApplication, because it creates widgets.
QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
