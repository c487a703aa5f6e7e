#include "job/JobPhase.h"
#include "job/ProcessJob.h"
#include "platform/UniqueFd.h"
#include "tests/MainFormControls.h"
#include "tests/vm/guest/GuestWindow.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QScopeGuard>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Disk images through the real window and the command line, inside the test
// guest: VM_HYBRID_ISO (an ISO 9660 image with a partition table, made by
// grub-mkrescue) is written to the whole of SWHYB, of SWHFLIP (one byte of
// which the test changes on the device between the write and the
// read-back), of SWHPULL (VM_HYBRID_BIG_ISO, pulled during the write) and,
// by the command line in one job, of SWHCLI1 and SWHCLI2. The host then compares the sticks'
// bytes with the image's and starts SWHYB in firmware.
namespace {

const QString HybridIsoVar = QStringLiteral("VM_HYBRID_ISO");
// The same with 24 MiB more: its write takes a while on the throttled stick.
const QString BigHybridIsoVar = QStringLiteral("VM_HYBRID_BIG_ISO");

QString WriteProgress(QChar letter)
{
    return QStringLiteral("^Writing the image to drive %1: \\((\\d+\\.\\d\\d)%\\)\\.\\.\\.$").arg(letter);
}

QString WrittenText(QChar letter)
{
    return QStringLiteral("Image successfully written to drive %1: Verified. The drive can be removed.")
        .arg(letter);
}

} // namespace

class TestGuestDiskImage : public GuestWindowTest {
    Q_OBJECT

    // The byte the flip row changes on the device, from the disk's start; its
    // device node while that row runs.
    static constexpr qint64 FlippedByte = (1 << 20) + 1234;
    QString FlipDisk;

    // The disk node of the listed stick.
    QString DiskOf(const QString& serial)
    {
        StickFacts facts;
        Facts(serial, facts);
        return facts.Disk;
    }

    // Picks the stick and the disk image with the copy box ticked, as a user
    // would, and checks that the window shows the image's state: the boxes
    // and the label field greyed, their values kept.
    void ChooseDiskImage(const QString& serial, const QString& isoVar = HybridIsoVar)
    {
        const int index = IndexOf(serial);
        QVERIFY2(index >= 0, qPrintable(serial));
        Controls(*Form).ComboBoxUSBDevice->setCurrentIndex(index);
        // The image of the row before would keep the boxes greyed.
        Type(Controls(*Form).EditISOFile, QString());
        Tick(Controls(*Form).CheckBoxFormatSelectedUSBDevice, true);
        Tick(Controls(*Form).CheckBoxCopyISOContentToUSBDevice, true);
        Type(Controls(*Form).EditNewDriveLabel, QStringLiteral("KEPT"));
        Type(Controls(*Form).EditISOFile, qEnvironmentVariable(qPrintable(isoVar)));
        QVERIFY(!Controls(*Form).CheckBoxFormatSelectedUSBDevice->isEnabled());
        QVERIFY(!Controls(*Form).CheckBoxCopyISOContentToUSBDevice->isEnabled());
        QVERIFY(!Controls(*Form).EditNewDriveLabel->isEnabled());
        QVERIFY(Controls(*Form).CheckBoxFormatSelectedUSBDevice->isChecked());
        QVERIFY(Controls(*Form).CheckBoxCopyISOContentToUSBDevice->isChecked());
        QCOMPARE(Controls(*Form).EditNewDriveLabel->text(), QStringLiteral("KEPT"));
        QVERIFY(Controls(*Form).ButtonProcess->isEnabled());
    }

    // The two boxes of a disk image's job: what will happen, then the
    // question naming the disk.
    void CheckBoxes(QChar letter)
    {
        QCOMPARE(Boxes.size(), 2);
        QCOMPARE(Boxes[0].Caption, QStringLiteral("Disk Image"));
        QCOMPARE(Boxes[0].Text,
            QStringLiteral("This image is a disk image: it will be written to the whole of drive %1: as it "
                           "is; the label and the two boxes do not apply.")
                .arg(letter));
        QCOMPARE(Boxes[1].Caption, QStringLiteral("Are you sure?"));
        QVERIFY2(Boxes[1].Text.contains(QStringLiteral("(%1:)").arg(letter)), qPrintable(Boxes[1].Text));
        Boxes.clear();
    }

