#include "app/uMainForm.h"
#include "copy/CopyMarker.h"
#include "copy/SevenZip.h"
#include "job/DeviceDescription.h"
#include "job/ProcessJob.h"
#include "platform/JobMounts.h"
#include "platform/MessageBox.h"
#include "platform/Volumes.h"
#include "tests/MainFormControls.h"
#include "tests/TestSupport.h"
#include "tests/drive/FixtureTree.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

using platform::MessageBoxRequest;
using platform::MessageResult;

Q_DECLARE_METATYPE(QList<TJobResult>)

namespace {

const QString OtherSerial = QStringLiteral("0BADF00D");

// Two USB sticks: C (sdb) and D (sdd); D is the job's drive, its root folder
// a temporary folder, listed as mounted there (a mount the job did not
// make). The partitioning command is a script that keeps the scripts it is
// given, one after the other, and answers a format as told and a release of
// the drive letter with success, taking D's mount out of the mount table.
struct JobFixture {
    explicit JobFixture(bool formatSucceeds = true, const platform::Privileges& privileges = {true, {}})
    {
        if (!Tree.AddUsbStick(QStringLiteral("sdb"), 7, QStringLiteral("OTHER")).size()
            || (Stick = Tree.AddUsbStick(QStringLiteral("sdd"), 9, QStringLiteral("STICK"), Root.path()))
                   .isEmpty())
            qFatal("cannot make the sticks");
        Command = Work.filePath(QStringLiteral("diskpart"));
        WriteFile(Command,
            QStringLiteral("#!/bin/sh\ncat \"$2\" >>'%1'\n"
                           "if grep -q REMOVE \"$2\"; then grep -v ' %3 ' '%4' >'%4.new'; mv '%4.new' '%4';\n"
                           "  echo 'DiskPart successfully removed the drive letter.'\n"
                           "else echo 'Disk 9 is now the selected disk.'; echo 'DiskPart %2.'; fi\n")
                .arg(Work.filePath(QStringLiteral("script")),
                    formatSucceeds ? QStringLiteral("successfully assigned the drive letter")
                                   : QStringLiteral("has encountered an error"),
                    Root.path(), Tree.roots().mountInfo)
                .toUtf8());
        QFile::setPermissions(Command, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Volumes = std::make_unique<platform::Volumes>(Tree.roots());
        Mounts = std::make_unique<platform::JobMounts>(Tree.roots());
        Form = std::make_unique<TMainForm>(TMainFormServices {.Volumes = Volumes.get(),
            .Mounts = Mounts.get(),
            .ProgramFolder = Work.path(),
            .PartitionCommand = Command,
            .Privileges = privileges});
        Controls(*Form).ComboBoxUSBDevice->setCurrentIndex(1);
    }

    // Zeroes the job's stick, as an interrupted format leaves it, and reads
    // the list again.
    void MakeBlank()
    {
        if (!Tree.MakeNode(Stick, 40 << 20))
            qFatal("cannot blank the stick");
        Form->FillDeviceList(u'D');
    }

    QByteArray Script() const
    {
        QFile file(Work.filePath(QStringLiteral("script")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool Idle() const { return Controls(*Form).ButtonProcess->text() == QStringLiteral("Process"); }

    QTemporaryDir Work;
    QTemporaryDir Root;
    fixture::FixtureTree Tree;
    QString Stick;
    QString Command;
    std::unique_ptr<platform::Volumes> Volumes;
    std::unique_ptr<platform::JobMounts> Mounts;
    std::unique_ptr<TMainForm> Form;
};

// Holds the copy of the jobs the window starts at its first report, on the
// worker's thread, until Release: a test then acts while the copy runs,
// however small its image.
struct CopyHeld {
    explicit CopyHeld(TMainForm& form)
    {
        QObject::connect(&form, &TMainForm::JobStarting, &form, [this](TProcessJob& job) {
            QObject::connect(
                &job, &TProcessJob::ProgressChanged, &job,
                [this] {
                    if (!released.tryAcquire(1, 30000))
                        qWarning("the copy was held for 30 s");
                    released.release();
                },
                Qt::DirectConnection);
        });
    }
    void Release() { released.release(); }
    QSemaphore released;
};

// The outcomes of the jobs the window starts, as each job sends them.
struct Outcomes {
    explicit Outcomes(TMainForm& form)
    {
        QObject::connect(&form, &TMainForm::JobStarting, &form, [this](TProcessJob& job) {
            QObject::connect(
                &job, &TProcessJob::Finished, &job,
                [this](const TProcessOutcome& outcome) { Seen << outcome; }, Qt::DirectConnection);
        });
    }
    QList<TJobResult> Results() const
    {
        QList<TJobResult> results;
        for (const TProcessOutcome& outcome : Seen)
            results << outcome.Result;
        return results;
    }

    QList<TProcessOutcome> Seen;
};

// Answers every message box with `answer` and keeps the requests.
struct Boxes {
    explicit Boxes(MessageResult answer)
        : Handler([this, answer](const MessageBoxRequest& request) {
            Requests << request;
            return answer;
        })
    {
    }
    QStringList Captions() const
    {
        QStringList captions;
        for (const MessageBoxRequest& request : Requests)
            captions << request.Caption;
        return captions;
    }

    QList<MessageBoxRequest> Requests;
    platform::ScopedMessageBoxHandler Handler;
};

// What the glyph before the status text says; empty when none shows.
QString StatusIcon(const TMainForm& form)
{
    const auto* icon = Controls(form).StatusBarMain->findChild<QLabel*>(QStringLiteral("StatusBarIcon"));
    if (!icon || !icon->isVisibleTo(&form))
        return {};
    // A whole glyph, not a sliver of one.
    if (icon->pixmap().deviceIndependentSize() != QSizeF(16, 16))
        return QStringLiteral("a glyph of the wrong size");
    return icon->accessibleName();
}

} // namespace

class TestProcessJob : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        library_ = std::make_unique<SevenZipLibrary>();
        const QString source = work_.filePath(QStringLiteral("source"));
        WriteFile(source + QStringLiteral("/boot/bcd"), QByteArray(3000, 'b'));
        WriteFile(source + QStringLiteral("/sources/boot.wim"), QByteArray(2 << 20, 'w'));
        sourceTree_ = FileTree(source);
        QVERIFY(fixture::Run(QStringLiteral("genisoimage"),
            {"-quiet", "-udf", "-o", work_.filePath(QStringLiteral("MRVN_x64.iso")), source}));
        QVERIFY(fixture::Run(QStringLiteral("genisoimage"),
            {"-quiet", "-o", work_.filePath(QStringLiteral("plain.iso")), source}));
        QVERIFY(fixture::Run(
            QStringLiteral(MAKE_ISO_IMAGE), {"hybrid", work_.filePath(QStringLiteral("hybrid.iso")), "JOB"}));

        // Images the check refuses: names in other case, names FAT32 cannot
        // hold, a file larger than the 40 MiB stick.
        const auto image = [this](const QString& name, const QStringList& files, qint64 size) {
            const QString tree = work_.filePath(name);
            for (const QString& file : files) {
                WriteFile(tree + u'/' + file, {});
                QFile::resize(tree + u'/' + file, size);
            }
            return fixture::Run(QStringLiteral("genisoimage"),
                {"-quiet", "-udf", "-o", work_.filePath(name + QStringLiteral(".iso")), tree});
        };
        QVERIFY(image(QStringLiteral("case"), {"Readme.TXT", "README.txt", "readme.txt"}, 10));
        QVERIFY(image(QStringLiteral("names"), {"<>|_", "trail ", "x1 ", "x2 ", "x3 ", "x4 ", "x5 "}, 10));
        QVERIFY(image(QStringLiteral("big"), {"sources/install.wim"}, 41 << 20));
    }
    void cleanupTestCase() { library_.reset(); }

    void job_data()
    {
        QTest::addColumn<bool>("format");
        QTest::addColumn<bool>("copy");
        QTest::addColumn<QString>("iso"); // typed into the ISO field; %1 is the images' folder
        QTest::addColumn<bool>("formatSucceeds");
        QTest::addColumn<MessageResult>("answer");
        QTest::addColumn<bool>("swap"); // another volume under the letter after listing
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QStringList>("statuses"); // progress texts left out
        QTest::addColumn<bool>("copied");
        QTest::addColumn<QChar>("selected"); // after the job
        QTest::addColumn<QList<TJobResult>>("results"); // none: no job started

        const QString iso = QStringLiteral("%1/MRVN_x64.iso");
        const QString formatting = QStringLiteral("Formatting drive D:...");
        const QString formatted = QStringLiteral("Drive D: successfully formatted.");
        const QString formatFailed = QStringLiteral("Error on formatting drive D:");
        const QString copying = QStringLiteral("Copying ISO content to drive D:...");
        // Released by the job, the stick is mounted nowhere; a copy alone
        // leaves the mount it found, which the job did not make.
        const QString copiedText = QStringLiteral(
            "ISO content successfully copied to drive D: Verified; the drive can be removed.");
        const QString copiedMounted = QStringLiteral(
            "ISO content successfully copied to drive D: Verified; eject the drive before removing it.");
        const auto ok = MessageResult::Ok;
        const auto yes = MessageResult::Yes;
        using Results = QList<TJobResult>;
        const Results succeeded {TJobResult::Succeeded};

        QTest::newRow("copy only") << false << true << iso << true << ok << false << QStringList()
                                   << QStringList {copying, copiedMounted} << true << QChar(u'D')
                                   << succeeded;
        QTest::newRow("format only") << true << false << QString() << true << yes << false
                                     << QStringList {"Are you sure?"}
                                     << QStringList {formatting,
                                            formatted + QStringLiteral(" The drive can be removed.")}
                                     << false << QChar(u'D') << succeeded;
        QTest::newRow("both") << true << true << iso << true << yes << false << QStringList {"Are you sure?"}
                              << QStringList {formatting, formatted, copying, copiedText} << true
                              << QChar(u'D') << succeeded;
        // A failed format ends the job with the command's message; nothing is copied.
        QTest::newRow("both, format fails")
            << true << true << iso << false << yes << false << QStringList {"Are you sure?"}
            << QStringList {formatting, formatFailed + QStringLiteral(" DiskPart has encountered an error.")}
            << false << QChar(u'D') << Results {TJobResult::Failed};
        QTest::newRow("both, answered No")
            << true << true << iso << true << MessageResult::No << false << QStringList {"Are you sure?"}
            << QStringList() << false << QChar(u'D') << Results {TJobResult::Declined};
        QTest::newRow("drive swapped")
            << false << true << iso << true << ok << true << QStringList {"Device Not Found"} << QStringList()
            << false << QChar(u'D') << Results {TJobResult::Refused};
        QTest::newRow("blanks around the path")
            << false << true << QStringLiteral("  \t%1/MRVN_x64.iso  ") << true << ok << false
            << QStringList() << QStringList {copying, copiedMounted} << true << QChar(u'D') << succeeded;
        QTest::newRow("ISO field blank")
            << false << true << QStringLiteral("   ") << true << ok << false
            << QStringList {"ISO File Not Found"} << QStringList() << false << QChar(u'C') << Results();
        QTest::newRow("ISO file missing")
            << true << true << QStringLiteral("%1/none.iso") << true << yes << false
            << QStringList {"ISO File Not Found"} << QStringList() << false << QChar(u'C') << Results();
        QTest::newRow("image without UDF") << false << true << QStringLiteral("%1/plain.iso") << true << ok
                                           << false << QStringList {"Cannot Process"} << QStringList()
                                           << false << QChar(u'D') << Results {TJobResult::Refused};
        // A disk image replaces the whole disk: what will happen is told,
        // then asked, whatever the boxes say.
        QTest::newRow("disk image, answered No")
            << false << true << QStringLiteral("%1/hybrid.iso") << true << MessageResult::No << false
            << QStringList {"Disk Image", "Are you sure?"} << QStringList() << false << QChar(u'D')
            << Results {TJobResult::Declined};
        // The stand-in partitioning command hands no disk over.
        QTest::newRow("disk image, no disk handed over")
            << true << true << QStringLiteral("%1/hybrid.iso") << true << yes << false
            << QStringList {"Disk Image", "Are you sure?"}
            << QStringList {QStringLiteral("Writing the image to drive D:..."),
                   QStringLiteral("Drive D: the image could not be written: the partitioning command ended "
                                  "without handing the disk over.")}
            << false << QChar(u'D') << Results {TJobResult::Failed};
        QTest::newRow("neither box ticked") << false << false << iso << true << ok << false << QStringList()
                                            << QStringList() << false << QChar(u'C') << Results();
    }
    void job()
    {
        QFETCH(bool, format);
        QFETCH(bool, copy);
        QFETCH(QString, iso);
        QFETCH(bool, formatSucceeds);
        QFETCH(MessageResult, answer);
        QFETCH(bool, swap);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, statuses);
        QFETCH(bool, copied);
        QFETCH(QChar, selected);
        QFETCH(QList<TJobResult>, results);

        JobFixture f(formatSucceeds);
        TMainForm& form = *f.Form;
        Outcomes outcomes(form);
        Controls(form).CheckBoxFormatSelectedUSBDevice->setChecked(format);
        Controls(form).CheckBoxCopyISOContentToUSBDevice->setChecked(copy);
        const QString isoText = iso.contains(u'%') ? iso.arg(work_.path()) : iso;
        Controls(form).EditISOFile->setText(isoText);
        Controls(form).EditNewDriveLabel->setText(QStringLiteral("  BOOT  "));
        if (swap)
            QVERIFY(f.Tree.Format(f.Stick, {"mkfs.fat", "-F", "32", "-i", OtherSerial}));

        Boxes answered(answer);
        QSignalSpy status(&form, &TMainForm::StatusTextChanged);
        form.ButtonProcessClick();
        QTRY_VERIFY_WITH_TIMEOUT(f.Idle(), 30000);

        QCOMPARE(answered.Captions(), boxes);
        QStringList seen;
        for (const QList<QVariant>& change : status) {
            const QString text = change[0].toString();
            if (!text.isEmpty() && !text.startsWith(QStringLiteral("Copying ISO content to drive D: ("))
                && !text.startsWith(QStringLiteral("Verifying drive D: (")))
                seen << text;
        }
        QCOMPARE(seen, statuses);
        // The outcome carries the job's last text: none for a job that
        // showed none.
        QCOMPARE(outcomes.Results(), results);
        if (!outcomes.Seen.isEmpty())
            QCOMPARE(outcomes.Seen[0].Text, statuses.isEmpty() ? QString() : statuses.last());
        QCOMPARE(FileTree(f.Root.path()) == sourceTree_, copied);
        QCOMPARE(!f.Script().isEmpty(),
            statuses.contains(QStringLiteral("Formatting drive D:..."))
                || statuses.contains(QStringLiteral("Writing the image to drive D:...")));
        // The volume the partitioning command mounted is released by it again.
        QCOMPARE(f.Script().endsWith("REMOVE LETTER=D\r\nEXIT\r\n"),
            !statuses.filter(QStringLiteral("Drive D: successfully formatted.")).isEmpty());
        QCOMPARE(StatusIcon(form),
            copied || !statuses.filter(QStringLiteral("Drive D: successfully formatted.")).isEmpty()
                ? QStringLiteral("Done")
                : statuses.isEmpty() ? QString()
                                     : QStringLiteral("Failed"));
        // Idle again, the job's drive selected once more.
        QVERIFY(Controls(form).ComboBoxUSBDevice->isEnabled());
        QVERIFY(Controls(form).ButtonProcess->isEnabled() == (format || copy));
        QCOMPARE(form.SelectedDriveInfo()->DriveLetter, selected);
        QCOMPARE(Controls(form).EditISOFile->text(), format || copy ? isoText.trimmed() : isoText);
    }

