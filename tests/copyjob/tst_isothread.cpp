/*
 * Runs the worker that copies an image's files to sticks, with temporary folders standing for the
 * sticks' volumes. initTestCase() makes one source tree and two images of it; the worker tests
 * then start a TISOThread, wait for its signals and compare what it told and, in some, what is
 * left in the folders. OneStick supplies the drive and the callbacks that a job would set, and a
 * test changes its drive or tree before it starts the worker. outcomeText() and flush() call the
 * tested functions directly, without a worker.
 */
#include "copy/CopyMarker.h"
#include "copy/SevenZip.h"
#include "copy/uISOThread.h"
#include "drive/uDrive.h"
#include "job/MountRelease.h"
#include "job/VolumeMount.h"
#include "platform/Error.h"
#include "platform/FileSystemFlush.h"
#include "tests/TestSupport.h"
#include "tests/drive/FixtureTree.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

// TJobStage passes through a data column and TCopyEnd also through the arguments a QSignalSpy
// records, so Qt has to know both as metatypes.
Q_DECLARE_METATYPE(TJobStage)
Q_DECLARE_METATYPE(TCopyEnd)

namespace {

// A made-up system with one USB stick, whose volume's root folder is a
// temporary folder; its first free letter is C.
struct OneStick {
    // The order of the members matters twice. They are initialised from top to bottom, each from
    // those above it, and the tests unpack them by position with a structured binding, so a new or
    // moved member changes every such binding.
    fixture::FixtureTree Tree;
    QTemporaryDir Root;
    // Puts the stick into the tree before Volumes and Mounts are made from its roots; the result
    // is kept only for the tests to check.
    const bool Added
        = !Tree.AddUsbStick(QStringLiteral("sdb"), 7, QStringLiteral("STICK"), Root.path()).isEmpty();
    platform::Volumes Volumes {Tree.roots()};
    platform::JobMounts Mounts {Tree.roots()};
    // Has to stand above Probed, whose initialiser fills it through a reference.
    TDriveInfo Drive;
    const bool Probed = GetDriveInfo(Volumes, u'C', Drive);

    // A worker that copies Image to the stick as the job sets it up (the
    // release is the test's); it deletes itself when it ends.
    TISOThread* Worker(const std::atomic<bool>& CancelRequested, const QString& Image)
    {
        // The thread object belongs to the test's thread, so the deletion waits for that thread's
        // event loop. Once a test has waited for the end, it reads only its spies and its own
        // variables, not this pointer.
        auto* thread = new TISOThread(LoadedArchiveLibrary(), CancelRequested);
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->FISOFile = Image;
        // The letter is copied here, so a test that changes the drive's letter has to do so before
        // it calls Worker().
        thread->FDriveLetters = {Drive.DriveLetter};
        // The callbacks ignore their letter, as there is only one stick, and read the members when
        // the worker calls them, not when they are set.
        thread->FRootFolder = [this](QChar) {
            return MountForJob(Volumes, Mounts, VolumeOf(Drive), {}, platform::Privileges {true, {}});
        };
        // Asks by device number whether the stick is still there; this is what tells a removed
        // stick from a failed copy after RemoveDisk().
        thread->FDriveRemoved = [this](QChar) { return DriveRemoved(Volumes, Drive.DeviceNumber); };
        // Selects the ending of the success text: a stick that is still mounted is to be ejected
        // first. oneOfTwoSticksFails() leaves this callback unset and expects the text that the
        // drive can be removed.
        thread->FDriveMounted = [this](QChar) { return VolumeMounted(Volumes, VolumeOf(Drive)); };
        return thread;
    }
};

} // namespace