    // Changes one byte of the disk's image on the device itself, past the
    // page cache, as a failing stick would.
    static void FlipByte(const QString& disk)
    {
        const platform::UniqueFd fd(
            ::open(QFile::encodeName(disk).constData(), O_RDWR | O_DIRECT | O_CLOEXEC));
        if (!fd.valid())
            qFatal("%s: %s", qPrintable(disk), std::strerror(errno));
        constexpr qint64 block = 4096;
        void* buffer = std::aligned_alloc(block, block);
        const auto release = qScopeGuard([buffer] { std::free(buffer); });
        const qint64 start = FlippedByte / block * block;
        if (::pread(fd.get(), buffer, block, start) != block)
            qFatal("read %s: %s", qPrintable(disk), std::strerror(errno));
        static_cast<unsigned char*>(buffer)[FlippedByte - start] ^= 0x5a;
        if (::pwrite(fd.get(), buffer, block, start) != block)
            qFatal("write %s: %s", qPrintable(disk), std::strerror(errno));
    }

    // The command line's letters of the sticks, by their disk nodes.
    QStringList CommandLineDrives(const QStringList& serials)
    {
        QProcess list;
        list.start(
            qEnvironmentVariable("VM_CLI_PROGRAM"), {QStringLiteral("list"), QStringLiteral("--json")});
        if (!list.waitForFinished(30000) || list.exitCode() != 0)
            return {};
        const QJsonArray records = QJsonDocument::fromJson(list.readAllStandardOutput()).array();
        QStringList drives;
        for (const QString& serial : serials) {
            const QString disk = DiskOf(serial);
            for (const QJsonValue record : records)
                if (record[QStringLiteral("node")].toString() == disk)
                    drives << record[QStringLiteral("drive")].toString();
        }
        return drives;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VM_RESULTS"))
            QSKIP("runs only inside the test guest, which has the USB sticks");
        for (const char* var : {"VM_GUEST_LIB", "VM_HYBRID_ISO", "VM_HYBRID_BIG_ISO", "VM_CLI_PROGRAM"})
            QVERIFY2(QFile::exists(qEnvironmentVariable(var)), var);
        QByteArray waited;
        GuestLib({QStringLiteral("vm_wait_sticks"), QStringLiteral("60"), QStringLiteral("SWHYB"),
                     QStringLiteral("SWHFLIP"), QStringLiteral("SWHPULL"), QStringLiteral("SWHCLI1"),
                     QStringLiteral("SWHCLI2")},
            waited);
        if (QTest::currentTestFailed())
            return;
        OpenWindow({});
        // Directly on the job's thread: the image is on the device and
        // nothing has been read back yet.
        QObject::connect(Form.get(), &TMainForm::JobStarting, Form.get(), [this](TProcessJob& job) {
            QObject::connect(
                &job, &TProcessJob::PhaseChanged, &job,
                [this](TJobPhase phase) {
                    if (phase == TJobPhase::Verifying && !FlipDisk.isEmpty())
                        FlipByte(FlipDisk);
                },
                Qt::DirectConnection);
        });
    }

    void cleanupTestCase() { CloseWindow(); }