    // A disk image is written as it is: while one is chosen, the two boxes
    // and the label field do not apply and are greyed, keeping their values.
    void diskImageGreysTheBoxes()
    {
        JobFixture f;
        TMainForm& form = *f.Form;
        Controls(form).CheckBoxFormatSelectedUSBDevice->setChecked(true);
        Controls(form).CheckBoxCopyISOContentToUSBDevice->setChecked(true);
        Controls(form).EditNewDriveLabel->setText(QStringLiteral("BOOT"));
        for (const bool diskImage : {true, false, true}) {
            Controls(form).EditISOFile->setText(
                work_.filePath(diskImage ? QStringLiteral("hybrid.iso") : QStringLiteral("MRVN_x64.iso")));
            QCOMPARE(Controls(form).CheckBoxFormatSelectedUSBDevice->isEnabled(), !diskImage);
            QCOMPARE(Controls(form).CheckBoxCopyISOContentToUSBDevice->isEnabled(), !diskImage);
            QCOMPARE(Controls(form).EditNewDriveLabel->isEnabled(), !diskImage);
            QVERIFY(Controls(form).CheckBoxFormatSelectedUSBDevice->isChecked());
            QVERIFY(Controls(form).CheckBoxCopyISOContentToUSBDevice->isChecked());
            QCOMPARE(Controls(form).EditNewDriveLabel->text(), QStringLiteral("BOOT"));
            QVERIFY(Controls(form).ButtonProcess->isEnabled());
        }
    }

