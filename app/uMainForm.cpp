#include "app/uMainForm.h"

#include "app/DeviceDescription.h"
#include "app/FormatStep.h"
#include "app/IsoSelection.h"
#include "app/JobTexts.h"
#include "app/MountRelease.h"
#include "app/ProcessRule.h"
#include "app/ProgressText.h"
#include "app/VolumeMount.h"
#include "app/uAbout.h"
#include "copy/uISOThread.h"
#include "platform/Application.h"
#include "platform/DeviceMonitor.h"
#include "platform/MessageBox.h"
#include "platform/Notify.h"
#include "platform/Text.h"
#include "platform/Volumes.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMimeData>
#include <QScopeGuard>
#include <QScreen>
#include <QValidator>

namespace {

// Keeps the label field safe whatever way text reaches it (typing, paste,
// input methods, the program): only what SanitizeLabel lets through stays.
class TLabelValidator : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override
    {
        const QString clean = SanitizeLabel(input);
        if (clean != input) {
            pos = static_cast<int>(SanitizeLabel(input.left(pos)).size());
            input = clean;
        }
        return Acceptable;
    }
};

// Disabled edit fields take the button-face colour, enabled ones the window colour.
void SetEditEnabled(QLineEdit* edit, bool enabled)
{
    edit->setEnabled(enabled);
    QPalette palette = edit->palette();
    const QPalette standard = QApplication::palette(edit);
    palette.setColor(QPalette::Base,
        enabled ? standard.color(QPalette::Active, QPalette::Base) : standard.color(QPalette::Button));
    edit->setPalette(palette);
}

} // namespace

TMainForm::TMainForm(TMainFormServices services, QWidget* parent)
    : QMainWindow(parent)
    , FVolumes(services.Volumes ? *services.Volumes : platform::Volumes::System())
    , FProgramFolder(
          services.ProgramFolder.isEmpty() ? QCoreApplication::applicationDirPath() : services.ProgramFolder)
    , FPartitionCommand(
          services.PartitionCommand.isEmpty() ? PartitionCommandPath() : services.PartitionCommand)
    , FPrivileges(services.Privileges)
    , FBeforeReadBack(std::move(services.BeforeReadBack))
{
    // The images live in this static library; registering them is explicit.
    Q_INIT_RESOURCE(images);
    setupUi(this);
    setFont(platform::WindowFont());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/images/emblem.png")));
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    StatusBarPanel0 = new QLabel(StatusBarMain);
    StatusBarPanel0->setObjectName(QStringLiteral("StatusBarPanel0"));
    StatusBarMain->addWidget(StatusBarPanel0, 1);
    StatusBarMain->addPermanentWidget(ProgressBarJob);

    OpenDialogISO = new QFileDialog(this);
    OpenDialogISO->setObjectName(QStringLiteral("OpenDialogISO"));
    OpenDialogISO->setFileMode(QFileDialog::ExistingFile);
    OpenDialogISO->setAcceptMode(QFileDialog::AcceptOpen);
    // Linux names are case-sensitive: the one entry "*.ISO" takes both spellings.
    OpenDialogISO->setNameFilter(QStringLiteral("*.ISO (*.ISO *.iso)"));
    OpenDialogISO->setOption(QFileDialog::HideNameFilterDetails);
    OpenDialogISO->setSizeGripEnabled(true);

    EditNewDriveLabel->setMaxLength(MaxLabelLength);
    EditNewDriveLabel->setValidator(new TLabelValidator(EditNewDriveLabel));
    EditNewDriveLabel->installEventFilter(this);
    ButtonProcess->installEventFilter(this);
    FCancelRequested = !ButtonProcess->isEnabled();

    // Every handler runs guarded: an error it raises shows in the error box.
    const auto handler = [this](void (TMainForm::*method)()) {
        return platform::Guarded([this, method] { (this->*method)(); });
    };
    connect(ButtonProcess, &QPushButton::clicked, this, handler(&TMainForm::ButtonProcessClick));
    connect(SpeedButtonRefresh, &QToolButton::clicked, this, handler(&TMainForm::SpeedButtonRefreshClick));
    connect(SpeedButtonBrowse, &QToolButton::clicked, this, handler(&TMainForm::SpeedButtonBrowseClick));
    connect(EditISOFile, &QLineEdit::textChanged, this, handler(&TMainForm::EditISOFileChange));
    connect(CheckBoxFormatSelectedUSBDevice, &QCheckBox::clicked, this,
        handler(&TMainForm::CheckBoxFormatSelectedUSBDeviceClick));
    connect(CheckBoxCopyISOContentToUSBDevice, &QCheckBox::clicked, this,
        handler(&TMainForm::CheckBoxFormatSelectedUSBDeviceClick));
    connect(About1, &QAction::triggered, this, handler(&TMainForm::About1Click));
    connect(Exit1, &QAction::triggered, this, handler(&TMainForm::Exit1Click));

    // FormCreate: drops are taken from now on, the device list is filled,
    // then the start-up search.
    setAcceptDrops(true);
    FillDeviceList(QChar());
    StartupIsoSearch();
    ButtonProcess->setFocus();

    // A user's copy cannot mount a volume itself.
    if (!FPrivileges.root)
        FVolumes.SetMounter(UserVolumeMounter(FPartitionCommand, FPrivileges));
    if (!services.Volumes) {
        FDeviceMonitor = new platform::DeviceMonitor(this);
        connect(FDeviceMonitor, &platform::DeviceMonitor::Changed, this, handler(&TMainForm::WMDeviceChange));
    }

    AboutForm = new TAboutForm(this);
}

