#pragma once

#include "drive/uDrive.h"
#include "platform/Inhibit.h"
#include "platform/Privileged.h"

#include <QMainWindow>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class QFileDialog;
class QLabel;
class QUrl;
class TAboutForm;
class TElidedLabel;
class TProcessJob;
struct TProcessOutcome;
struct TJobQuestion;
enum class TJobPhase;
class Ui_TMainForm;

namespace platform {
class DeviceMonitor;
class JobMounts;
class Volumes;
} // namespace platform

// What the main window takes from its surroundings. The defaults are the real
// system; tests hand in their own.
struct TMainFormServices {
    // The volumes the device list is read from; null means the system's,
    // whose changes the window then follows.
    platform::Volumes* Volumes = nullptr;
    // The record of the mounts the jobs make; null means the system's.
    platform::JobMounts* Mounts = nullptr;
    // The folder the start-up search and the file dialog look in; empty means
    // the folder of the running program.
    QString ProgramFolder;
    // The partitioning command the format step runs; empty means the one
    // installed with the program.
    QString PartitionCommand;
    // Whether the partitioning command, and the mounts the copy needs, go
    // through pkexec.
    platform::Privileges Privileges = platform::SystemPrivileges();
};

// Where the window's job stands. The window keeps it and ApplyJobState puts
// it on the controls.
enum class TJobState {
    Idle, // "Process", enabled by the Process rule; the other controls as the boxes say
    Preparing, // the check, the confirmation and the format: "Cancel", off, like every control
    Copying, // the copy and its read-back run: "Cancel", the one control on
    Cancelling, // Cancel was pressed: "Cancel", off, until the job ends
};

// Asked of FillDeviceList in place of a drive's letter: the list's last
// entry, which stands for every listed drive when there are several.
constexpr QChar AllDrivesEntry = u'*';

// What the device list selects when the drive asked for is not listed.
enum class TListFallback {
    FirstEntry,
    None, // the user picks one: the drive asked for went away
};

// The glyph before the status text, telling a job's outcome apart.
enum class TStatusIcon { None, Done, Failed, Stopped };

// The main window: it asks for the job (TProcessJob) and shows it. The job's
// state is one value (TJobState); the device list's records are held beside
// the list, one per entry, in entry order. Its controls carry their names as
// object names.
class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    explicit TMainForm(TMainFormServices services = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    QFileDialog* OpenDialogISO = nullptr;
    TElidedLabel* StatusBarPanel0 = nullptr;
    TAboutForm* AboutForm = nullptr;

    // Rebuilds the device list and selects the drive of DriveLetter (or the
    // entry of every drive, AllDrivesEntry), or the first entry when that is
    // NUL or not listed (else as Fallback says);
    // then applies the job state (and with it the Process-enabled rule).
    void FillDeviceList(QChar DriveLetter);
    void FillDeviceList(QChar DriveLetter, TListFallback Fallback);
    // Removes every entry and releases its record.
    void ClearDeviceList();
    void SpeedButtonRefreshClick();
    // The system's notice that USB disks or mounts changed: while idle, the
    // list is read again, keeping the selected drive where it is still listed.
    void WMDeviceChange();
    // The record of the selected entry (null when the list is empty); valid
    // until the next rebuild or clear of the list.
    PDriveInfo SelectedDriveInfo() const;
    // The drives the selected entry stands for: its drive, every listed
    // drive for the last entry ("All N USB drives"), none when nothing is
    // selected.
    QList<TDriveInfo> SelectedDrives() const;
    PDriveInfo DriveInfoAt(int index) const;

    // Makes State the job's state and shows it on the controls.
    void SetJobState(TJobState State);
    // The shared handler of both check boxes.
    void CheckBoxFormatSelectedUSBDeviceClick();

    // The text of the status bar's single panel.
    void SetStatusText(const QString& text);
    QString StatusText() const;

    // True while the job state leaves ButtonProcess off.
    bool CancelRequested() const noexcept { return FCancelRequested; }
    // The volumes the device list reads.
    platform::Volumes& Volumes() const noexcept { return FVolumes; }

    // Puts a text into a field the way the program does it: an equal text
    // changes nothing and raises no change event.
    void SetISOFileText(const QString& text);
    void SetNewDriveLabelText(const QString& text);

    // Takes every dropped local file in order; only ".iso" files reach the ISO field.
    void TakeDroppedFiles(const QList<QUrl>& urls);

    // The key filter of the label field: a key set to 0 is discarded.
    static void EditNewDriveLabelKeyPress(char16_t& key);

    bool FormCloseQuery() const;
    void FormClose();

    // An outside request to end the program (a signal: a logout, a shutdown,
    // Ctrl+C). While idle EndAllowed follows at once. A job stops as Cancel
    // stops it (a format step running first ends, a question open is
    // answered No), gives its drive back as at its end, and then
    // EndAllowed follows.
    void RequestEnd();

    void ButtonProcessClick();
    void SpeedButtonBrowseClick();
    void EditISOFileChange();
    void About1Click();
    void Exit1Click();

    QString ProgramFolder() const { return FProgramFolder; }

signals:
    // The status text became another.
    void StatusTextChanged(const QString& text);
    // A job was made and is about to start: a receiver may connect to it.
    void JobStarting(TProcessJob& Job);
    // The program may end: no job runs, its drive has been given back.
    void EndAllowed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Puts FJobState on the controls, the Process rule included.
    void ApplyJobState();
    void StartupIsoSearch();
    // Reads what Process was pressed for from the controls and starts the
    // job; false when none starts (nothing was asked, or a box said why:
    // FocusISOFile when the ISO field's text names no file).
    bool StartJob(bool& FocusISOFile);
    void JobPhaseChanged(TJobPhase Phase);
    void JobStatusChanged(QChar DriveLetter, const QString& Text);
    void JobProgressChanged(QChar DriveLetter, qint64 Done, qint64 Total, qint64 ElapsedMs);
    // The view of each drive's state, shown (and the window grown for it)
    // for a job of several drives only.
    void ShowDriveStates(const QList<TDriveInfo>& Drives);
    void JobAsked(const TJobQuestion& Question);
    void ShowProgressAmount(qint64 Done, qint64 Total, qint64 ElapsedMs);
    void JobEnded(const TProcessOutcome& Outcome);
    void ShowStatusIcon(TStatusIcon Icon);
    // What every job does once its outcome shows: the window is idle again,
    // the list is read again with the job's drive selected, the progress bar
    // goes, the machine may sleep again, and a window behind others tells
    // the desktop.
    void JobFinished(QChar DriveLetter, TListFallback Fallback);

    std::unique_ptr<Ui_TMainForm> FUi;
    platform::Volumes& FVolumes;
    platform::JobMounts& FMounts;
    QString FProgramFolder;
    QString FPartitionCommand;
    platform::Privileges FPrivileges;
    platform::DeviceMonitor* FDeviceMonitor = nullptr;
    QLabel* FStatusIcon = nullptr;
    QString FProgressPhase; // the word the progress bar names the running phase with
    bool FDiskImage = false; // the ISO field names a disk image, which is written as it is
    std::optional<platform::JobInhibitor> FInhibitor;
    // The records of the device list's entries, in entry order.
    std::vector<TDriveInfo> FDriveRecords;
    TJobState FJobState = TJobState::Idle;
    std::unique_ptr<TProcessJob> FJob; // the running job, until its end has been shown
    bool FCancelRequested = false; // ButtonProcess off, as ApplyJobState sets it
    bool FEndRequested = false; // see RequestEnd
    bool FCentred = false;
    int FClientHeight = 0; // the window's design, without the view of the drives
};
