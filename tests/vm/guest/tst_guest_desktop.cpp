#include "job/FormatStep.h"
#include "platform/MountTable.h"
#include "tests/MainFormControls.h"
#include "tests/vm/guest/DeviceEvents.h"
#include "tests/vm/guest/GuestWindow.h"

#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QMutex>
#include <QSignalSpy>
#include <sys/stat.h>
#include <unistd.h>

// The window run by a user of a desktop, in the test guest: udevd, the
// system bus, polkitd, udisksd and, for the user, a session bus, weston with
// Xwayland and the automounter udiskie run (scenarios/desktop.guest.sh). This
// suite runs as that user, not root. polkit gives the user the partitioning
// command's action without a dialog, and refuses it while the file
// /run/swpolicy/deny exists. The sticks, by USB serial: DESKA and DESKB
// (FAT32, mounted by the automounter), DESKD and DESKE (FAT32, which the
// automounter leaves alone), and DESKC, plugged in and pulled during a run.
// Before the run under Wayland, root mounts DESKD at /srv.
// Each run names its rows on the command line; the rows that belong to a
// platform check that they run on it. $VM_DESKTOP holds what root's blkid
// said of the sticks at the start (facts-SERIAL.txt) and receives the list's
// latencies after hot-plug events (hotplug.txt).
namespace {

const QString SmallIsoVar = QStringLiteral("VM_SMALL_ISO");
const QString DenyFlag = QStringLiteral("/run/swpolicy/deny");

// The mount options (per mount and of the file system) of each mount of
// the device `device` ("/dev/sdb1"; every device when empty), by mount point.
QHash<QString, QStringList> MountsOf(const QString& device)
{
    QHash<QString, QStringList> mounts;
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return mounts;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (separator < 6 || separator + 3 >= fields.size()
            || (!device.isEmpty() && fields[separator + 2] != device.toUtf8()))
            continue;
        mounts.insert(platform::UnescapeMountField(fields[4]),
            QString::fromUtf8(fields[5] + ',' + fields[separator + 3]).split(u','));
    }
    return mounts;
}

} // namespace

class TestGuestDesktop : public GuestWindowTest {
    Q_OBJECT

    std::unique_ptr<DeviceEvents> Events;

    static QString Desktop(const QString& name) { return qEnvironmentVariable("VM_DESKTOP") + u'/' + name; }

    static void CheckPlatform(const char* platform)
    {
        QCOMPARE(QGuiApplication::platformName(), QLatin1String(platform));
    }

    // The drive's root folder as the copy worker saw it before its
    // read-back: written on the worker's thread, read after the job.
    struct SeenAtReadBack {
        QMutex Lock;
        QString Root;
        QStringList Options; // of the mount at Root
        int Files = 0;
        QStringList NotOwned; // files and folders below Root not this user's
    } Seen;