    // Every listed drive in one job, copied from one read of the image: each
    // drive's row tells its outcome, the status bar how many are ready, the
    // window grows for the rows, and the entry of every drive is selected
    // again.
    void severalDrivesInOneJob()
    {
        JobFixture f;
        TMainForm& form = *f.Form;
        QTemporaryDir other;
        f.Tree.Mount(QStringLiteral("sdb1"), other.path());
        form.FillDeviceList(AllDrivesEntry);
        QCOMPARE(form.SelectedDrives().size(), 2);
        Outcomes outcomes(form);
        QList<TProcessOutcome> drives;
        connect(&form, &TMainForm::JobStarting, &form, [&drives](TProcessJob& job) {
            connect(
                &job, &TProcessJob::DriveFinished, &job,
                [&drives](const TProcessOutcome& outcome) { drives << outcome; }, Qt::DirectConnection);
        });
        Controls(form).CheckBoxFormatSelectedUSBDevice->setChecked(false);
        Controls(form).EditISOFile->setText(work_.filePath(QStringLiteral("MRVN_x64.iso")));
        const int height = Controls(form).ClientArea->height();

        Boxes answered(MessageResult::Ok);
        form.ButtonProcessClick();
        QTRY_VERIFY_WITH_TIMEOUT(f.Idle(), 30000);

        QCOMPARE(answered.Captions(), QStringList());
        QCOMPARE(outcomes.Results(), QList<TJobResult> {TJobResult::Succeeded});
        QCOMPARE(drives.size(), 2);
        QCOMPARE(form.StatusText(), QStringLiteral("2 of 2 drives are ready."));
        QCOMPARE(FileTree(f.Root.path()), sourceTree_);
        QCOMPARE(FileTree(other.path()), sourceTree_);
        const QTreeWidget* view = Controls(form).TreeWidgetDrives;
        QVERIFY(!view->isHidden());
        QVERIFY(Controls(form).ClientArea->height() > height);
        QCOMPARE(view->topLevelItemCount(), 2);
        for (int row = 0; row < 2; ++row) {
            const QChar letter = QChar(u'C' + row);
            QCOMPARE(view->topLevelItem(row)->text(1),
                QStringLiteral(
                    "ISO content successfully copied to drive %1: Verified; eject the drive before "
                    "removing it.")
                    .arg(letter));
        }
        QCOMPARE(form.SelectedDrives().size(), 2);
    }

