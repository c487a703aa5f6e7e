// A whole disk opened for writing an image and reading it back, through the
// partitioning command as root runs it, on real loop devices.

#include "platform/DiskRestore.h"
#include "platform/Privileged.h"
#include "platform/UDisks.h"
#include "tests/TestSupport.h"
#include "tests/diskpart/LoopDisk.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using loopdisk::LoopDisk;

namespace {

const platform::Privileges Root {true, {}};

// Buffers for direct I/O: aligned to the largest logical sector in use.
struct AlignedBuffer {
    explicit AlignedBuffer(size_t size)
        : size(size)
    {
        if (posix_memalign(&data, 4096, size) != 0)
            data = nullptr;
    }
    ~AlignedBuffer() { std::free(data); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    void* data = nullptr;
    size_t size;
};

} // namespace

class TestDiskRestore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("loop devices need root");
    }

    // The image goes on through the descriptor and comes back through it
    // with direct I/O; once finished the kernel holds the image's partition,
    // and a mount of the old table is released first.
    void writeAndReadBack_data()
    {
        QTest::addColumn<bool>("mounted");
        QTest::newRow("a disk mounted nowhere") << false;
        QTest::newRow("a mounted disk") << true;
    }
    void writeAndReadBack()
    {
        QFETCH(bool, mounted);
        QTemporaryDir folder;
        LoopDisk disk(folder.path());
        QVERIFY(disk.valid());
        QVERIFY(disk.MakeGptWithExt4());
        const QString mountPoint = folder.filePath(QStringLiteral("old"));
        if (mounted) {
            QVERIFY(QDir().mkpath(mountPoint));
            QVERIFY(loopdisk::Run({"mount", "-t", "ext4", disk.partition(1), mountPoint}).succeeded);
        }

        const std::unique_ptr<platform::DiskRestore> restore
            = platform::OpenDiskForRestore(disk.node, disk.sequence, DISKPART_PROGRAM, Root);
        QVERIFY(restore->fd() >= 0);
        QVERIFY(!loopdisk::IsMounted(mountPoint));
        const int flags = fcntl(restore->fd(), F_GETFL);
        QCOMPARE(flags & O_ACCMODE, O_RDWR);
        QCOMPARE(fcntl(restore->fd(), F_SETFL, flags | O_DIRECT), 0);

        // An MBR whose partition lies past the old GPT's first one, and a
        // pattern after it.
        const QByteArray image = loopdisk::MbrWithOnePartition(4096, 8192) + PatternBytes(1024 * 1024 - 512);
        AlignedBuffer buffer(size_t(image.size()));
        QVERIFY(buffer.data);
        memcpy(buffer.data, image.constData(), buffer.size);
        QCOMPARE(pwrite(restore->fd(), buffer.data, buffer.size, 0), ssize_t(buffer.size));
        memset(buffer.data, 0, buffer.size);
        QCOMPARE(pread(restore->fd(), buffer.data, buffer.size, 0), ssize_t(buffer.size));
        QCOMPARE(QByteArray(static_cast<const char*>(buffer.data), qsizetype(buffer.size)), image);

        restore->finish();
        QCOMPARE(restore->fd(), -1);
        const QString sysDisk = QStringLiteral("/sys/block/") + disk.name;
        QCOMPARE(loopdisk::ReadAll(sysDisk + QStringLiteral("/%1p1/start").arg(disk.name)).trimmed(),
            QByteArray("4096"));
        QCOMPARE(loopdisk::ReadAll(sysDisk + QStringLiteral("/%1p1/size").arg(disk.name)).trimmed(),
            QByteArray("8192"));
        QVERIFY(!QFileInfo::exists(sysDisk + QStringLiteral("/%1p2").arg(disk.name)));
        QVERIFY(QFileInfo::exists(disk.partition(1)));
        QCOMPARE(restore->fd(), -1);
    }

    // Let go without finish(), the disk is still the command's to re-read:
    // the kernel holds what was written, and nothing holds the disk.
    void letGoWithoutFinish()
    {
        QTemporaryDir folder;
        LoopDisk disk(folder.path());
        QVERIFY(disk.valid());
        QVERIFY(disk.MakeGptWithExt4());
        {
            const std::unique_ptr<platform::DiskRestore> restore
                = platform::OpenDiskForRestore(disk.node, disk.sequence, DISKPART_PROGRAM, Root);
            const QByteArray mbr = loopdisk::MbrWithOnePartition(2048, 4096);
            QCOMPARE(pwrite(restore->fd(), mbr.constData(), size_t(mbr.size()), 0), ssize_t(mbr.size()));
        }
        const QString sysDisk = QStringLiteral("/sys/block/") + disk.name;
        QCOMPARE(loopdisk::ReadAll(sysDisk + QStringLiteral("/%1p1/size").arg(disk.name)).trimmed(),
            QByteArray("4096"));
        QVERIFY(!QFileInfo::exists(sysDisk + QStringLiteral("/%1p2").arg(disk.name)));
        const platform::UniqueFd again(
            open(QFile::encodeName(disk.node).constData(), O_RDWR | O_EXCL | O_CLOEXEC));
        QVERIFY(again.valid());
    }

    // What cannot be opened says why: the command's reason, or pkexec's.
    void refusals()
    {
        QCOMPARE(ErrorOf([] {
            platform::OpenDiskForRestore(QStringLiteral("/dev/sdzz"), 999999999, DISKPART_PROGRAM, Root);
        }),
            QStringLiteral("There is no disk 999999999."));
        if (platform::UDisksRunning())
            QSKIP("a user's disk goes through UDisks here");
        QCOMPARE(ErrorOf([] {
            platform::OpenDiskForRestore(
                QStringLiteral("/dev/sdzz"), 999999999, DISKPART_PROGRAM, platform::Privileges {false, {}});
        }),
            QStringLiteral("pkexec is not installed, so administrator rights cannot be asked for."));
        // A pkexec whose dialog the user dismissed runs nothing.
        QTemporaryDir folder;
        const QString pkexec = folder.filePath(QStringLiteral("pkexec"));
        WriteFile(pkexec,
            "#!/bin/sh\necho 'Error executing command as another user: Request dismissed'\nexit 126\n");
        QVERIFY(QFile::setPermissions(pkexec, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QCOMPARE(ErrorOf([&] {
            platform::OpenDiskForRestore(QStringLiteral("/dev/sdzz"), 999999999, DISKPART_PROGRAM,
                platform::Privileges {false, pkexec});
        }),
            QStringLiteral("the authorisation was cancelled."));
    }
};

QTEST_GUILESS_MAIN(TestDiskRestore)
#include "tst_diskrestore.moc"
