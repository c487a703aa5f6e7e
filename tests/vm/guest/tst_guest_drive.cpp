#include "drive/uDrive.h"

#include <QHash>
#include <QTest>

// The drive probe on a real USB bus, inside the test guest: two FAT32 sticks
// on xHCI and a FAT32 virtio disk. The guest's wrapper script exports what
// sysfs says about each disk (VM_DISKSEQ_<key>, VM_USB_ID_<key>, the key being
// the stick's USB serial or the virtio disk's name), found there with shell
// tools rather than with the code under test.
class TestGuestDrive : public QObject {
    Q_OBJECT

    QHash<QString, TDriveInfo> byLabel_;
    int usbDrives_ = 0;

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VM_RESULTS"))
            QSKIP("runs only inside the test guest, which has the USB sticks");
        TDriveList letters;
        QVERIFY(GetDriveList(letters));
        for (const QChar letter : letters) {
            TDriveInfo info;
            if (!GetDriveInfo(letter, info))
                continue;
            QVERIFY2(!byLabel_.contains(info.DriveLabel), qPrintable(info.DriveLabel));
            byLabel_.insert(info.DriveLabel, info);
            usbDrives_ += info.DriveIsUSB ? 1 : 0;
        }
    }

    void onlyTheSticksAreOnUsb() { QCOMPARE(usbDrives_, 2); }

    void probesEachDisk_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("usb");
        QTest::newRow("removable stick") << "STICKA"
                                         << "SWSTICKA" << true;
        QTest::newRow("fixed stick") << "STICKB"
                                     << "SWSTICKB" << true;
        QTest::newRow("virtio disk") << "VIRTIO"
                                     << "vda" << false;
    }

    void probesEachDisk()
    {
        QFETCH(QString, label);
        QFETCH(QString, key);
        QFETCH(bool, usb);
        QVERIFY2(byLabel_.contains(label), qPrintable(QStringList(byLabel_.keys()).join(u' ')));
        const TDriveInfo& info = byLabel_[label];
        QCOMPARE(info.DriveIsUSB, usb);
        QCOMPARE(info.DriveFileSystem, QStringLiteral("FAT32"));
        QCOMPARE(info.DeviceNumber,
            qEnvironmentVariable(qPrintable(QStringLiteral("VM_DISKSEQ_") + key)).toULongLong());
        QVERIFY(info.DeviceNumber > 0);
        QVERIFY(info.TotalSpace > 0);
        if (usb) {
            QCOMPARE(info.SerialNumber, key);
            const QString usbId = qEnvironmentVariable(qPrintable(QStringLiteral("VM_USB_ID_") + key));
            QVERIFY2(info.RawDeviceProperties.startsWith(usbId + u' '), qPrintable(info.RawDeviceProperties));
        } else {
            QVERIFY(info.SerialNumber.isEmpty());
            QVERIFY(info.RawDeviceProperties.isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestGuestDrive)
#include "tst_guest_drive.moc"
