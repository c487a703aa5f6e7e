#include "copy/SevenZip.h"
#include "copy/uISOThread.h"
#include "platform/Error.h"
#include "platform/FileSystemFlush.h"
#include "tests/TestSupport.h"
#include "tests/drive/FixtureTree.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

class TestISOThread : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(work_.isValid());
        library_ = std::make_unique<SevenZipLibrary>();
        source_ = work_.filePath(QStringLiteral("source"));
        WriteFile(source_ + QStringLiteral("/boot/bcd"), QByteArray(3000, 'b'));
        WriteFile(source_ + QStringLiteral("/sources/boot.wim"), QByteArray(3 << 20, 'w'));
        WriteFile(source_ + QStringLiteral("/readme with blanks.txt"), "hello");
        udfImage_ = work_.filePath(QStringLiteral("udf.iso"));
        isoImage_ = work_.filePath(QStringLiteral("plain.iso"));
        QVERIFY(fixture::Run(QStringLiteral("genisoimage"), {"-quiet", "-udf", "-o", udfImage_, source_}));
        QVERIFY(fixture::Run(QStringLiteral("genisoimage"), {"-quiet", "-o", isoImage_, source_}));
    }
    void cleanupTestCase() { library_.reset(); }

    void outcome_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("driveGone");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("copied");
        QTest::newRow("copied") << "udf.iso" << false << false
                                << "ISO content successfully copied to drive E:" << true;
        // A failure's reason follows the status text; %1 is the images' folder.
        QTest::newRow("no UDF") << "plain.iso" << false << false
                                << "Error on copying ISO content to drive E: %1/plain.iso is not a UDF image"
                                << false;
        QTest::newRow("no image") << "missing.iso" << false << false
                                  << "Error on copying ISO content to drive E: Cannot open file "
                                     "%1/missing.iso: No such file or directory"
                                  << false;
        QTest::newRow("cancelled") << "udf.iso" << true << false << "ISO copy process stopped." << false;
        QTest::newRow("cancel wins over an error")
            << "plain.iso" << true << false << "ISO copy process stopped." << false;
        QTest::newRow("drive gone")
            << "udf.iso" << false << true
            << "Error on copying ISO content to drive E: No volume has the drive letter E:" << false;
    }
    void outcome()
    {
        QFETCH(QString, image);
        QFETCH(bool, cancel);
        QFETCH(bool, driveGone);
        QFETCH(QString, outcome);
        QFETCH(bool, copied);

        fixture::FixtureTree tree;
        QTemporaryDir root;
        QVERIFY(tree.isValid() && root.isValid());
        QVERIFY(!tree.AddUsbStick(QStringLiteral("sdb"), 7, QStringLiteral("STICK"), root.path()).isEmpty());
        platform::Volumes volumes(tree.roots());
        TDriveInfo drive;
        QVERIFY(GetDriveInfo(volumes, u'C', drive));
        // The stick's letter is C (the first free one); the job copies to it.
        drive.DriveLetter = u'C';
        if (driveGone)
            tree.RemoveDisk(QStringLiteral("sdb"));

        std::atomic<bool> cancelRequested {cancel};
        auto* thread = new TISOThread(volumes, cancelRequested);
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->FISOFile = work_.filePath(image);
        thread->FDriveInfo = &drive;
        QSignalSpy progress(thread, &TISOThread::ProgressText);
        QSignalSpy ended(thread, &TISOThread::JobEnded);
        thread->start();
        QVERIFY(ended.wait(30000));

        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended[0][0].toString(),
            QString(outcome).replace(u"E:"_qs, u"C:"_qs).replace(u"%1"_qs, work_.path()));
        QCOMPARE(ended[0][1].value<QChar>(), QChar(u'C'));
        QCOMPARE(FileTree(root.path()) == FileTree(source_), copied);
        if (copied)
            QCOMPARE(progress.last()[0].toString(), u"Copying ISO content to drive C: (100.00%)..."_qs);
        if (cancel)
            QVERIFY(FileTree(root.path()).isEmpty());
    }

    void flush()
    {
        QCOMPARE(ErrorOf([this] { platform::FlushFileSystem(work_.path()); }), QString());
        const QString missing = work_.filePath(QStringLiteral("nowhere"));
        QCOMPARE(ErrorOf([&missing] { platform::FlushFileSystem(missing); }),
            QStringLiteral("Cannot flush %1: No such file or directory").arg(missing));
    }

private:
    QTemporaryDir work_;
    std::unique_ptr<SevenZipLibrary> library_;
    QString source_;
    QString udfImage_;
    QString isoImage_;
};

QTEST_GUILESS_MAIN(TestISOThread)
#include "tst_isothread.moc"
