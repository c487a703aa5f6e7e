#include "app/uMainForm.h"

#include "app/IsoSelection.h"
#include "app/ProcessRule.h"
#include "app/StatusWidgets.h"
#include "app/uAbout.h"
#include "copy/ImageKind.h"
#include "copy/SevenZip.h"
#include "job/DeviceDescription.h"
#include "job/FormatStep.h"
#include "job/JobTexts.h"
#include "job/MountRelease.h"
#include "job/ProcessJob.h"
#include "job/ProgressText.h"
#include "platform/Application.h"
#include "platform/DeviceMonitor.h"
#include "platform/Error.h"
#include "platform/JobMounts.h"
#include "platform/MessageBox.h"
#include "platform/Notify.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "ui_uMainForm.h"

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

// The status bar's glyph, in logical pixels.
constexpr int StatusIconSize = 16;

// Keeps the label field safe whatever way text reaches it (typing, paste,
// input methods, the program): only what SanitizeLabel lets through stays.
// It also holds the field to 11 characters: a length limit of the field
// itself would cut a pasted text before its characters are spelled and
// filtered.
class TLabelValidator : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override
    {
        input = SanitizeLabel(input, pos);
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
    , FUi(std::make_unique<Ui_TMainForm>())
    , FVolumes(services.Volumes ? *services.Volumes : platform::Volumes::System())
    , FMounts(services.Mounts ? *services.Mounts : platform::JobMounts::System())
    , FProgramFolder(
          services.ProgramFolder.isEmpty() ? QCoreApplication::applicationDirPath() : services.ProgramFolder)
    , FPartitionCommand(
          services.PartitionCommand.isEmpty() ? PartitionCommandPath() : services.PartitionCommand)
    , FPrivileges(services.Privileges)
{
    // The images live in this static library; registering them is explicit.
    Q_INIT_RESOURCE(images);
    FUi->setupUi(this);
    FClientHeight = FUi->ClientArea->height();
    setFont(platform::WindowFont());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/images/emblem.png")));
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // The status bar: a glyph telling a job's outcome apart, then the text.
    FStatusIcon = new QLabel(FUi->StatusBarMain);
    FStatusIcon->setObjectName(QStringLiteral("StatusBarIcon"));
    FStatusIcon->setFixedSize(StatusIconSize, StatusIconSize);
    FStatusIcon->hide();
    FUi->StatusBarMain->addWidget(FStatusIcon);
    StatusBarPanel0 = new TElidedLabel(FUi->StatusBarMain);
    StatusBarPanel0->setObjectName(QStringLiteral("StatusBarPanel0"));
    FUi->StatusBarMain->addWidget(StatusBarPanel0, 1);
    FUi->SpeedButtonRefresh->setDefaultAction(FUi->Refresh1);
    FUi->SpeedButtonBrowse->setDefaultAction(FUi->Open1);

    OpenDialogISO = new QFileDialog(this);
    OpenDialogISO->setObjectName(QStringLiteral("OpenDialogISO"));
    OpenDialogISO->setFileMode(QFileDialog::ExistingFile);
    OpenDialogISO->setAcceptMode(QFileDialog::AcceptOpen);
    // Linux names are case-sensitive: the one entry "*.ISO" takes both spellings.
    OpenDialogISO->setNameFilter(QStringLiteral("*.ISO (*.ISO *.iso)"));
    OpenDialogISO->setOption(QFileDialog::HideNameFilterDetails);
    OpenDialogISO->setSizeGripEnabled(true);

    FUi->EditNewDriveLabel->setValidator(new TLabelValidator(FUi->EditNewDriveLabel));
    FUi->EditNewDriveLabel->installEventFilter(this);

    // Every handler runs guarded: an error it raises shows in the error box.
    const auto handler = [this](void (TMainForm::*method)()) {
        return platform::Guarded([this, method] { (this->*method)(); });
    };
    connect(FUi->ButtonProcess, &QPushButton::clicked, this, handler(&TMainForm::ButtonProcessClick));
    // The speed buttons trigger these items of the File menu, as F5 and Ctrl+O do.
    connect(FUi->Refresh1, &QAction::triggered, this, handler(&TMainForm::SpeedButtonRefreshClick));
    connect(FUi->Open1, &QAction::triggered, this, handler(&TMainForm::SpeedButtonBrowseClick));
    connect(
        FUi->ComboBoxUSBDevice, &QComboBox::currentIndexChanged, this, handler(&TMainForm::ApplyJobState));
    connect(FUi->EditISOFile, &QLineEdit::textChanged, this, handler(&TMainForm::EditISOFileChange));
    connect(FUi->CheckBoxFormatSelectedUSBDevice, &QCheckBox::clicked, this,
        handler(&TMainForm::CheckBoxFormatSelectedUSBDeviceClick));
    connect(FUi->CheckBoxCopyISOContentToUSBDevice, &QCheckBox::clicked, this,
        handler(&TMainForm::CheckBoxFormatSelectedUSBDeviceClick));
    connect(FUi->About1, &QAction::triggered, this, handler(&TMainForm::About1Click));
    connect(FUi->Exit1, &QAction::triggered, this, handler(&TMainForm::Exit1Click));

    // FormCreate: drops are taken from now on, the device list is filled,
    // then the start-up search.
    setAcceptDrops(true);
    FillDeviceList(QChar());
    StartupIsoSearch();
    FUi->ButtonProcess->setFocus();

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
    if (State == TJobState::Cancelling && FJob) {
        FJob->Cancel();
        const QList<TDriveInfo>& drives = FJob->Request().Drives;
        const QString what = FDiskImage ? QStringLiteral("image write") : QStringLiteral("copy");
        SetStatusText(drives.size() == 1
                ? QStringLiteral("Stopping the %1 to drive %2:...")
                      .arg(what, QString(drives.first().DriveLetter))
                : QStringLiteral("Stopping the %1 to %2 drives...").arg(what).arg(drives.size()));
    }
}

void TMainForm::ApplyJobState()
{
    const bool idle = FJobState == TJobState::Idle;
    // A disk image is written as it is: the boxes and the label keep their
    // values but do not apply while it is chosen.
    const bool diskImage = FDiskImage && FUi->CheckBoxCopyISOContentToUSBDevice->isChecked();
    FUi->ComboBoxUSBDevice->setEnabled(idle);
    for (QWidget* control : std::initializer_list<QWidget*> {
             FUi->CheckBoxFormatSelectedUSBDevice, FUi->CheckBoxCopyISOContentToUSBDevice})
        control->setEnabled(idle && !diskImage);
    // The speed buttons follow their menu items.
    FUi->Refresh1->setEnabled(idle);
    const bool format = FUi->CheckBoxFormatSelectedUSBDevice->isChecked();
    const bool copy = FUi->CheckBoxCopyISOContentToUSBDevice->isChecked();
    const bool pressable = idle ? ProcessEnabled(FUi->ComboBoxUSBDevice->currentIndex() >= 0, format, copy)
                                : FJobState == TJobState::Copying;
    FUi->ButtonProcess->setText(idle ? QStringLiteral("Process") : QStringLiteral("Cancel"));
    FUi->ButtonProcess->setEnabled(pressable);
    FCancelRequested = !pressable;
    SetEditEnabled(FUi->EditISOFile, idle && copy);
    FUi->Open1->setEnabled(idle && copy);
    SetEditEnabled(FUi->EditNewDriveLabel, idle && format && !diskImage);
}

void TMainForm::CheckBoxFormatSelectedUSBDeviceClick()
{
    ApplyJobState();
}

void TMainForm::FillDeviceList(QChar DriveLetter)
{
    FillDeviceList(DriveLetter, TListFallback::FirstEntry);
}

void TMainForm::FillDeviceList(QChar DriveLetter, TListFallback Fallback)
{
    {
        // One redraw, and no selection signals, for the whole rebuild.
        const QSignalBlocker blocker(FUi->ComboBoxUSBDevice);
        FUi->ComboBoxUSBDevice->setUpdatesEnabled(false);
        const auto endUpdate = qScopeGuard([this] { FUi->ComboBoxUSBDevice->setUpdatesEnabled(true); });

        ClearDeviceList();
        for (TDriveInfo& record : GetUSBDriveList(FVolumes))
            FDriveRecords.push_back(std::move(record));
        for (const TDriveInfo& record : FDriveRecords)
            FUi->ComboBoxUSBDevice->addItem(GetDeviceDescription(record));
        // One job may write them all.
        if (FDriveRecords.size() > 1)
            FUi->ComboBoxUSBDevice->addItem(QStringLiteral("All %1 USB drives").arg(FDriveRecords.size()));

        int selected = FUi->ComboBoxUSBDevice->count() > 0 && Fallback == TListFallback::FirstEntry ? 0 : -1;
        if (DriveLetter == AllDrivesEntry && FDriveRecords.size() > 1)
            selected = int(FDriveRecords.size());
        else if (!DriveLetter.isNull())
            for (int i = 0; i < int(FDriveRecords.size()); ++i)
                if (DriveInfoAt(i)->DriveLetter == DriveLetter) {
                    selected = i;
                    break;
                }
        FUi->ComboBoxUSBDevice->setCurrentIndex(selected);
    }
    // Also when the letters could not be read: an empty list never leaves
    // Process enabled.
    ApplyJobState();
}

void TMainForm::ClearDeviceList()
{
    FUi->ComboBoxUSBDevice->clear();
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
    // A selected drive that went away leaves no drive selected, and so does
    // a list left that way: another drive taking its place would be
    // formatted by a press meant for the first. Only a list that was empty
    // selects what comes.
    // The entry of every drive stays only while the drives are the same.
    const QList<TDriveInfo> selected = SelectedDrives();
    const auto letters = [](const QList<TDriveInfo>& drives) {
        QList<QChar> letters;
        for (const TDriveInfo& drive : drives)
            letters << drive.DriveLetter;
        return letters;
    };
    const bool all = selected.size() > 1;
    FillDeviceList(all           ? AllDrivesEntry
            : selected.isEmpty() ? QChar()
                                 : selected.first().DriveLetter,
        FUi->ComboBoxUSBDevice->count() > 0 ? TListFallback::None : TListFallback::FirstEntry);
    if (all && letters(SelectedDrives()) != letters(selected))
        FUi->ComboBoxUSBDevice->setCurrentIndex(-1);
}

PDriveInfo TMainForm::DriveInfoAt(int index) const
{
    // Entries put into the list by other hands have no record.
    if (index < 0 || index >= FUi->ComboBoxUSBDevice->count() || size_t(index) >= FDriveRecords.size())
        return nullptr;
    return &FDriveRecords[size_t(index)];
}

PDriveInfo TMainForm::SelectedDriveInfo() const
{
    return DriveInfoAt(FUi->ComboBoxUSBDevice->currentIndex());
}

QList<TDriveInfo> TMainForm::SelectedDrives() const
{
    const int index = FUi->ComboBoxUSBDevice->currentIndex();
    if (FDriveRecords.size() > 1 && index == int(FDriveRecords.size())
        && FUi->ComboBoxUSBDevice->count() == index + 1)
        return QList<TDriveInfo>(FDriveRecords.begin(), FDriveRecords.end());
    if (const PDriveInfo selected = SelectedDriveInfo())
        return {*selected};
    return {};
}

void TMainForm::SetStatusText(const QString& text)
{
    if (text == StatusText())
        return;
    StatusBarPanel0->SetFullText(text);
    emit StatusTextChanged(text);
}

QString TMainForm::StatusText() const
{
    return StatusBarPanel0->FullText();
}

void TMainForm::SetISOFileText(const QString& text)
{
    if (FUi->EditISOFile->text() != text)
        FUi->EditISOFile->setText(text);
}

void TMainForm::SetNewDriveLabelText(const QString& text)
{
    if (FUi->EditNewDriveLabel->text() != text)
        FUi->EditNewDriveLabel->setText(text);
}

void TMainForm::StartupIsoSearch()
{
    const QString path = FindStartupIso(FProgramFolder);
    if (!path.isEmpty())
        SetISOFileText(path);
}

void TMainForm::EditISOFileChange()
{
    const QString path = FUi->EditISOFile->text();
    if (const auto label = DeriveLabel(path, FUi->EditNewDriveLabel->text()))
        SetNewDriveLabelText(*label);
    // The probe reads a few sectors; a file it cannot read is told by the
    // check when Process is pressed.
    FDiskImage = false;
    if (QFileInfo(path).isFile()) {
        try {
            FDiskImage = ProbeImageKind(LoadedArchiveLibrary(), path) == TImageKind::DiskImage;
        } catch (const platform::Error&) {
        }
    }
    ApplyJobState();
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
    for (const platform::OwnMount& mount : FMounts.StillMounted()) {
        try {
            ReleaseJobMount(FVolumes, FMounts, mount.volume, FPartitionCommand, FPrivileges);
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
        // format step end by themselves, and no copy follows.
        FJob->Cancel();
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
    ShowStatusIcon(TStatusIcon::None);
    // A shutdown announced during the job ends the program as a signal does.
    FInhibitor.emplace(QStringLiteral("Writing a USB drive"), [this] { RequestEnd(); });
    // The window is given back on every way out, an error's included (its
    // box shows after), but a started job's, whose end gives it back.
    bool started = false;
    bool focusISOFile = false;
    const auto giveBack = qScopeGuard([&] {
        if (started)
            return;
        JobFinished(QChar(), TListFallback::FirstEntry);
        if (focusISOFile) {
            FUi->EditISOFile->setFocus();
            FUi->EditISOFile->selectAll();
        }
    });
    started = StartJob(focusISOFile);
}

bool TMainForm::StartJob(bool& FocusISOFile)
{
    using platform::MessageButtons;
    using platform::MessageIcon;

    TProcessRequest request;
    request.Format = FUi->CheckBoxFormatSelectedUSBDevice->isChecked();
    request.Copy = FUi->CheckBoxCopyISOContentToUSBDevice->isChecked();
    if (!request.Format && !request.Copy)
        return false;

    if (FUi->ComboBoxUSBDevice->count() == 0) {
        platform::ShowMessageBox(this, QStringLiteral("No USB devices found!"),
            QStringLiteral("No USB Devices"), MessageIcon::Warning, MessageButtons::Ok);
        return false;
    }

    SetISOFileText(platform::Trim(FUi->EditISOFile->text()));
    request.ISOFile = FUi->EditISOFile->text();
    if (request.Copy && !QFileInfo(request.ISOFile).isFile()) {
        platform::ShowMessageBox(this, ISOFileNotFoundText(request.ISOFile),
            QStringLiteral("ISO File Not Found"), MessageIcon::Warning, MessageButtons::Ok);
        FocusISOFile = true;
        return false;
    }

    request.Drives = SelectedDrives();
    if (request.Drives.isEmpty())
        return false;
    request.Listed = QList<TDriveInfo>(FDriveRecords.begin(), FDriveRecords.end());
    request.Label = FUi->EditNewDriveLabel->text();
    request.ProgramFolder = FProgramFolder;

    FJob = std::make_unique<TProcessJob>(
        TProcessServices {LoadedArchiveLibrary(), FVolumes, FMounts, FPartitionCommand, FPrivileges},
        std::move(request));
    // The job's signals reach this window queued, in the order sent.
    connect(FJob.get(), &TProcessJob::PhaseChanged, this, &TMainForm::JobPhaseChanged);
    connect(FJob.get(), &TProcessJob::StatusChanged, this, &TMainForm::JobStatusChanged);
    connect(FJob.get(), &TProcessJob::ProgressChanged, this, &TMainForm::JobProgressChanged);
    connect(FJob.get(), &TProcessJob::DriveFinished, this, [this](const TProcessOutcome& outcome) {
        FUi->TreeWidgetDrives->SetState(outcome.DriveLetter, outcome.Text);
    });
    ShowDriveStates(FJob->Request().Drives);
    connect(FJob.get(), &TProcessJob::Asked, this, &TMainForm::JobAsked);
    connect(FJob.get(), &TProcessJob::Finished, this, &TMainForm::JobEnded);
    emit JobStarting(*FJob);
    FJob->Start();
    return true;
}

void TMainForm::JobPhaseChanged(TJobPhase Phase)
{
    switch (Phase) {
    case TJobPhase::Checking:
        break;
    case TJobPhase::Formatting:
        SetNewDriveLabelText(platform::Trim(FUi->EditNewDriveLabel->text()));
        break;
    case TJobPhase::Copying:
    case TJobPhase::Writing:
    case TJobPhase::Verifying:
        if (FJobState == TJobState::Preparing)
            SetJobState(TJobState::Copying);
        // Each pass over the bytes (the copy or the write, then the
        // read-back) starts the bar again, named for it.
        FProgressPhase = ProgressPhaseName(Phase);
        FUi->TreeWidgetDrives->NewPhase();
        ShowProgressAmount(0, 0, 0);
        FUi->ProgressBarJob->show();
        break;
    }
    // Several drives tell their steps in their rows; the status bar tells
    // the phase they are in.
    const qsizetype drives = FJob ? FJob->Request().Drives.size() : 1;
    if (drives > 1 && FJobState != TJobState::Cancelling)
        if (const QString text = DrivesPhaseText(Phase, drives); !text.isEmpty())
            SetStatusText(text);
}

void TMainForm::JobStatusChanged(QChar DriveLetter, const QString& Text)
{
    // Each drive of several has its row; the status bar tells the phase.
    if (!FUi->TreeWidgetDrives->isHidden())
        FUi->TreeWidgetDrives->SetState(DriveLetter, Text);
    // After Cancel the window says that the job stops, until its outcome.
    else if (FJobState != TJobState::Cancelling)
        SetStatusText(Text);
}

void TMainForm::JobProgressChanged(QChar DriveLetter, qint64 Done, qint64 Total, qint64 ElapsedMs)
{
    const TDriveStatesView::TAmount all
        = FUi->TreeWidgetDrives->Progress(DriveLetter, {Done, Total, ElapsedMs});
    ShowProgressAmount(all.Done, all.Total, all.ElapsedMs);
}

void TMainForm::ShowDriveStates(const QList<TDriveInfo>& Drives)
{
    const bool several = Drives.size() > 1;
    FUi->TreeWidgetDrives->Begin(several ? Drives : QList<TDriveInfo>());
    FUi->TreeWidgetDrives->setVisible(several);
    // The window grows by the rows and gives the room back for one drive.
    const QRect view = FUi->TreeWidgetDrives->geometry();
    const int height = several ? view.y() + FUi->TreeWidgetDrives->height() + 6 : FClientHeight;
    FUi->ClientArea->setFixedHeight(height);
}

void TMainForm::JobAsked(const TJobQuestion& Question)
{
    using platform::MessageButtons;
    using platform::MessageIcon;
    const bool confirmation = Question.Kind == TJobQuestion::TKind::Confirmation;
    const platform::MessageResult answer = platform::ShowMessageBox(this, Question.Text, Question.Caption,
        confirmation ? MessageIcon::Question : MessageIcon::Warning,
        confirmation ? MessageButtons::YesNo : MessageButtons::Ok, confirmation ? 1 : 0);
    if (FJob)
        FJob->Answer(answer == platform::MessageResult::Yes);
}

void TMainForm::ShowProgressAmount(qint64 Done, qint64 Total, qint64 ElapsedMs)
{
    if (FJobState != TJobState::Cancelling)
        FUi->ProgressBarJob->SetLook(
            ProgressBarLook(FProgressPhase, Done, Total, ElapsedMs, QLocale::system()));
}

void TMainForm::JobEnded(const TProcessOutcome& Outcome)
{
    FJob.reset();
    if (!Outcome.Text.isEmpty())
        SetStatusText(Outcome.Text);
    switch (Outcome.Result) {
    case TJobResult::Succeeded:
        ShowStatusIcon(TStatusIcon::Done);
        break;
    case TJobResult::Failed:
    case TJobResult::Removed:
        ShowStatusIcon(TStatusIcon::Failed);
        break;
    case TJobResult::Cancelled:
        ShowStatusIcon(TStatusIcon::Stopped);
        break;
    case TJobResult::Refused:
    case TJobResult::Declined:
        break;
    }
    // A drive that went away is not replaced by another in the list; a
    // refusal that found the drive changed reads the list as before. A job
    // of several drives selects the entry of every drive again.
    const bool several = !FUi->TreeWidgetDrives->isHidden();
    JobFinished(several ? AllDrivesEntry : Outcome.DriveLetter,
        Outcome.Result == TJobResult::Refused ? TListFallback::FirstEntry : TListFallback::None);
    if (!Outcome.Error.isEmpty())
        platform::Application::ShowError(Outcome.Error);
}

void TMainForm::ShowStatusIcon(TStatusIcon Icon)
{
    struct TGlyph {
        const char* Resource;
        const char* Name; // for a screen reader
    };
    static constexpr TGlyph glyphs[] = {{nullptr, ""}, {":/images/done.svg", "Done"},
        {":/images/failed.svg", "Failed"}, {":/images/stopped.svg", "Stopped"}};
    const TGlyph& glyph = glyphs[int(Icon)];
    FStatusIcon->setVisible(glyph.Resource != nullptr);
    FStatusIcon->setPixmap(glyph.Resource
            ? QIcon(QString::fromLatin1(glyph.Resource))
                  .pixmap(QSize(StatusIconSize, StatusIconSize), devicePixelRatioF())
            : QPixmap());
    FStatusIcon->setAccessibleName(QString::fromLatin1(glyph.Name));
}

void TMainForm::JobFinished(QChar DriveLetter, TListFallback Fallback)
{
    SetJobState(TJobState::Idle);
    FillDeviceList(DriveLetter, Fallback);
    FUi->ProgressBarJob->hide();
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
    if (watched == FUi->EditNewDriveLabel && event->type() == QEvent::KeyPress) {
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