class TestISOThread : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(work_.isValid());
        // Held from here to cleanupTestCase(), so that it spans every worker, each of which is
        // given LoadedArchiveLibrary().
        library_ = std::make_unique<SevenZipLibrary>();
        source_ = work_.filePath(QStringLiteral("source"));
        // The tree covers a file in a folder whose 3000 bytes do not fill whole 2048-byte sectors,
        // one of 3 MiB, and a name with blanks at the top.
        WriteFile(source_ + QStringLiteral("/boot/bcd"), QByteArray(3000, 'b'));
        WriteFile(source_ + QStringLiteral("/sources/boot.wim"), QByteArray(3 << 20, 'w'));
        WriteFile(source_ + QStringLiteral("/readme with blanks.txt"), "hello");
        // The rows of outcome_data() name the images by these file names inside work_, so the
        // names have to match.
        udfImage_ = work_.filePath(QStringLiteral("udf.iso"));
        isoImage_ = work_.filePath(QStringLiteral("plain.iso"));
        // Both images hold the same tree; only the first also has a UDF file system, which the
        // worker insists on. Without genisoimage on the machine the whole class fails here.
        QVERIFY(fixture::Run(QStringLiteral("genisoimage"), {"-quiet", "-udf", "-o", udfImage_, source_}));
        QVERIFY(fixture::Run(QStringLiteral("genisoimage"), {"-quiet", "-o", isoImage_, source_}));
    }
    void cleanupTestCase() { library_.reset(); }

    void outcome_data()
    {
        // The texts are written for drive E: and with %1 for the image; outcome() puts in C: and
        // the full path before it compares.
        QTest::addColumn<QString>("image");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("driveGone");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("copied");
        const QString stopped
            = QStringLiteral("ISO copy process stopped. Drive E: holds an incomplete copy.");
        // The stick stays listed as mounted where the test put it, a mount
        // the job did not make.
        QTest::newRow("copied") << "udf.iso" << false << false
                                << "ISO content successfully copied to drive E: Verified; eject the drive "
                                   "before removing it."
                                << true;
        // A failure's reason follows the status text; %1 is the image.
        QTest::newRow("no UDF") << "plain.iso" << false << false
                                << "Error on copying ISO content to drive E: %1 is not a UDF image" << false;
        // No step creates this file, so the opening itself fails and the system's reason ends the
        // text.
        QTest::newRow("no image") << "missing.iso" << false << false
                                  << "Error on copying ISO content to drive E: Cannot open file %1: No such "
                                     "file or directory"
                                  << false;
        QTest::newRow("cancelled") << "udf.iso" << true << false << stopped << false;
        // This image alone would end as "no UDF" does; with the cancel set, the reason is dropped
        // and the stop is told.
        QTest::newRow("cancel wins over an error") << "plain.iso" << true << false << stopped << false;
        QTest::newRow("drive gone") << "udf.iso" << false << true
                                    << "Drive E: was removed during the copy. The copy on it is incomplete."
                                    << false;
    }
    void outcome()
    {
        QFETCH(QString, image);
        QFETCH(bool, cancel);
        QFETCH(bool, driveGone);
        QFETCH(QString, outcome);
        QFETCH(bool, copied);

        OneStick stick;
        // Binds by position to the members of OneStick; the names are references, so setting
        // drive.DriveLetter below changes the stick itself.
        auto& [tree, root, added, volumes, mounts, drive, probed] = stick;
        QVERIFY(tree.isValid() && root.isValid());
        QVERIFY(added && probed);
        // The stick's letter is C (the first free one); the job copies to it.
        drive.DriveLetter = u'C';
        if (driveGone)
            tree.RemoveDisk(QStringLiteral("sdb"));

        // A cancel is set before the worker starts, so these rows test a stop before the first
        // file, not one in the middle of the copy.
        std::atomic<bool> cancelRequested {cancel};
        auto* thread = stick.Worker(cancelRequested, work_.filePath(image));
        QList<QChar> released;
        thread->FReleaseMount = [&released](QChar letter) { released << letter; };
        // Both spies are connected before start(), so that no early signal is missed.
        QSignalSpy progress(thread, &TISOThread::ProgressText);
        QSignalSpy ended(thread, &TISOThread::DriveEnded);
        thread->start();
        QVERIFY(ended.wait(30000));

        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended[0][1].toString(),
            QString(outcome).replace(u"E:"_qs, u"C:"_qs).replace(u"%1"_qs, work_.filePath(image)));
        // The order of the cases is the rule of precedence: a cancel comes before everything else,
        // and a missing drive before a plain failure.
        QCOMPARE(ended[0][2].value<TCopyEnd>(),
            cancel          ? TCopyEnd::Cancelled
                : copied    ? TCopyEnd::Copied
                : driveGone ? TCopyEnd::Removed
                            : TCopyEnd::Failed);
        // Checks both ways: a complete copy equals the source, which also rules out a leftover
        // mark, and any other outcome must differ from it.
        QCOMPARE(FileTree(root.path()) == FileTree(source_), copied);
        // Whatever the outcome, the drive was given back before it showed.
        QCOMPARE(released, QList<QChar> {u'C'});
        if (copied) {
            // The copy's texts up to 100 %, then the texts of what was left
            // to read back when it ended, if anything was.
            QStringList texts;
            for (const QList<QVariant>& text : progress)
                texts << text[1].toString();
            const qsizetype full = texts.indexOf(u"Copying ISO content to drive C: (100.00%)..."_qs);
            QVERIFY2(full >= 0, qPrintable(texts.join(u" | ")));
            // The read-back may already be done when the copy reaches 100 %. Then that text is the
            // last one, and the loop below has nothing to look at.
            QVERIFY2(full == texts.size() - 1 || texts.last() == u"Verifying drive C: (100.00%)..."_qs,
                qPrintable(texts.join(u" | ")));
            for (const QString& text : texts.mid(full + 1))
                QVERIFY2(text.startsWith(u"Verifying drive C: ("_qs), qPrintable(text));
        }
        // A copy that is not complete is marked on the drive; a complete one
        // leaves no mark.
        QCOMPARE(QFile::exists(root.filePath(IncompleteCopyMarkerName)), !copied && !driveGone);
        // The stop came before the first file, so the mark is the only thing on the stick.
        if (cancel)
            QCOMPARE(FileTree(root.path()).keys(), QStringList {IncompleteCopyMarkerName});
    }

    // The mount cannot be released: the stick cannot be pulled, which is no
    // success, though the copy was verified.
    void releaseFails()
    {
        OneStick stick;
        auto& [tree, root, added, volumes, mounts, drive, probed] = stick;
        QVERIFY(added && probed);

        const std::atomic<bool> cancelRequested {false};
        auto* thread = stick.Worker(cancelRequested, udfImage_);
        // Throws in place of the release. The worker has to catch this on its own thread and turn
        // it into the drive's outcome, with the message as the reason.
        thread->FReleaseMount = [&root](QChar) {
            throw platform::Error(root.path() + QStringLiteral(": cannot be unmounted: busy"));
        };
        QSignalSpy ended(thread, &TISOThread::DriveEnded);
        thread->start();
        QVERIFY(ended.wait(30000));
        QCOMPARE(ended[0][1].toString(),
            QStringLiteral("Error on copying ISO content to drive C: %1: cannot be unmounted: busy")
                .arg(root.path()));
        QCOMPARE(ended[0][2].value<TCopyEnd>(), TCopyEnd::Failed);
    }

    // Once the cancel request is set, the worker shows no more progress (a
    // front end's own text stays until the outcome), even when the request
    // comes while a report is being told: here, on its text.
    void noProgressOnceCancelled()
    {
        OneStick stick;
        auto& [tree, root, added, volumes, mounts, drive, probed] = stick;
        QVERIFY(added && probed);

        std::atomic<bool> cancelRequested {false};
        auto* thread = stick.Worker(cancelRequested, udfImage_);
        QStringList reports; // texts and amounts, in order
        // The direct connection runs this on the worker's thread, inside the emission, so the
        // request is set before the worker can go on to the amount. Queued to the test's thread,
        // it would come too late to prove anything.
        connect(
            thread, &TISOThread::ProgressText, thread,
            [&](QChar, const QString& text) {
                reports << text;
                cancelRequested = true;
            },
            Qt::DirectConnection);
        // Records any amount that gets through after the cancel; it would appear in reports as a
        // second entry.
        connect(
            thread, &TISOThread::ProgressAmount, thread,
            [&](QChar, qint64 done, qint64 total) {
                reports << QStringLiteral("%1 of %2").arg(done).arg(total);
            },
            Qt::DirectConnection);
        QSignalSpy ended(thread, &TISOThread::DriveEnded);
        thread->start();
        QVERIFY(ended.wait(30000));
        QCOMPARE(ended[0][1].toString(), u"ISO copy process stopped. Drive C: holds an incomplete copy."_qs);
        // One entry proves both that the text comes before its amount and that the amount of the
        // same report is held back.
        QCOMPARE(reports, QStringList {u"Copying ISO content to drive C: (0.00%)..."_qs});
    }

    // Two sticks from one read of the image: the one that cannot take an
    // item (a file stands where a folder of the image goes) ends with its
    // reason, and the other gets the whole tree, verified.
    void oneOfTwoSticksFails()
    {
        QTemporaryDir first;
        QTemporaryDir second;
        // The image has a folder of this name, so sources/boot.wim cannot be created on the second
        // stick.
        WriteFile(second.filePath(QStringLiteral("sources")), "a file");
        const QHash<QChar, QString> roots {{u'C', first.path()}, {u'D', second.path()}};

        const std::atomic<bool> cancelRequested {false};
        auto* thread = new TISOThread(LoadedArchiveLibrary(), cancelRequested);
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->FISOFile = udfImage_;
        thread->FDriveLetters = {u'C', u'D'};
        // Hands out the plain folders without any mounting, so this test needs neither OneStick
        // nor a release.
        thread->FRootFolder = [&roots](QChar letter) { return roots.value(letter); };
        QSignalSpy ended(thread, &TISOThread::DriveEnded);
        QSignalSpy finished(thread, &QThread::finished);
        thread->start();
        // Waits for the whole thread, not for DriveEnded: that comes once for each stick, and a
        // wait for it could return after the first.
        QVERIFY(finished.wait(30000));

        QHash<QChar, QString> outcomes;
        // Sorted by letter, as the order in which the two sticks end is not part of the check.
        for (const QList<QVariant>& end : ended)
            outcomes.insert(end[0].toChar(), end[1].toString());
        QCOMPARE(outcomes.size(), 2);
        QCOMPARE(outcomes[u'C'],
            u"ISO content successfully copied to drive C: Verified; the drive can be removed."_qs);
        // Compares only the start, since the reason that follows the file name comes from outside
        // the worker's own text.
        QVERIFY2(outcomes[u'D'].startsWith(
                     u"Error on copying ISO content to drive D: Cannot create file sources/boot.wim: "_qs),
            qPrintable(outcomes[u'D']));
        QCOMPARE(FileTree(first.path()), FileTree(source_));
        QVERIFY(QFile::exists(second.filePath(IncompleteCopyMarkerName)));
    }

    // The rows show what each argument changes: mounted the ending of a success, error the text of
    // a failure, and stage what a removed or stopped drive is said to hold. The reasons given with
    // a removal or a stop must not appear in the text.
    void outcomeText_data()
    {
        QTest::addColumn<TJobStage>("stage");
        QTest::addColumn<TCopyEnd>("end");
        QTest::addColumn<bool>("mounted");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("copied") << TJobStage::Done << TCopyEnd::Copied << false << QString()
                                << "ISO content successfully copied to drive F: Verified; the drive can be "
                                   "removed.";
        QTest::newRow("copied, mounted by another")
            << TJobStage::Done << TCopyEnd::Copied << true << QString()
            << "ISO content successfully copied to drive F: "
               "Verified; eject the drive before removing it.";
        QTest::newRow("failed") << TJobStage::ReadingBack << TCopyEnd::Failed << false << "why"
                                << "Error on copying ISO content to drive F: why";
        QTest::newRow("removed while copying")
            << TJobStage::Copying << TCopyEnd::Removed << false << "Input/output error"
            << "Drive F: was removed during the copy. The copy on it is incomplete.";
        QTest::newRow("removed while reading back")
            << TJobStage::ReadingBack << TCopyEnd::Removed << false << "Input/output error"
            << "Drive F: was removed during the verification. The copy on it was not checked.";
        QTest::newRow("stopped while copying")
            << TJobStage::Copying << TCopyEnd::Cancelled << false << "why"
            << "ISO copy process stopped. Drive F: holds an incomplete copy.";
        QTest::newRow("stopped while reading back")
            << TJobStage::ReadingBack << TCopyEnd::Cancelled << false << QString()
            << "ISO copy process stopped. The copy on drive F: was not checked.";
        // With the work already done, the text says nothing about the drive's contents, neither
        // incomplete nor unchecked.
        QTest::newRow("stopped after the end")
            << TJobStage::Done << TCopyEnd::Cancelled << false << QString() << "ISO copy process stopped.";
    }
    void outcomeText()
    {
        QFETCH(TJobStage, stage);
        QFETCH(TCopyEnd, end);
        QFETCH(bool, mounted);
        QFETCH(QString, error);
        QFETCH(QString, text);
        QCOMPARE(JobOutcomeText(u'F', stage, end, error, mounted), text);
    }

    void flush()
    {
        // ErrorOf gives an empty string when nothing was thrown, so this is the successful flush;
        // the missing folder below has to give its path and the system's reason.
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

// Starts the tests with a QCoreApplication, which has the event loop the spies wait in but needs
// no display. The moc output is included below because the Q_OBJECT class is defined in a source
// file.
QTEST_GUILESS_MAIN(TestISOThread)
#include "tst_isothread.moc"