TMainForm::~TMainForm()
{
    // FormDestroy: no more drops.
    setAcceptDrops(false);
}

void TMainForm::ApplyProcessRule()
{
    ButtonProcess->setEnabled(ProcessEnabled(ComboBoxUSBDevice->count(),
        CheckBoxFormatSelectedUSBDevice->isChecked(), CheckBoxCopyISOContentToUSBDevice->isChecked()));
}

void TMainForm::CheckBoxFormatSelectedUSBDeviceClick()
{
    ApplyProcessRule();
    const bool copy = CheckBoxCopyISOContentToUSBDevice->isChecked();
    SetEditEnabled(EditISOFile, copy);
    SpeedButtonBrowse->setEnabled(copy);
    SetEditEnabled(EditNewDriveLabel, CheckBoxFormatSelectedUSBDevice->isChecked());
}

void TMainForm::FillDeviceList(QChar DriveLetter)
{
    {
        // One redraw, and no selection signals, for the whole rebuild.
        const QSignalBlocker blocker(ComboBoxUSBDevice);
        ComboBoxUSBDevice->setUpdatesEnabled(false);
        const auto endUpdate = qScopeGuard([this] { ComboBoxUSBDevice->setUpdatesEnabled(true); });

        ClearDeviceList();
        const platform::Volumes::Snapshot snapshot(FVolumes);
        TDriveList letters;
        if (GetDriveList(FVolumes, letters)) {
            for (QChar letter : letters) {
                auto record = std::make_unique<TDriveInfo>();
                if (!GetDriveInfo(FVolumes, letter, *record) || !record->DriveIsUSB)
                    continue;
                // The record is owned before an item points at it.
                const PDriveInfo info = FDriveRecords.emplace_back(std::move(record)).get();
                ComboBoxUSBDevice->addItem(GetDeviceDescription(*info), QVariant::fromValue<void*>(info));
            }
        }

        int selected = ComboBoxUSBDevice->count() > 0 ? 0 : -1;
        if (!DriveLetter.isNull())
            for (int i = 0; i < ComboBoxUSBDevice->count(); ++i)
                if (DriveInfoAt(i)->DriveLetter == DriveLetter) {
                    selected = i;
                    break;
                }
        ComboBoxUSBDevice->setCurrentIndex(selected);
    }
    // Also when the letters could not be read: an empty list never leaves
    // Process enabled.
    ApplyProcessRule();
}

void TMainForm::ClearDeviceList()
{
    // The items go first, so none points at a released record.
    ComboBoxUSBDevice->clear();
    FDriveRecords.clear();
}