    // The whole job: the image's state in the window, the notice and the
    // question, the write's and the read-back's progress, the outcome; the
    // kernel then lists the image's own partitions on the stick.
    void windowWritesDiskImage()
    {
        const QString serial = QStringLiteral("SWHYB");
        const QString disk = DiskOf(serial);
        ChooseDiskImage(serial);
        if (QTest::currentTestFailed())
            return;
        const QChar letter = Form->SelectedDriveInfo()->DriveLetter;
        const qsizetype mark = Recorder->Mark();
        QTest::mouseClick(Controls(*Form).ButtonProcess, Qt::LeftButton);
        WaitForIdle();
        CheckBoxes(letter);
        const QStringList texts = Recorder->StatusTexts(mark);
        const QString all = texts.join(QStringLiteral(" | "));
        QVERIFY2(texts.size() >= 3, qPrintable(all));
        QCOMPARE(texts.first(), QStringLiteral("Writing the image to drive %1:...").arg(letter));
        QCOMPARE(texts.last(), WrittenText(letter));
        const QRegularExpression writing(WriteProgress(letter));
        const QRegularExpression verifying(VerifyProgress(letter));
        bool wrote = false, verified = false;
        for (const QString& text : texts) {
            wrote = wrote || writing.match(text).hasMatch();
            verified = verified || verifying.match(text).hasMatch();
        }
        QVERIFY2(wrote && verified, qPrintable(all));
        // The table was read again: the image's first partition is there.
        const QString name = disk.mid(disk.lastIndexOf(u'/') + 1);
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(QStringLiteral("/sys/block/") + name + u'/' + name + u'1'),
            qPrintable(name), 10000);
        Pull(serial);
    }

    // A byte changed on the device after the write is found by the read-back
    // and named.
    void changedByteIsNamed()
    {
        const QString serial = QStringLiteral("SWHFLIP");
        FlipDisk = DiskOf(serial);
        const auto stop = qScopeGuard([this] { FlipDisk.clear(); });
        ChooseDiskImage(serial);
        if (QTest::currentTestFailed())
            return;
        const QChar letter = Form->SelectedDriveInfo()->DriveLetter;
        QTest::mouseClick(Controls(*Form).ButtonProcess, Qt::LeftButton);
        WaitForIdle();
        CheckBoxes(letter);
        QCOMPARE(Form->StatusText(),
            QStringLiteral("Drive %1: does not hold the image: its byte %2 differs from the image's.")
                .arg(letter)
                .arg(QLocale::system().toString(FlippedByte)));
        Pull(serial);
    }

    // A stick pulled during the write ends with its reason.
    void pulledStick()
    {
        const QString serial = QStringLiteral("SWHPULL");
        ChooseDiskImage(serial, BigHybridIsoVar);
        if (QTest::currentTestFailed())
            return;
        const QChar letter = Form->SelectedDriveInfo()->DriveLetter;
        QTest::mouseClick(Controls(*Form).ButtonProcess, Qt::LeftButton);
        const QRegularExpression writing(WriteProgress(letter));
        QTRY_VERIFY_WITH_TIMEOUT(writing.match(Form->StatusText()).hasMatch()
                || Controls(*Form).ButtonProcess->text() == QStringLiteral("Process"),
            JobTimeoutMs);
        QVERIFY2(writing.match(Form->StatusText()).hasMatch(), qPrintable(Form->StatusText()));
        Pull(serial);
        WaitForIdle();
        QCOMPARE(Form->StatusText(),
            QStringLiteral("Drive %1: was removed during the write. The image on it is incomplete.")
                .arg(letter));
        Boxes.clear();
    }

    // The command line writes one image to two sticks in one job.
    void commandLineTwoSticks()
    {
        const QStringList serials {QStringLiteral("SWHCLI1"), QStringLiteral("SWHCLI2")};
        const QStringList drives = CommandLineDrives(serials);
        QCOMPARE(drives.size(), serials.size());
        QProcess program;
        program.setStandardInputFile(QProcess::nullDevice());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(qEnvironmentVariable("VM_CLI_PROGRAM"),
            {QStringLiteral("write"), QStringLiteral("--iso"), qEnvironmentVariable(qPrintable(HybridIsoVar)),
                QStringLiteral("--drive"), drives[0], QStringLiteral("--drive"), drives[1],
                QStringLiteral("--yes"), QStringLiteral("--json")});
        QVERIFY(program.waitForFinished(JobTimeoutMs));
        QCOMPARE(program.exitCode(), 0);
        QHash<QString, QJsonObject> ends;
        bool wrote = false;
        for (const QByteArray& line : program.readAllStandardOutput().split('\n')) {
            const QJsonObject event = QJsonDocument::fromJson(line).object();
            if (event[QStringLiteral("event")] == QStringLiteral("end"))
                ends.insert(event[QStringLiteral("drive")].toString(), event);
            wrote = wrote || event[QStringLiteral("phase")] == QStringLiteral("writing");
        }
        QVERIFY(wrote);
        for (const QString& drive : drives) {
            QCOMPARE(ends[drive][QStringLiteral("result")].toString(), QStringLiteral("ready"));
            QCOMPARE(ends[drive][QStringLiteral("text")].toString(), WrittenText(drive.front()));
        }
        for (const QString& serial : serials)
            Pull(serial);
    }
};

QTEST_MAIN(TestGuestDiskImage)
#include "tst_guest_diskimage.moc"