    void BeforeReadBack(const QString& root)
    {
        // The mount on top of the folder is the one the copy saw.
        const QStringList options = MountsOf(QString()).value(root);
        int files = 0;
        QStringList notOwned;
        QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            struct stat status { };
            if (::lstat(QFile::encodeName(it.next()).constData(), &status) != 0 || status.st_uid != getuid())
                notOwned << it.filePath();
            files += S_ISREG(status.st_mode);
        }
        const QMutexLocker lock(&Seen.Lock);
        Seen.Root = root;
        Seen.Options = options;
        Seen.Files = files;
        Seen.NotOwned = notOwned;
    }

    // The copy went to `root` (or a folder below `prefix`), mounted nodev and
    // nosuid for this user, and every file it wrote is the user's own.
    void CheckCopiedAsUser(const QString& root, const QString& prefix = {})
    {
        const QMutexLocker lock(&Seen.Lock);
        QVERIFY2(root.isEmpty() ? Seen.Root.startsWith(prefix) : Seen.Root == root, qPrintable(Seen.Root));
        QVERIFY2(Seen.Options.contains(QStringLiteral("nodev"))
                && Seen.Options.contains(QStringLiteral("nosuid"))
                && Seen.Options.contains(QStringLiteral("uid=%1").arg(getuid())),
            qPrintable(Seen.Options.join(u',')));
        QVERIFY(Seen.Files >= 5);
        QVERIFY2(Seen.NotOwned.isEmpty(), qPrintable(Seen.NotOwned.join(u' ')));
        Seen.Root.clear();
    }

    // Where the stick's volume is mounted now whose path starts with `prefix`.
    QString MountPointUnder(const QString& serial, const QString& prefix)
    {
        StickFacts facts;
        Facts(serial, facts);
        for (const QString& folder : MountsOf(facts.Device).keys())
            if (folder.startsWith(prefix))
                return folder;
        return {};
    }

    // A job that formats the stick with the label and copies the small image
    // onto it, to its end: the one question asked; the drive's letter and the
    // status texts shown.
    void FormatJob(const QString& serial, const QString& label, QChar& letter, QStringList& texts)
    {
        const qsizetype mark = Recorder->Mark();
        StartJob(serial, SmallIsoVar, label);
        if (QTest::currentTestFailed())
            return;
        WaitForIdle();
        letter = Form->SelectedDriveInfo()->DriveLetter;
        texts = Recorder->StatusTexts(mark);
        QCOMPARE(Boxes.size(), 1);
        QCOMPARE(Boxes.takeFirst().Caption, QStringLiteral("Are you sure?"));
    }

    // Format and copy through the window: one question, the authorisation
    // granted by polkit without a dialog, the copy as this user into the
    // folder the partitioning command mounted for it.
    void FormatsAndCopies(const char* platform, const QString& serial, const QString& label)
    {
        CheckPlatform(platform);
        if (QTest::currentTestFailed())
            return;
        QChar letter;
        QStringList texts;
        FormatJob(serial, label, letter, texts);
        if (QTest::currentTestFailed())
            return;
        const QStringList formatTexts {QStringLiteral("Formatting drive %1:...").arg(letter),
            QStringLiteral("Drive %1: successfully formatted.").arg(letter)};
        QVERIFY2(texts.mid(0, 2) == formatTexts, qPrintable(texts.join(QStringLiteral(" | "))));
        CheckCopyTexts(texts.mid(2), letter, CopiedText(letter, false));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(Form->SelectedDriveInfo()->SerialNumber, serial);
        QCOMPARE(Form->SelectedDriveInfo()->DriveLabel, label);
        CheckCopiedAsUser(QStringLiteral("/mnt/") + letter.toLower());
        CheckGivenBack(serial, letter);
    }

    // Copy only onto the stick: no question, no authorisation, the copy's
    // texts to the success text, which asks to eject a stick the desktop
    // keeps mounted; the drive's letter.
    void CopyOnly(const QString& serial, bool desktopMount, QChar& letter)
    {
        const int index = IndexOf(serial);
        QVERIFY2(index >= 0, qPrintable(serial));
        letter = Form->DriveInfoAt(index)->DriveLetter;
        const qsizetype mark = Recorder->Mark();
        StartJob(serial, SmallIsoVar);
        if (QTest::currentTestFailed())
            return;
        WaitForIdle();
        QVERIFY(Boxes.isEmpty());
        CheckCopyTexts(Recorder->StatusTexts(mark), letter, CopiedText(letter, desktopMount));
    }

    // Copy only onto a volume the desktop mounted: the files written where
    // the desktop put the volume, whose mount stays the desktop's.
    void CopiesOntoTheAutomount(const char* platform, const QString& serial)
    {
        CheckPlatform(platform);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!MountPointUnder(serial, QStringLiteral("/media/")).isEmpty(), 60000);
        const QString folder = MountPointUnder(serial, QStringLiteral("/media/"));
        QChar letter;
        CopyOnly(serial, true, letter);
        if (QTest::currentTestFailed())
            return;
        CheckCopiedAsUser(folder);
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/readme.txt")));
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VM_RESULTS"))
            QSKIP("runs only inside the test guest, which has the USB sticks and the desktop's services");
        QVERIFY2(geteuid() != 0 && getuid() != 0, "runs as a user without administrator rights");
        for (const char* var : {"VM_GUEST_LIB", "VM_SMALL_ISO", "VM_HYBRID_ISO", "VM_DESKTOP"})
            QVERIFY2(QFileInfo::exists(qEnvironmentVariable(var)), var);
        Events = std::make_unique<DeviceEvents>();
        QVERIFY(Events->Listening());
        // Under TCG a Wayland client takes its time to its first frame.
        OpenWindow({}, 90000);
        BeforeEachReadBack([this](const QString& root) { BeforeReadBack(root); });
    }

    void cleanupTestCase()
    {
        CloseWindow();
        Events.reset();
    }

    // The list a user sees, read from udev's database, is the one root's blkid
    // and sysfs give: five sticks, the virtio disk not among them.
    void listsWithoutRights()
    {
        const QStringList serials {QStringLiteral("DESKA"), QStringLiteral("DESKB"), QStringLiteral("DESKD"),
            QStringLiteral("DESKE"), QStringLiteral("DESKH")};
        QCOMPARE(ListedDrives(), serials.size());
        for (const QString& serial : serials) {
            QFile saved(Desktop(QStringLiteral("facts-%1.txt").arg(serial)));
            QVERIFY2(saved.open(QIODevice::ReadOnly), qPrintable(saved.fileName()));
            StickFacts facts;
            ParseFacts(saved.readAll(), facts);
            const int index = IndexOf(serial);
            QVERIFY2(index >= 0, qPrintable(serial));
            QVERIFY(!facts.Label.isEmpty());
            QCOMPARE(Controls(*Form).ComboBoxUSBDevice->itemText(index),
                ExpectedEntry(facts, Form->DriveInfoAt(index)->DriveLetter));
            QVERIFY(QFileInfo(facts.Device).exists() && !QFileInfo(facts.Device).isReadable());
        }
    }

    void formatsAndCopiesUnderX()
    {
        FormatsAndCopies("xcb", QStringLiteral("DESKA"), QStringLiteral("XFORMAT"));
    }

    void copiesOntoTheAutomountUnderX() { CopiesOntoTheAutomount("xcb", QStringLiteral("DESKB")); }

    // A stick plugged in and pulled while the window is idle shows up in and
    // vanishes from the list after the kernel's event, without Refresh. How
    // soon is measured by bench/hotplug.sh; the times seen go to hotplug.txt.
    void listFollowsHotPlug()
    {
        const QString serial = QStringLiteral("DESKC");
        QSignalSpy refresh(Controls(*Form).SpeedButtonRefresh, &QToolButton::clicked);
        QCOMPARE(IndexOf(serial), -1);
        qint64 since = NowMs();
        const FirstSeen shown([&] { return IndexOf(serial) >= 0; });
        QByteArray output;
        GuestLib({QStringLiteral("vm_plug"), serial}, output);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(shown.Ms() >= 0, 15000);
        StickFacts facts;
        Facts(serial, facts);
        const QString volume = QFileInfo(facts.Device).fileName();
        const qint64 added = Events->Time("kernel", "add", volume, since);
        const qint64 handled = Events->Time("udev", "add", volume, since);
        QVERIFY2(added >= 0 && handled >= added, qPrintable(volume));
        const PDriveInfo entry = Form->DriveInfoAt(IndexOf(serial));
        QCOMPARE(entry->DriveLabel, QStringLiteral("DESKC"));
        QCOMPARE(entry->DeviceNumber, facts.DiskSeq);

        since = NowMs();
        const FirstSeen gone([&] { return IndexOf(serial) < 0; });
        GuestLib({QStringLiteral("vm_unplug"), serial}, output);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(gone.Ms() >= 0, 15000);
        const qint64 removed = Events->Time("kernel", "remove", volume, since);
        const qint64 forgotten = Events->Time("udev", "remove", volume, since);
        QVERIFY2(removed >= 0 && forgotten >= removed, qPrintable(volume));
        QCOMPARE(refresh.count(), 0);

        // From the kernel's event, and from udev's (udev's own work left out).
        const qint64 showMs = shown.Ms() - added, showAfterUdevMs = shown.Ms() - handled;
        const qint64 goneMs = gone.Ms() - removed, goneAfterUdevMs = gone.Ms() - forgotten;
        const QString line
            = QStringLiteral("%1: shown %2 ms after the kernel's add event (%3 ms after udev's), "
                             "gone %4 ms after the kernel's remove event (%5 ms after udev's)")
                  .arg(QGuiApplication::platformName())
                  .arg(showMs)
                  .arg(showAfterUdevMs)
                  .arg(goneMs)
                  .arg(goneAfterUdevMs);
        qInfo("hot-plug: %s", qPrintable(line));
        QFile results(Desktop(QStringLiteral("hotplug.txt")));
        QVERIFY(results.open(QIODevice::Append));
        results.write(line.toUtf8() + '\n');
        QVERIFY2(showMs >= 0, qPrintable(line));
        QVERIFY2(goneMs >= 0, qPrintable(line));
    }

    // polkit refuses the action: the job ends with the format error and the
    // reason; nothing is copied (the host finds the stick byte-identical).
    void refusedAuthorisationTouchesNothing()
    {
        const QString serial = QStringLiteral("DESKD");
        QFile flag(DenyFlag);
        QVERIFY2(flag.open(QIODevice::WriteOnly), qPrintable(flag.errorString()));
        const auto allow = qScopeGuard([] { QFile::remove(DenyFlag); });
        QChar letter;
        QStringList texts;
        FormatJob(serial, QStringLiteral("DENIED"), letter, texts);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(texts,
            (QStringList {QStringLiteral("Formatting drive %1:...").arg(letter),
                QStringLiteral("Error on formatting drive %1: the authorisation was refused.").arg(letter)}));
        QCOMPARE(Controls(*Form).ButtonProcess->text(), QStringLiteral("Process"));
        QCOMPARE(Form->SelectedDriveInfo()->SerialNumber, serial);
        QCOMPARE(Form->SelectedDriveInfo()->DriveLabel, QStringLiteral("DESKD"));
    }

    // A disk image onto the stick the desktop mounted, with the partitioning
    // command's action refused: the desktop's mount is released and the disk
    // opened through UDisks, the image written, read back and the table
    // read again, all as this user (the host compares the stick's bytes).
    void writesDiskImageThroughUDisks()
    {
        const QString serial = QStringLiteral("DESKH");
        QTRY_VERIFY_WITH_TIMEOUT(!MountPointUnder(serial, QStringLiteral("/media/")).isEmpty(), 60000);
        QFile flag(DenyFlag);
        QVERIFY2(flag.open(QIODevice::WriteOnly), qPrintable(flag.errorString()));
        const auto allow = qScopeGuard([] { QFile::remove(DenyFlag); });
        const int index = IndexOf(serial);
        QVERIFY2(index >= 0, qPrintable(serial));
        const QChar letter = Form->DriveInfoAt(index)->DriveLetter;
        const qsizetype mark = Recorder->Mark();
        StartJob(serial, QStringLiteral("VM_HYBRID_ISO"), false, {});
        if (QTest::currentTestFailed())
            return;
        WaitForIdle();
        QCOMPARE(Boxes.size(), 2);
        QCOMPARE(Boxes[0].Caption, QStringLiteral("Disk Image"));
        QCOMPARE(Boxes[1].Caption, QStringLiteral("Are you sure?"));
        Boxes.clear();
        const QStringList texts = Recorder->StatusTexts(mark);
        QVERIFY2(texts.value(0) == QStringLiteral("Writing the image to drive %1:...").arg(letter)
                && texts.last()
                    == QStringLiteral(
                        "Image successfully written to drive %1: Verified. The drive can be removed.")
                           .arg(letter),
            qPrintable(texts.join(QStringLiteral(" | "))));
    }

    void copiesOntoTheAutomountUnderWayland() { CopiesOntoTheAutomount("wayland", QStringLiteral("DESKB")); }

    void formatsAndCopiesUnderWayland()
    {
        FormatsAndCopies("wayland", QStringLiteral("DESKA"), QStringLiteral("WAYLAND"));
    }

    // Right after an authorised format, with the authorisation polkit keeps,
    // this user runs the installed partitioning command through pkexec with
    // a script of the user's own. It runs (a script that only selects the
    // stick just formatted succeeds), and it refuses, before anything runs,
    // every disk the window would not offer: the virtio disk, and a stick
    // that root mounted at /srv. The host finds both byte-identical.
    void commandGuardsItself_data()
    {
        QTest::addColumn<QString>("serial"); // a stick's, or none for the virtio disk
        QTest::addColumn<QString>("refusal"); // %1 disk number, %2 disk node, %3 volume node
        QTest::newRow("stick just formatted") << QStringLiteral("DESKA") << QString();
        QTest::newRow("virtio disk") << QString()
                                     << QStringLiteral("Disk %1 (%2) is not a USB drive; for a user, only "
                                                       "USB drives are changed.");
        QTest::newRow("stick mounted at /srv")
            << QStringLiteral("DESKD")
            << QStringLiteral("Disk %1 (%2) holds %3 mounted at /srv, which is neither a drive letter's "
                              "folder nor a desktop's; the disk is left alone.");
    }
    void commandGuardsItself()
    {
        QFETCH(QString, serial);
        QFETCH(QString, refusal);
        StickFacts facts;
        if (serial.isEmpty()) {
            const QStringList virtio = QDir(QStringLiteral("/sys/block")).entryList({QStringLiteral("vd*")});
            QCOMPARE(virtio.size(), 1);
            QFile sequence(QStringLiteral("/sys/block/%1/diskseq").arg(virtio.first()));
            QVERIFY(sequence.open(QIODevice::ReadOnly));
            facts.DiskSeq = sequence.readAll().trimmed().toULongLong();
            facts.Disk = QStringLiteral("/dev/") + virtio.first();
        } else {
            Facts(serial, facts);
            if (QTest::currentTestFailed())
                return;
        }
        QTemporaryDir folder;
        QFile script(folder.filePath(QStringLiteral("mine.txt")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(refusal.isEmpty()
                ? QStringLiteral("SELECT DISK %1\r\nEXIT\r\n").arg(facts.DiskSeq).toLatin1()
                : QStringLiteral("SELECT DISK %1\r\nCLEAN\r\nCONVERT MBR\r\nCREATE PARTITION PRIMARY\r\n"
                                 "SELECT PARTITION 1\r\nFORMAT QUICK FS=FAT32 LABEL=\"MINE\"\r\n"
                                 "ASSIGN LETTER=Q\r\nEXIT\r\n")
                      .arg(facts.DiskSeq)
                      .toLatin1());
        script.close();
        QProcess command;
        command.setProcessChannelMode(QProcess::MergedChannels);
        command.start(
            QStringLiteral("pkexec"), {PartitionCommandPath(), QStringLiteral("/s"), script.fileName()});
        QVERIFY2(command.waitForStarted(), qPrintable(command.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(command.state() == QProcess::NotRunning, 60000);
        const QString output = QString::fromLocal8Bit(command.readAll());
        if (refusal.isEmpty()) {
            QVERIFY2(command.exitCode() == 0, qPrintable(output));
            QCOMPARE(output,
                QStringLiteral("Disk %1 is now the selected disk (%2).\nLeaving DiskPart...\n")
                    .arg(facts.DiskSeq)
                    .arg(facts.Disk));
            return;
        }
        QCOMPARE(command.exitCode(), 1);
        refusal.replace(QStringLiteral("%1"), QString::number(facts.DiskSeq))
            .replace(QStringLiteral("%2"), facts.Disk)
            .replace(QStringLiteral("%3"), facts.Device);
        QCOMPARE(output, QStringLiteral("DiskPart has encountered an error: ") + refusal + u'\n');
    }

    // Copy only onto a volume mounted nowhere: the program mounts it the
    // desktop's way, through UDisks, under /media, for this user.
    void mountsTheDesktopWay()
    {
        const QString serial = QStringLiteral("DESKE");
        QVERIFY(MountPointUnder(serial, QStringLiteral("/")).isEmpty());
        QChar letter;
        CopyOnly(serial, false, letter);
        if (QTest::currentTestFailed())
            return;
        CheckCopiedAsUser({}, QStringLiteral("/media/"));
        CheckGivenBack(serial, letter);
    }
};

QTEST_MAIN(TestGuestDesktop)
#include "tst_guest_desktop.moc"