void TMainForm::SpeedButtonRefreshClick()
{
    FillDeviceList(QChar());
}

void TMainForm::WMDeviceChange()
{
    // A job holds an entry of the list; its end reads the list again anyway.
    if (ButtonProcess->text() != QStringLiteral("Process"))
        return;
    const PDriveInfo selected = SelectedDriveInfo();
    FillDeviceList(selected ? selected->DriveLetter : QChar());
}

PDriveInfo TMainForm::DriveInfoAt(int index) const
{
    if (index < 0 || index >= ComboBoxUSBDevice->count())
        return nullptr;
    return static_cast<PDriveInfo>(ComboBoxUSBDevice->itemData(index).value<void*>());
}

PDriveInfo TMainForm::SelectedDriveInfo() const
{
    return DriveInfoAt(ComboBoxUSBDevice->currentIndex());
}

void TMainForm::EnableDisableControls(bool EnabledFlag)
{
    for (QWidget* control : std::initializer_list<QWidget*> {ComboBoxUSBDevice, SpeedButtonRefresh,
             CheckBoxFormatSelectedUSBDevice, CheckBoxCopyISOContentToUSBDevice})
        control->setEnabled(EnabledFlag);
    ApplyProcessRule();
    if (EnabledFlag) {
        ButtonProcess->setText(QStringLiteral("Process"));
        CheckBoxFormatSelectedUSBDeviceClick();
    } else {
        SetEditEnabled(EditNewDriveLabel, false);
        SetEditEnabled(EditISOFile, false);
        SpeedButtonBrowse->setEnabled(false);
    }
}

void TMainForm::SetStatusText(const QString& text)
{
    StatusBarPanel0->setText(text);
    emit StatusTextChanged(text);
}

QString TMainForm::StatusText() const
{
    return StatusBarPanel0->text();
}

void TMainForm::SetISOFileText(const QString& text)
{
    if (EditISOFile->text() != text)
        EditISOFile->setText(text);
}

void TMainForm::SetNewDriveLabelText(const QString& text)
{
    if (EditNewDriveLabel->text() != text)
        EditNewDriveLabel->setText(text);
}

void TMainForm::StartupIsoSearch()
{
    const QString path = FindStartupIso(FProgramFolder);
    if (!path.isEmpty())
        SetISOFileText(path);
}

void TMainForm::EditISOFileChange()
{
    if (const auto label = DeriveLabel(EditISOFile->text(), EditNewDriveLabel->text()))
        SetNewDriveLabelText(*label);
}

void TMainForm::SpeedButtonBrowseClick()
{
    OpenDialogISO->setDirectory(FProgramFolder);
    if (OpenDialogISO->exec() != QDialog::Accepted)
        return;
    const QStringList files = OpenDialogISO->selectedFiles();
    if (!files.isEmpty())
        SetISOFileText(files.first());
}

void TMainForm::TakeDroppedFiles(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            if (const auto path = DroppedIsoPath(url.toLocalFile()))
                SetISOFileText(*path);
}

void TMainForm::EditNewDriveLabelKeyPress(char16_t& key)
{
    if (!LabelKeyAccepted(key))
        key = 0;
}

bool TMainForm::FormCloseQuery() const
{
    return ButtonProcess->text() == QStringLiteral("Process");
}

void TMainForm::FormClose()
{
    ClearDeviceList();
    // A job releases its mount when it ends; one that could not be is tried
    // once more, so no stick stays mounted by a program that is gone.
    for (const QChar letter : FVolumes.OwnMounts()) {
        try {
            ReleaseJobMount(FVolumes, letter, FPartitionCommand, FPrivileges, {});
        } catch (const platform::Error& error) {
            qWarning("%s", error.what());
        }
    }
}

