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
#include "platform/FileSystemProbe.h"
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

    EditNewDriveLabel->setMaxLength(platform::FatLabelLength);
    EditNewDriveLabel->setValidator(new TLabelValidator(EditNewDriveLabel));
    EditNewDriveLabel->installEventFilter(this);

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

void TMainForm::SetJobState(TJobState State)
{
    FJobState = State;
    ApplyJobState();
}

void TMainForm::ApplyJobState()
{
    const bool idle = FJobState == TJobState::Idle;
    for (QWidget* control : std::initializer_list<QWidget*> {ComboBoxUSBDevice, SpeedButtonRefresh,
             CheckBoxFormatSelectedUSBDevice, CheckBoxCopyISOContentToUSBDevice})
        control->setEnabled(idle);
    const bool format = CheckBoxFormatSelectedUSBDevice->isChecked();
    const bool copy = CheckBoxCopyISOContentToUSBDevice->isChecked();
    const bool pressable
        = idle ? ProcessEnabled(ComboBoxUSBDevice->count(), format, copy) : FJobState == TJobState::Copying;
    ButtonProcess->setText(idle ? QStringLiteral("Process") : QStringLiteral("Cancel"));
    ButtonProcess->setEnabled(pressable);
    FCancelRequested = !pressable;
    SetEditEnabled(EditISOFile, idle && copy);
    SpeedButtonBrowse->setEnabled(idle && copy);
    SetEditEnabled(EditNewDriveLabel, idle && format);
}

void TMainForm::CheckBoxFormatSelectedUSBDeviceClick()
{
    ApplyJobState();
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
                TDriveInfo record;
                if (GetDriveInfo(FVolumes, letter, record) && record.DriveIsUSB)
                    FDriveRecords.push_back(std::move(record));
            }
        }
        for (const TDriveInfo& record : FDriveRecords)
            ComboBoxUSBDevice->addItem(GetDeviceDescription(record));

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
    ApplyJobState();
}

void TMainForm::ClearDeviceList()
{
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
    if (FJobState != TJobState::Idle)
        return;
    const PDriveInfo selected = SelectedDriveInfo();
    FillDeviceList(selected ? selected->DriveLetter : QChar());
}

PDriveInfo TMainForm::DriveInfoAt(int index) const
{
    // Entries put into the list by other hands have no record.
    if (index < 0 || index >= ComboBoxUSBDevice->count() || size_t(index) >= FDriveRecords.size())
        return nullptr;
    return &FDriveRecords[size_t(index)];
}