    // Two volumes of one disk cannot both be formatted in one job: refused
    // before anything is written, naming both.
    void twoVolumesOfOneDiskAreRefused()
    {
        JobFixture f;
        TMainForm& form = *f.Form;
        f.Tree.AddDisk(QStringLiteral("sde"), fixture::Bus::Usb, 11, 163840);
        for (const int number : {1, 2}) {
            const QString part = f.Tree.AddPartition(QStringLiteral("sde"), number, 79872);
            QVERIFY(f.Tree.MakeNode(part, 40 << 20));
            QVERIFY(f.Tree.Format(
                part, {QStringLiteral("mkfs.fat"), QStringLiteral("-F"), QStringLiteral("32")}));
        }
        form.FillDeviceList(AllDrivesEntry);
        QCOMPARE(form.SelectedDrives().size(), 4);
        Outcomes outcomes(form);
        Controls(form).EditISOFile->setText(work_.filePath(QStringLiteral("MRVN_x64.iso")));

        Boxes answered(MessageResult::Yes);
        form.ButtonProcessClick();
        QTRY_VERIFY_WITH_TIMEOUT(f.Idle(), 30000);
        QCOMPARE(answered.Captions(), QStringList {QStringLiteral("Same Disk")});
        QCOMPARE(answered.Requests[0].Text,
            QStringLiteral(
                "Drives E: and F: are on the same disk, which is formatted as a whole. Choose one of "
                "them.\n\nDrives E: and F: are unchanged."));
        QCOMPARE(outcomes.Results(), QList<TJobResult> {TJobResult::Refused});
        QVERIFY(f.Script().isEmpty());
    }

    // Not authorised: the format error with the reason ends the job; the
    // partitioning command never ran and nothing is copied.
    void refusedAuthorisationEndsTheJob()
    {
        QTemporaryDir tools;
        const QString pkexec = tools.filePath(QStringLiteral("pkexec"));
        WriteFile(pkexec,
            "#!/bin/sh\necho 'Error executing command as another user: Not authorized' >&2\nexit 127\n");
        QFile::setPermissions(pkexec, QFile::ReadOwner | QFile::ExeOwner);
        JobFixture f(true, {false, pkexec});
        TMainForm& form = *f.Form;
        Controls(form).EditISOFile->setText(work_.filePath(QStringLiteral("MRVN_x64.iso")));
        Boxes answered(MessageResult::Yes);
        QSignalSpy status(&form, &TMainForm::StatusTextChanged);
        form.ButtonProcessClick();
        QTRY_VERIFY_WITH_TIMEOUT(f.Idle(), 30000);

        QCOMPARE(answered.Captions(), QStringList {"Are you sure?"});
        QCOMPARE(status.last()[0].toString(),
            QStringLiteral("Error on formatting drive D: the authorisation was refused."));
        QCOMPARE(form.StatusText(), status.last()[0].toString());
        QVERIFY(f.Script().isEmpty());
        QVERIFY(FileTree(f.Root.path()).isEmpty());
        QCOMPARE(form.SelectedDriveInfo()->DriveLetter, QChar(u'D'));
        QVERIFY(Controls(form).ButtonProcess->isEnabled());
    }