void TMainForm::ButtonProcessClick()
{
    // A press while a copy runs is the cancel request: the disabled button.
    if (ButtonProcess->text() == QStringLiteral("Cancel")) {
        ButtonProcess->setEnabled(false);
        return;
    }

    ButtonProcess->setText(QStringLiteral("Cancel"));
    EnableDisableControls(false);
    ButtonProcess->setEnabled(false);
    SetStatusText(QString());
    FSleepInhibitor.emplace(QStringLiteral("Writing a USB drive"));

    // The clean-up reads the letter copied from the entry, never the entry:
    // a refill of the list frees the entries.
    QChar selectedLetter;
    bool workerStarted = false;
    bool focusISOFile = false;
    const auto cleanUp = qScopeGuard([&] {
        if (workerStarted)
            return; // the worker gives the window back when it ends
        ButtonProcess->setText(QStringLiteral("Process"));
        EnableDisableControls(true);
        FillDeviceList(selectedLetter);
        JobFinished();
        if (focusISOFile) {
            EditISOFile->setFocus();
            EditISOFile->selectAll();
        }
    });
    ProcessJob(selectedLetter, workerStarted, focusISOFile);
}

void TMainForm::ProcessJob(QChar& SelectedLetter, bool& WorkerStarted, bool& FocusISOFile)
{
    using platform::MessageButtons;
    using platform::MessageIcon;

    const bool format = CheckBoxFormatSelectedUSBDevice->isChecked();
    const bool copy = CheckBoxCopyISOContentToUSBDevice->isChecked();
    if (!format && !copy)
        return;

    if (ComboBoxUSBDevice->count() == 0) {
        platform::ShowMessageBox(this, QStringLiteral("No USB devices found!"),
            QStringLiteral("No USB Devices"), MessageIcon::Warning, MessageButtons::Ok);
        return;
    }

    SetISOFileText(platform::Trim(EditISOFile->text()));
    const QString isoFile = EditISOFile->text();
    if (copy && !QFileInfo(isoFile).isFile()) {
        platform::ShowMessageBox(this, ISOFileNotFoundText(isoFile), QStringLiteral("ISO File Not Found"),
            MessageIcon::Warning, MessageButtons::Ok);
        FocusISOFile = true;
        return;
    }

    const PDriveInfo selected = SelectedDriveInfo();
    SelectedLetter = selected->DriveLetter;

    // Nothing is written for a job that cannot finish. A copy without format
    // may have mounted the volume to learn its room: that mount goes first.
    QStringList wimSets;
    if (const std::optional<TJobRefusal> refusal = CheckJob(FVolumes, *selected,
            {isoFile, format, copy, !SafeVolumeLabel(EditNewDriveLabel->text()).isEmpty(), FProgramFolder},
            &wimSets)) {
        ReleaseJobMount(FVolumes, SelectedLetter, FPartitionCommand, FPrivileges,
            [] { QCoreApplication::processEvents(); });
        const TRefusalBox box = RefusalBox(*refusal, SelectedLetter, format);
        platform::ShowMessageBox(this, box.Text, box.Caption, MessageIcon::Warning, MessageButtons::Ok);
        return;
    }

    QList<const TDriveInfo*> listed;
    for (int i = 0; i < ComboBoxUSBDevice->count(); ++i)
        listed << DriveInfoAt(i);
    if (format
        && platform::ShowMessageBox(this,
               FormatConfirmationText(*selected, listed) + WimSetConfirmationText(wimSets),
               QStringLiteral("Are you sure?"), MessageIcon::Question, MessageButtons::YesNo, 1)
            != platform::MessageResult::Yes)
        return;

    // The drive under the letter must still be the volume that was listed.
    TDriveInfo fresh;
    if (!GetDriveInfo(FVolumes, SelectedLetter, fresh)
        || fresh.VolumeSerialNumber != selected->VolumeSerialNumber
        || fresh.DeviceNumber != selected->DeviceNumber) {
        platform::ShowMessageBox(this,
            QStringLiteral("Selected device not found. Please refresh the device list and try again."),
            QStringLiteral("Device Not Found"), MessageIcon::Warning, MessageButtons::Ok);
        FillDeviceList(QChar());
        return;
    }

    if (format) {
        SetNewDriveLabelText(platform::Trim(EditNewDriveLabel->text()));
        // Its outcome shows in the status bar; a failed format ends the job,
        // as a copy onto whatever the drive holds now is not what was asked.
        // The new volume is mounted for the copy; without one it is released
        // before the outcome shows.
        const auto processMessages = [] { QCoreApplication::processEvents(); };
        if (!RunFormatStep(
                selected->DeviceNumber, SelectedLetter, EditNewDriveLabel->text(),
                [this](const QString& text) { SetStatusText(text); }, processMessages, FPartitionCommand,
                [&](bool formatted) {
                    if (formatted)
                        FVolumes.RecordCommandMount(SelectedLetter);
                    if (!copy)
                        ReleaseJobMount(
                            FVolumes, SelectedLetter, FPartitionCommand, FPrivileges, processMessages);
                },
                FPrivileges))
            return;
    }

    ButtonProcess->setEnabled(true);

    if (copy) {
        SetStatusText(QStringLiteral("Copying ISO content to drive %1:...").arg(SelectedLetter));
        StartCopy(isoFile, selected);
        WorkerStarted = true;
    }
}