PDriveInfo TMainForm::SelectedDriveInfo() const
{
    return DriveInfoAt(ComboBoxUSBDevice->currentIndex());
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
    return FJobState == TJobState::Idle;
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

void TMainForm::RequestEnd()
{
    FEndRequested = true;
    switch (FJobState) {
    case TJobState::Idle:
        emit EndAllowed();
        break;
    case TJobState::Preparing:
        // The question before the format is answered No; the check and the
        // format step end by themselves.
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
        break;
    case TJobState::Copying:
        SetJobState(TJobState::Cancelling);
        break;
    case TJobState::Cancelling:
        break;
    }
}

void TMainForm::ButtonProcessClick()
{
    // A press while a copy runs is the cancel request.
    if (FJobState == TJobState::Copying) {
        SetJobState(TJobState::Cancelling);
        return;
    }

    SetJobState(TJobState::Preparing);
    SetStatusText(QString());
    // A shutdown announced during the job ends the program as a signal does.
    FInhibitor.emplace(QStringLiteral("Writing a USB drive"), [this] { RequestEnd(); });

    // The window is given back on every way out, an error's included (its
    // box shows after), except a started copy's: the worker's end gives it
    // back. The letter is the request's, never the entry's: a refill of the
    // list frees the entries.
    QChar letter;
    bool focusISOFile = false;
    bool copyStarted = false;
    const auto giveBack = qScopeGuard([&] {
        if (copyStarted)
            return;
        JobFinished(letter);
        if (focusISOFile) {
            EditISOFile->setFocus();
            EditISOFile->selectAll();
        }
    });
    const std::variant<TJobRequest, TNoJob> asked = ReadJobRequest();
    if (const auto* none = std::get_if<TNoJob>(&asked)) {
        focusISOFile = none->FocusISOFile;
        return;
    }
    const TJobRequest& request = std::get<TJobRequest>(asked);
    letter = request.Drive.DriveLetter;
    if (!PrepareDrive(request) || !request.Copy)
        return;
    if (FEndRequested) {
        // Asked to end before the copy began: the drive goes back as it is.
        ReleaseJobMount(
            FVolumes, letter, FPartitionCommand, FPrivileges, [] { QCoreApplication::processEvents(); });
        SetStatusText(JobOutcomeText(letter, TJobStage::Done, true, {}));
        return;
    }
    SetJobState(TJobState::Copying);
    SetStatusText(QStringLiteral("Copying ISO content to drive %1:...").arg(request.Drive.DriveLetter));
    StartCopy(request.ISOFile, request.Drive.DriveLetter);
    copyStarted = true;
}

std::variant<TMainForm::TJobRequest, TMainForm::TNoJob> TMainForm::ReadJobRequest()
{
    using platform::MessageButtons;
    using platform::MessageIcon;

    TJobRequest request;
    request.Format = CheckBoxFormatSelectedUSBDevice->isChecked();
    request.Copy = CheckBoxCopyISOContentToUSBDevice->isChecked();
    if (!request.Format && !request.Copy)
        return TNoJob {};

    if (ComboBoxUSBDevice->count() == 0) {
        platform::ShowMessageBox(this, QStringLiteral("No USB devices found!"),
            QStringLiteral("No USB Devices"), MessageIcon::Warning, MessageButtons::Ok);
        return TNoJob {};
    }

    SetISOFileText(platform::Trim(EditISOFile->text()));
    request.ISOFile = EditISOFile->text();
    if (request.Copy && !QFileInfo(request.ISOFile).isFile()) {
        platform::ShowMessageBox(this, ISOFileNotFoundText(request.ISOFile),
            QStringLiteral("ISO File Not Found"), MessageIcon::Warning, MessageButtons::Ok);
        return TNoJob {.FocusISOFile = true};
    }

    request.Drive = *SelectedDriveInfo();
    return request;
}

bool TMainForm::PrepareDrive(const TJobRequest& Request)
{
    using platform::MessageButtons;
    using platform::MessageIcon;

    const TDriveInfo& selected = Request.Drive;
    const QChar letter = selected.DriveLetter;
    // Nothing is written for a job that cannot finish. A copy without format
    // may have mounted the volume to learn its room: that mount goes first.
    QStringList wimSets;
    if (const std::optional<TJobRefusal> refusal = CheckJob(LoadedArchiveLibrary(), FVolumes, selected,
            {Request.ISOFile, Request.Format, Request.Copy,
                !SafeVolumeLabel(EditNewDriveLabel->text()).isEmpty(), FProgramFolder},
            &wimSets)) {
        ReleaseJobMount(
            FVolumes, letter, FPartitionCommand, FPrivileges, [] { QCoreApplication::processEvents(); });
        const TRefusalBox box = RefusalBox(*refusal, letter, Request.Format);
        platform::ShowMessageBox(this, box.Text, box.Caption, MessageIcon::Warning, MessageButtons::Ok);
        return false;
    }

    QList<const TDriveInfo*> listed;
    for (const TDriveInfo& record : FDriveRecords)
        listed << &record;
    if (Request.Format
        && platform::ShowMessageBox(this,
               FormatConfirmationText(selected, listed) + WimSetConfirmationText(wimSets),
               QStringLiteral("Are you sure?"), MessageIcon::Question, MessageButtons::YesNo, 1)
            != platform::MessageResult::Yes)
        return false;

    // The drive under the letter must still be the volume that was listed.
    TDriveInfo fresh;
    if (!GetDriveInfo(FVolumes, letter, fresh) || fresh.VolumeSerialNumber != selected.VolumeSerialNumber
        || fresh.DeviceNumber != selected.DeviceNumber) {
        platform::ShowMessageBox(this,
            QStringLiteral("Selected device not found. Please refresh the device list and try again."),
            QStringLiteral("Device Not Found"), MessageIcon::Warning, MessageButtons::Ok);
        FillDeviceList(QChar());
        return false;
    }

    if (!Request.Format)
        return true;
    SetNewDriveLabelText(platform::Trim(EditNewDriveLabel->text()));
    // Its outcome shows in the status bar; a failed format ends the job, as
    // a copy onto whatever the drive holds now is not what was asked. The
    // new volume is mounted for the copy; without one it is released before
    // the outcome shows.
    const auto processMessages = [] { QCoreApplication::processEvents(); };
    return RunFormatStep(
        selected.DeviceNumber, letter, EditNewDriveLabel->text(),
        [this](const QString& text) { SetStatusText(text); }, processMessages, FPartitionCommand,
        [&](bool formatted) {
            if (formatted)
                FVolumes.RecordCommandMount(letter);
            if (!Request.Copy)
                ReleaseJobMount(FVolumes, letter, FPartitionCommand, FPrivileges, processMessages);
        },
        FPrivileges);
}

void TMainForm::StartCopy(const QString& ISOFile, QChar DriveLetter)
{
    auto* worker = new TISOThread(FVolumes, FCancelRequested);
    worker->FISOFile = ISOFile;
    worker->FDriveLetter = DriveLetter;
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
    JobFinished(DriveLetter);
}

void TMainForm::JobFinished(QChar DriveLetter)
{
    SetJobState(TJobState::Idle);
    FillDeviceList(DriveLetter);
    ProgressBarJob->hide();
    FInhibitor.reset();
    if (FEndRequested) {
        emit EndAllowed();
        return;
    }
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