    void confirmationAndScript()
    {
        JobFixture f;
        TMainForm& form = *f.Form;
        Controls(form).CheckBoxCopyISOContentToUSBDevice->setChecked(false);
        Controls(form).EditNewDriveLabel->setText(QStringLiteral("  BOOT  "));
        const QString description = GetDeviceDescription(*form.SelectedDriveInfo());
        Boxes answered(MessageResult::Yes);
        form.ButtonProcessClick();
        QTRY_VERIFY_WITH_TIMEOUT(f.Idle(), 30000);

        QCOMPARE(answered.Requests.size(), 1);
        const MessageBoxRequest& box = answered.Requests[0];
        QCOMPARE(box.Owner, &form);
        // The question, then the disk as the system knows it and the volumes
        // on it: the other stick's volume is not among them.
        QCOMPARE(box.Text,
            description
                + QStringLiteral(
                    " will be formatted and all partitions in the drive will be deleted. Are you "
                    "sure to continue?\n\nDisk: SanDisk Cruzer Blade, %1, 0.04 GB\nVolumes that "
                    "will be lost: STICK (D:)")
                      .arg(f.Tree.NodePath(QStringLiteral("sdd"))));
        QCOMPARE(box.Icon, platform::MessageIcon::Question);
        QCOMPARE(box.Buttons, platform::MessageButtons::YesNo);
        QCOMPARE(box.DefaultButton, 1);
        QCOMPARE(Controls(form).EditNewDriveLabel->text(), QStringLiteral("BOOT"));
        // A format without a copy gives the drive back before its outcome shows.
        QCOMPARE(f.Script(),
            QByteArray("SELECT DISK 9\r\nCHECK CAPACITY\r\nCLEAN\r\nCONVERT MBR\r\nCREATE PARTITION "
                       "PRIMARY\r\nSELECT PARTITION "
                       "1\r\nACTIVE\r\nFORMAT QUICK FS=FAT32 LABEL=\"BOOT\"\r\nASSIGN LETTER=D\r\nEXIT\r\n"
                       "REMOVE LETTER=D\r\nEXIT\r\n"));
        QCOMPARE(
            form.StatusText(), QStringLiteral("Drive D: successfully formatted. The drive can be removed."));
    }

    // A job that cannot finish is refused before anything is written: one
    // box naming the rule and the items, no confirmation, the partitioning
    // command never run, nothing copied, the window idle again.
    void refusedBeforeAnythingIsWritten_data()
    {
        QTest::addColumn<bool>("format");
        QTest::addColumn<QString>("iso"); // in the images' folder
        QTest::addColumn<bool>("blank");
        QTest::addColumn<QString>("text"); // the box's text starts so; %1 is the images' folder

        const QString unchanged = QStringLiteral("\n\nDrive D: is unchanged.");
        const QString rename = QStringLiteral("\n\nRename these items in the image.");
        QTest::newRow("names in other case")
            << true << "case.iso" << false
            << "These items would land on the file or folder of another item, as FAT32 does not tell upper "
               "and "
               "lower case apart:\n    Readme.TXT (same name as README.txt)\n    readme.txt (same name as "
               "README.txt)"
                + rename + unchanged;
        QTest::newRow("names FAT32 cannot hold") << false << "names.iso" << false
                                                 << "These items have names that FAT32 cannot hold:\n    "
                                                    "<>|_ (the character <)\n    trail  (ends in "
                                                    "a space)\n    x1  (ends in a space)\n    x2  (ends in a "
                                                    "space)\n    x3  (ends in a space)\n    "
                                                    "and 2 more"
                + rename + unchanged;
        QTest::newRow("ISO 9660 without UDF or a partition table")
            << false << "plain.iso" << false
            << "The ISO file can neither be copied nor written as a disk image: %1/plain.iso is an ISO 9660 "
               "image without UDF and without a partition table."
                + unchanged;
        QTest::newRow("larger than the stick")
            << true << "big.iso" << false
            << QStringLiteral("The files need 41.00 MB on drive D:, but the new FAT32 volume holds ");
        QTest::newRow("blank stick, copy only")
            << false << "MRVN_x64.iso" << true
            << "Drive D: has no file system. Tick \"Format Selected USB Device\" to give it one first."
                + unchanged;
    }
    void refusedBeforeAnythingIsWritten()
    {
        QFETCH(bool, format);
        QFETCH(QString, iso);
        QFETCH(bool, blank);
        QFETCH(QString, text);
        JobFixture f;
        if (blank)
            f.MakeBlank();
        TMainForm& form = *f.Form;
        Controls(form).CheckBoxFormatSelectedUSBDevice->setChecked(format);
        Controls(form).CheckBoxCopyISOContentToUSBDevice->setChecked(true);
        Controls(form).EditISOFile->setText(work_.filePath(iso));
        Boxes answered(MessageResult::Yes);
        form.ButtonProcessClick();

        QTRY_VERIFY_WITH_TIMEOUT(f.Idle(), 30000);
        QCOMPARE(answered.Captions(), QStringList {"Cannot Process"});
        const MessageBoxRequest& box = answered.Requests[0];
        QVERIFY2(box.Text.startsWith(text.replace(QStringLiteral("%1"), work_.path())), qPrintable(box.Text));
        QCOMPARE(box.Icon, platform::MessageIcon::Warning);
        QCOMPARE(box.Buttons, platform::MessageButtons::Ok);
        QVERIFY(f.Script().isEmpty());
        QVERIFY(FileTree(f.Root.path()).isEmpty());
        QCOMPARE(form.StatusText(), QString());
        QCOMPARE(form.SelectedDriveInfo()->DriveLetter, QChar(u'D'));
        QVERIFY(Controls(form).ButtonProcess->isEnabled());
    }

    // A stick without a file system is listed, and can be formatted and
    // copied onto.
    void blankStickIsListedAndFormatted()
    {
        JobFixture f;
        f.MakeBlank();
        TMainForm& form = *f.Form;
        // The two sticks, and the entry of both.
        QCOMPARE(Controls(form).ComboBoxUSBDevice->count(), 3);
        QVERIFY2(Controls(form).ComboBoxUSBDevice->itemText(1).startsWith(
                     QStringLiteral("(NO_LABEL) (D:) [Disk 9] [")),
            qPrintable(Controls(form).ComboBoxUSBDevice->itemText(1)));
        QCOMPARE(form.SelectedDriveInfo()->DriveFileSystem, QString());
        Controls(form).EditISOFile->setText(work_.filePath(QStringLiteral("MRVN_x64.iso")));
        Boxes answered(MessageResult::Yes);
        form.ButtonProcessClick();
        QTRY_VERIFY_WITH_TIMEOUT(f.Idle(), 30000);
        QCOMPARE(answered.Captions(), QStringList {"Are you sure?"});
        QCOMPARE(form.StatusText(),
            QStringLiteral(
                "ISO content successfully copied to drive D: Verified; the drive can be removed."));
        QVERIFY(!f.Script().isEmpty());
        QCOMPARE(FileTree(f.Root.path()), sourceTree_);
    }