void TMainForm::StartCopy(const QString& ISOFile, PDriveInfo DriveInfo)
{
    auto* worker = new TISOThread(FVolumes, FCancelRequested);
    worker->FISOFile = ISOFile;
    worker->FDriveInfo = DriveInfo;
    worker->FReleaseMount = [&volumes = FVolumes, command = FPartitionCommand, privileges = FPrivileges](
                                QChar letter) { ReleaseJobMount(volumes, letter, command, privileges, {}); };
    worker->FBeforeReadBack = FBeforeReadBack;
    ShowProgressAmount(0, 0, 0);
    ProgressBarJob->show();
    // The worker's signals reach this window queued, in the order sent.
    connect(worker, &TISOThread::ProgressText, this, &TMainForm::SetStatusText);
    connect(worker, &TISOThread::ProgressAmount, this, &TMainForm::ShowProgressAmount);
    connect(worker, &TISOThread::JobEnded, this, &TMainForm::CopyJobEnded);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void TMainForm::ShowProgressAmount(qint64 Done, qint64 Total, qint64 ElapsedMs)
{
    const TProgressBarLook look = ProgressBarLook(Done, Total, ElapsedMs, QLocale::system());
    ProgressBarJob->setValue(look.Value);
    // The bar's format reads % as a placeholder.
    ProgressBarJob->setFormat(QString(look.Text).replace(u'%', QStringLiteral("%%")));
    ProgressBarJob->setToolTip(look.ToolTip);
}

void TMainForm::CopyJobEnded(const QString& OutcomeText, QChar DriveLetter)
{
    SetStatusText(OutcomeText);
    ButtonProcess->setText(QStringLiteral("Process"));
    EnableDisableControls(true);
    FillDeviceList(DriveLetter);
    JobFinished();
}

void TMainForm::JobFinished()
{
    ProgressBarJob->hide();
    FSleepInhibitor.reset();
    if (!isActiveWindow() && !StatusText().isEmpty())
        platform::Notify(windowTitle(), StatusText());
}

void TMainForm::About1Click()
{
    AboutForm->exec();
}

void TMainForm::Exit1Click()
{
    close();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); }))
        event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event)
{
    TakeDroppedFiles(event->mimeData()->urls());
    event->acceptProposedAction();
}

void TMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (FCentred)
        return;
    FCentred = true;
    if (const QScreen* current = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(current->availableGeometry().center());
        move(frame.topLeft());
    }
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ButtonProcess && event->type() == QEvent::EnabledChange)
        FCancelRequested = !ButtonProcess->isEnabled();
    if (watched == EditNewDriveLabel && event->type() == QEvent::KeyPress) {
        // Typed characters only: Tab stays focus navigation, and shortcuts such
        // as paste are not typing (their text passes the label validator).
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool shortcut = key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier);
        if (!key->text().isEmpty() && !shortcut && key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab)
            for (QChar c : key->text()) {
                char16_t code = c.unicode();
                EditNewDriveLabelKeyPress(code);
                if (code == 0)
                    return true;
            }
    }
    return QMainWindow::eventFilter(watched, event);
}
