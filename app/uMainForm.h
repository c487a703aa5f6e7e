#pragma once

#include "drive/uDrive.h"
#include "platform/Inhibit.h"
#include "ui_uMainForm.h"

#include <QMainWindow>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFileDialog;
class QLabel;
class QUrl;
class TAboutForm;

namespace platform {
class Volumes;
}

// What the main window takes from its surroundings. The defaults are the real
// system; tests hand in their own.
struct TMainFormServices {
    // The volumes the device list is read from; null means the system's.
    platform::Volumes* Volumes = nullptr;
    // The folder the start-up search and the file dialog look in; empty means
    // the folder of the running program.
    QString ProgramFolder;
    // The partitioning command the format step runs; empty means the one
    // installed with the program.
    QString PartitionCommand;
    // Called on the copy worker's thread with the drive's root folder between
    // the flush and the read-back; none by default.
    std::function<void(const QString& RootFolder)> BeforeReadBack;
};

// The main window. Its state lives in its controls: the Process button's
// caption is the job state ("Process" idle, "Cancel" busy) and its enabled
// state, mirrored in an atomic flag, is the cancel request.
class TMainForm : public QMainWindow, public Ui_TMainForm {
    Q_OBJECT

public:
    explicit TMainForm(TMainFormServices services = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    QFileDialog* OpenDialogISO = nullptr;
    QLabel* StatusBarPanel0 = nullptr;
    TAboutForm* AboutForm = nullptr;

    // Rebuilds the device list and selects the drive of DriveLetter, or the
    // first entry when that is NUL or not listed; then applies the
    // Process-enabled rule.
    void FillDeviceList(QChar DriveLetter);
    // Removes every entry and releases its record.
    void ClearDeviceList();
    void SpeedButtonRefreshClick();
    // The record of the selected entry (null when the list is empty); valid
    // until the next rebuild or clear of the list.
    PDriveInfo SelectedDriveInfo() const;
    PDriveInfo DriveInfoAt(int index) const;

    // Switches between the idle look (true) and the busy look (false).
    void EnableDisableControls(bool EnabledFlag);
    // The shared handler of both check boxes.
    void CheckBoxFormatSelectedUSBDeviceClick();

    // The text of the status bar's single panel.
    void SetStatusText(const QString& text);
    QString StatusText() const;

    // True while ButtonProcess is disabled; safe to read from any thread.
    bool CancelRequested() const noexcept { return FCancelRequested.load(); }
    // The flag itself, for the copy worker to read while it runs.
    const std::atomic<bool>& CancelRequestFlag() const noexcept { return FCancelRequested; }
    // The volumes the device list reads, for the job and the worker.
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

    void ButtonProcessClick();
    void SpeedButtonBrowseClick();
    void EditISOFileChange();
    void About1Click();
    void Exit1Click();

    QString ProgramFolder() const { return FProgramFolder; }

signals:
    void StatusTextChanged(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyProcessRule();
    void StartupIsoSearch();
    void ProcessJob(QChar& SelectedLetter, bool& WorkerStarted, bool& FocusISOFile);
    void StartCopy(const QString& ISOFile, PDriveInfo DriveInfo);
    void ShowProgressAmount(qint64 Done, qint64 Total, qint64 ElapsedMs);
    void CopyJobEnded(const QString& OutcomeText, QChar DriveLetter);
    // What every job does once its outcome shows: the progress bar goes, the
    // machine may sleep again, and a window behind others tells the desktop.
    void JobFinished();

    platform::Volumes& FVolumes;
    QString FProgramFolder;
    QString FPartitionCommand;
    std::function<void(const QString&)> FBeforeReadBack;
    std::optional<platform::SleepInhibitor> FSleepInhibitor;
    // The records of the device list's entries, in item order.
    std::vector<std::unique_ptr<TDriveInfo>> FDriveRecords;
    std::atomic<bool> FCancelRequested {false};
    bool FCentred = false;
};