    // Formatting the disk that holds the program's folder, or the ISO file a
    // copy reads, is refused.
    void diskHoldsTheJobsFiles_data()
    {
        QTest::addColumn<bool>("programFolder");
        QTest::addColumn<QString>("text"); // %1: the path held
        QTest::newRow("program folder")
            << true
            << "Drive D: holds the folder of this program (%1). Formatting it would "
               "delete the program while it runs. Start the program from another drive.\n\nDrive D: is "
               "unchanged.";
        QTest::newRow("ISO file")
            << false
            << "Drive D: holds the ISO file itself (%1). Formatting it would delete the "
               "image before its content is copied. Move the ISO file to another drive first.\n\nDrive D: "
               "is unchanged.";
    }
    void diskHoldsTheJobsFiles()
    {
        QFETCH(bool, programFolder);
        QFETCH(QString, text);
        JobFixture f;
        // The ISO file on another file system than the program's folder.
        QTemporaryDir other(QStringLiteral("/dev/shm/stickwright-XXXXXX"));
        const QString iso = other.filePath(QStringLiteral("job.iso"));
        QVERIFY(QFile::copy(work_.filePath(QStringLiteral("MRVN_x64.iso")), iso));
        struct stat held, program;
        QVERIFY(stat(QFile::encodeName(programFolder ? f.Work.path() : iso).constData(), &held) == 0);
        QVERIFY(stat(QFile::encodeName(f.Work.path()).constData(), &program) == 0);
        if (!programFolder && held.st_dev == program.st_dev)
            QSKIP("/dev/shm is no file system of its own here");
        // The fixture's stick holds the file system of the file.
        const QString links = f.Tree.roots().sys + QStringLiteral("/dev/block");
        QVERIFY(QDir().mkpath(links));
        QVERIFY(QFile::link(QFileInfo(f.Tree.roots().sys + QStringLiteral("/block/sdd")).canonicalFilePath()
                + QStringLiteral("/sdd1"),
            links + QStringLiteral("/%1:%2").arg(major(held.st_dev)).arg(minor(held.st_dev))));

        TMainForm& form = *f.Form;
        Controls(form).CheckBoxCopyISOContentToUSBDevice->setChecked(!programFolder);
        Controls(form).EditISOFile->setText(iso);
        Boxes answered(MessageResult::Yes);
        form.ButtonProcessClick();
        QTRY_VERIFY_WITH_TIMEOUT(f.Idle(), 30000);
        QCOMPARE(answered.Captions(), QStringList {"Cannot Process"});
        QCOMPARE(answered.Requests[0].Text, text.arg(programFolder ? f.Work.path() : iso));
        QVERIFY(f.Script().isEmpty());
    }

    // A copy only onto the stick that holds the ISO file: an item whose file
    // on the stick is the ISO itself (as the volume's driver finds names) is
    // refused, naming it, before anything is written; elsewhere on the stick
    // the ISO is only read.
    void isoOnTheStickItself_data()
    {
        QTest::addColumn<QString>("isoAt"); // in the stick's root folder
        QTest::addColumn<QString>("linkAt"); // a second name of the ISO file; none when empty
        QTest::addColumn<QString>("refused"); // the item named; none when empty
        QTest::newRow("at an item's path") << "sources/boot.wim" << QString() << "sources/boot.wim";
        QTest::newRow("in other case") << "SOURCES/Boot.WIM" << QString() << "sources/boot.wim";
        QTest::newRow("the same file under an item's path") << "image.iso"
                                                            << "boot/bcd"
                                                            << "boot/bcd";
        QTest::newRow("beside the items") << "sources/image.iso" << QString() << QString();
    }
    void isoOnTheStickItself()
    {
        QFETCH(QString, isoAt);
        QFETCH(QString, linkAt);
        QFETCH(QString, refused);
        JobFixture f;
        const QString iso = f.Root.filePath(isoAt);
        QVERIFY(QDir().mkpath(QFileInfo(iso).path()));
        QVERIFY(QFile::copy(work_.filePath(QStringLiteral("MRVN_x64.iso")), iso));
        if (!linkAt.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(f.Root.filePath(linkAt)).path()));
            QVERIFY(::link(QFile::encodeName(iso).constData(),
                        QFile::encodeName(f.Root.filePath(linkAt)).constData())
                == 0);
        }
        const QMap<QString, QByteArray> before = FileTree(f.Root.path());
        TMainForm& form = *f.Form;
        Controls(form).CheckBoxFormatSelectedUSBDevice->setChecked(false);
        Controls(form).EditISOFile->setText(iso);
        Boxes answered(MessageResult::Ok);
        form.ButtonProcessClick();
        QTRY_VERIFY_WITH_TIMEOUT(f.Idle(), 30000);

        if (refused.isEmpty()) {
            QVERIFY(answered.Requests.isEmpty());
            QCOMPARE(form.StatusText(),
                QStringLiteral("ISO content successfully copied to drive D: Verified; eject the drive before "
                               "removing it."));
            QCOMPARE(FileTree(f.Root.path()).value(isoAt), before.value(isoAt));
            return;
        }
        QCOMPARE(answered.Captions(), QStringList {"Cannot Process"});
        QCOMPARE(answered.Requests[0].Text,
            QStringLiteral("The ISO file itself (%1) is on drive D:, where the copy would write these items "
                           "over it:\n    %2\n\nMove the ISO file to another drive first.\n\nDrive D: is "
                           "unchanged.")
                .arg(iso, refused));
        QCOMPARE(FileTree(f.Root.path()), before);
    }

    void isoNotFoundText_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::newRow("blank") << "  "
                               << "ISO file not found.";
        QTest::newRow("named") << " /nowhere/a.iso "
                               << "ISO file not found: \"/nowhere/a.iso\"";
    }
    void isoNotFoundText()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        JobFixture f;
        TMainForm& form = *f.Form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        Controls(form).EditISOFile->setText(field);
        Boxes answered(MessageResult::Ok);
        form.ButtonProcessClick();
        QCOMPARE(answered.Requests.size(), 1);
        QCOMPARE(answered.Requests[0].Text, text);
        QCOMPARE(answered.Requests[0].Icon, platform::MessageIcon::Warning);
        QVERIFY(f.Idle());
        QTRY_VERIFY(Controls(form).EditISOFile->hasFocus());
        QCOMPARE(Controls(form).EditISOFile->selectedText(), Controls(form).EditISOFile->text());
    }

    void noDevice()
    {
        QTemporaryDir work;
        fixture::FixtureTree tree;
        platform::Volumes volumes(tree.roots());
        TMainForm form(
            TMainFormServices {.Volumes = &volumes, .ProgramFolder = work.path(), .PartitionCommand = {}});
        Boxes answered(MessageResult::Ok);
        form.ButtonProcessClick();
        QCOMPARE(answered.Captions(), QStringList {"No USB Devices"});
        QCOMPARE(answered.Requests[0].Text, QStringLiteral("No USB devices found!"));
        QCOMPARE(Controls(form).ButtonProcess->text(), QStringLiteral("Process"));
        QVERIFY(!Controls(form).ButtonProcess->isEnabled());
    }

    // The job's waits run off the window's thread: while the partitioning
    // command takes its time, the window goes on handling its events.
    void windowAnswersWhileTheJobWaits()
    {
        JobFixture f;
        // The command takes two seconds before it does what the fixture's does.
        const QString slow = f.Work.filePath(QStringLiteral("slow-diskpart"));
        WriteFile(slow, QStringLiteral("#!/bin/sh\nsleep 2\nexec '%1' \"$@\"\n").arg(f.Command).toUtf8());
        QFile::setPermissions(slow, QFile::ReadOwner | QFile::ExeOwner);
        TMainForm form(TMainFormServices {.Volumes = f.Volumes.get(),
            .Mounts = f.Mounts.get(),
            .ProgramFolder = f.Work.path(),
            .PartitionCommand = slow});
        Controls(form).ComboBoxUSBDevice->setCurrentIndex(1);
        Controls(form).CheckBoxCopyISOContentToUSBDevice->setChecked(false);
        Boxes answered(MessageResult::Yes);

        QElapsedTimer clock;
        qint64 last = 0, longest = 0;
        QTimer heartbeat;
        connect(&heartbeat, &QTimer::timeout, [&] {
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
        });
        heartbeat.start(10);
        clock.start();
        form.ButtonProcessClick();
        // The press handed the job off: it has not waited for the command.
        QCOMPARE(Controls(form).ButtonProcess->text(), QStringLiteral("Cancel"));
        QTRY_VERIFY_WITH_TIMEOUT(form.StatusText() == QStringLiteral("Formatting drive D:..."), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(Controls(form).ButtonProcess->text() == QStringLiteral("Process"), 30000);
        QCOMPARE(
            form.StatusText(), QStringLiteral("Drive D: successfully formatted. The drive can be removed."));
        QVERIFY2(clock.elapsed() >= 2000, "the command's two seconds passed");
        // Two seconds in one call would show here; a few hundred milliseconds
        // leave room for a loaded machine.
        QVERIFY2(longest < 1000, qPrintable(QStringLiteral("the window stalled for %1 ms").arg(longest)));
    }

    // The stick pulled during the job (the made-up system loses the disk,
    // and its files their device): the outcome says so, whatever the step
    // that failed, and the job counts as removed.
    void pulledDuringTheJob_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("format") << "format"
                                << "Drive D: was removed during the format.";
        QTest::newRow("copy") << "copy"
                              << "Drive D: was removed during the copy. The copy on it is incomplete.";
    }
    void pulledDuringTheJob()
    {
        QFETCH(QString, when);
        QFETCH(QString, outcome);
        JobFixture f;
        TMainForm& form = *f.Form;
        Controls(form).CheckBoxFormatSelectedUSBDevice->setChecked(when == u"format");
        Controls(form).EditISOFile->setText(work_.filePath(QStringLiteral("MRVN_x64.iso")));
        if (when == u"format")
            // The command fails as the stick leaves the system under it.
            WriteFile(f.Command,
                QStringLiteral("#!/bin/sh\nrm -f '%1/block/sdd'\necho 'DiskPart has encountered an error: "
                               "Input/output error.'\n")
                    .arg(f.Tree.roots().sys)
                    .toUtf8());
        // At the copy's first report the stick goes, its files with it: a
        // file stands where its root was, so no more can be written there.
        bool pulled = false;
        const auto unpull = qScopeGuard([&] { QFile::remove(f.Root.path()); });
        connect(&form, &TMainForm::JobStarting, this, [&](TProcessJob& job) {
            connect(
                &job, &TProcessJob::ProgressChanged, &job,
                [&] {
                    if (std::exchange(pulled, true))
                        return;
                    f.Tree.RemoveDisk(QStringLiteral("sdd"));
                    QDir(f.Root.path()).removeRecursively();
                    WriteFile(f.Root.path(), "gone");
                },
                Qt::DirectConnection);
        });
        Outcomes outcomes(form);
        Boxes answered(MessageResult::Yes);
        form.ButtonProcessClick();
        QTRY_VERIFY_WITH_TIMEOUT(f.Idle(), 30000);
        QCOMPARE(outcomes.Results(), QList<TJobResult> {TJobResult::Removed});
        QCOMPARE(outcomes.Seen[0].Text, outcome);
        QCOMPARE(form.StatusText(), outcome);
    }

    void cancel()
    {
        JobFixture f;
        TMainForm& form = *f.Form;
        Controls(form).CheckBoxFormatSelectedUSBDevice->setChecked(false);
        Controls(form).EditISOFile->setText(work_.filePath(QStringLiteral("MRVN_x64.iso")));
        Boxes answered(MessageResult::Ok);
        CopyHeld held(form);
        form.ButtonProcessClick();
        QCOMPARE(Controls(form).ButtonProcess->text(), QStringLiteral("Cancel"));
        // Pressable once the copy runs.
        QTRY_VERIFY_WITH_TIMEOUT(Controls(form).ButtonProcess->isEnabled(), 30000);
        QVERIFY(!form.FormCloseQuery());

        QTest::mouseClick(Controls(form).ButtonProcess, Qt::LeftButton);
        held.Release();
        QVERIFY(!Controls(form).ButtonProcess->isEnabled());
        QVERIFY(form.CancelRequested());
        QCOMPARE(Controls(form).ButtonProcess->text(), QStringLiteral("Cancel"));
        // Said at once, and kept until the job's outcome.
        QCOMPARE(form.StatusText(), QStringLiteral("Stopping the copy to drive D:..."));
        QTRY_VERIFY_WITH_TIMEOUT(f.Idle(), 30000);
        QCOMPARE(form.StatusText(),
            QStringLiteral("ISO copy process stopped. Drive D: holds an incomplete copy."));
        QCOMPARE(StatusIcon(form), QStringLiteral("Stopped"));
        QVERIFY(Controls(form).ButtonProcess->isEnabled());
        QVERIFY(!form.CancelRequested());
        QCOMPARE(FileTree(f.Root.path()).keys(), QStringList {IncompleteCopyMarkerName});
    }

    // A request to end the program (a signal) while idle is granted at
    // once; during the copy it stops the copy as Cancel does; during the
    // preparation (here: asked at the question, answered Yes) the format
    // runs, no copy starts, and the new volume's mount is released. The end
    // is granted only once the job has given the drive back.
    void endRequested_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("format");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("idle") << "idle" << false << QString();
        QTest::newRow("copying") << "copying" << false
                                 << "ISO copy process stopped. Drive D: holds an incomplete copy.";
        QTest::newRow("at the question") << "question" << true << "ISO copy process stopped.";
    }
    void endRequested()
    {
        QFETCH(QString, when);
        QFETCH(bool, format);
        QFETCH(QString, outcome);
        JobFixture f;
        TMainForm& form = *f.Form;
        QSignalSpy allowed(&form, &TMainForm::EndAllowed);
        if (when == u"idle") {
            form.RequestEnd();
            QCOMPARE(allowed.size(), 1);
            return;
        }
        Controls(form).CheckBoxFormatSelectedUSBDevice->setChecked(format);
        Controls(form).EditISOFile->setText(work_.filePath(QStringLiteral("MRVN_x64.iso")));
        bool idleWhenAllowed = false;
        connect(&form, &TMainForm::EndAllowed, this, [&] { idleWhenAllowed = f.Idle(); });
        platform::ScopedMessageBoxHandler answer([&](const MessageBoxRequest&) {
            form.RequestEnd();
            return MessageResult::Yes;
        });
        CopyHeld held(form);
        form.ButtonProcessClick();
        if (when == u"copying") {
            QCOMPARE(Controls(form).ButtonProcess->text(), QStringLiteral("Cancel"));
            QTRY_VERIFY_WITH_TIMEOUT(Controls(form).ButtonProcess->isEnabled(), 30000);
            QVERIFY(allowed.isEmpty());
            form.RequestEnd();
            QVERIFY(!Controls(form).ButtonProcess->isEnabled());
        }
        held.Release();
        QTRY_VERIFY_WITH_TIMEOUT(f.Idle(), 30000);
        QCOMPARE(allowed.size(), 1);
        QVERIFY(idleWhenAllowed);
        QCOMPARE(form.StatusText(), outcome);
        QCOMPARE(
            FileTree(f.Root.path()).keys(), format ? QStringList() : QStringList {IncompleteCopyMarkerName});
        if (format)
            QVERIFY2(f.Script().endsWith("ASSIGN LETTER=D\r\nEXIT\r\nREMOVE LETTER=D\r\nEXIT\r\n"),
                f.Script().constData());
    }

    void scriptCannotBeSaved()
    {
        JobFixture f;
        TMainForm& form = *f.Form;
        Controls(form).CheckBoxCopyISOContentToUSBDevice->setChecked(false);
        const QByteArray tmp = qgetenv("TMPDIR");
        // A file where the temporary folder should be: no temporary file can be made.
        qputenv("TMPDIR", f.Command.toUtf8());
        const auto restore = qScopeGuard([&tmp] { qputenv("TMPDIR", tmp); });
        Boxes answered(MessageResult::Yes);
        QTest::mouseClick(Controls(form).ButtonProcess, Qt::LeftButton);
        // The clean-up ran, then the error box showed the error.
        QTRY_COMPARE_WITH_TIMEOUT(answered.Requests.size(), 2, 30000);
        QCOMPARE(answered.Requests[0].Caption, QStringLiteral("Are you sure?"));
        QCOMPARE(answered.Requests[1].Icon, platform::MessageIcon::Critical);
        QVERIFY(answered.Requests[1].Text.startsWith(QStringLiteral("Cannot create file")));
        QVERIFY(f.Idle());
        QCOMPARE(form.StatusText(), QString());
        QVERIFY(f.Script().isEmpty());
    }

private:
    QTemporaryDir work_;
    std::unique_ptr<SevenZipLibrary> library_;
    QMap<QString, QByteArray> sourceTree_;
};

QTEST_MAIN(TestProcessJob)
#include "tst_processjob.moc"
