#include "platform/FileWriteback.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The kernel's page cache statistics of a file range (cachestat(2), Linux
// 6.5); the C library of the build has no wrapper for it yet.
struct CacheStatRange {
    quint64 off;
    quint64 len;
};
struct CacheStat {
    quint64 nrCache;
    quint64 nrDirty;
    quint64 nrWriteback;
    quint64 nrEvicted;
    quint64 nrRecentlyEvicted;
};
constexpr long CacheStatSyscall = 451; // x86-64

CacheStat StatOf(int fd, qint64 offset, qint64 length)
{
    CacheStatRange range {quint64(offset), quint64(length)};
    CacheStat stat {};
    if (::syscall(CacheStatSyscall, fd, &range, &stat, 0) != 0)
        stat.nrCache = stat.nrDirty = stat.nrWriteback = quint64(-1);
    return stat;
}

// Pages of [offset, offset + length) of fd that are not yet on the device;
// -1 when the kernel cannot tell.
qint64 PagesNotWritten(int fd, qint64 offset, qint64 length)
{
    const CacheStat stat = StatOf(fd, offset, length);
    return stat.nrCache == quint64(-1) ? -1 : qint64(stat.nrDirty + stat.nrWriteback);
}

// Pages of that range held in the page cache at all.
qint64 PagesCached(int fd, qint64 offset, qint64 length)
{
    return qint64(StatOf(fd, offset, length).nrCache);
}

// Writes total bytes to fd in 1 MiB pieces, telling writing after each.
bool WriteInPieces(int fd, platform::FileWriteback::File& writing, qint64 total)
{
    const QByteArray piece(1 << 20, 'w');
    qint64 written = 0;
    while (written < total) {
        const qint64 size = qMin<qint64>(piece.size(), total - written);
        if (::write(fd, piece.constData(), size_t(size)) != ssize_t(size))
            return false;
        written += size;
        if (writing.Written(written) != 0)
            return false;
    }
    return true;
}

} // namespace

class TestFileWriteback : public QObject {
    Q_OBJECT

private slots:
    // Written in 1 MiB pieces: once the writer has handed over two more
    // windows after a window, all of that window is on the device, long
    // before any flush, and no longer in the page cache.
    void earlierWindowsReachTheDevice()
    {
        // Beside the test program: a file system on a disk, unlike a tmpfs /tmp.
        QTemporaryFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/writeback-XXXXXX"));
        QVERIFY(file.open());
        const int fd = file.handle();
        const qint64 windows = 4;
        const qint64 total = windows * platform::FileWriteback::Window + 4096;

        if (PagesNotWritten(fd, 0, 1) < 0)
            QSKIP("the kernel has no cachestat(2) to look at the page cache with");

        platform::FileWriteback writeback;
        platform::FileWriteback::File writing(writeback, fd);
        std::atomic<qint64> told {0};
        writing.WhenOnDevice([&](qint64 bytes, bool) { told = bytes; });
        QVERIFY(WriteInPieces(fd, writing, total));

        const qint64 waitedFor = (windows - 2) * platform::FileWriteback::Window;
        QCOMPARE(PagesNotWritten(fd, 0, waitedFor), qint64(0));
        QCOMPARE(PagesCached(fd, 0, waitedFor), qint64(0));
        // Told window by window, the file not yet whole.
        QTRY_VERIFY(told >= waitedFor && told < total);
        // The last window is left to the final flush; the check above is only
        // meaningful if such pages are seen at all.
        QVERIFY(PagesNotWritten(fd, waitedFor, total - waitedFor) > 0);
    }

    // Once a file is closed, the rest of it goes to the device too, however
    // small the file, while the writer goes on with other files; then the
    // file is told to be on the device.
    void restOfAFileFollowsWhenClosed_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::newRow("after a window") << platform::FileWriteback::Window + (3 << 20) + 4096;
        QTest::newRow("smaller than a window") << qint64(100000);
    }
    void restOfAFileFollowsWhenClosed()
    {
        QFETCH(qint64, total);
        // Beside the test program: a file system on a disk, unlike a tmpfs /tmp.
        QTemporaryFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/writeback-XXXXXX"));
        QVERIFY(file.open());
        const int fd = file.handle();
        if (PagesNotWritten(fd, 0, 1) < 0)
            QSKIP("the kernel has no cachestat(2) to look at the page cache with");

        platform::FileWriteback writeback;
        std::atomic<bool> onDevice {false};
        {
            platform::FileWriteback::File writing(writeback, fd);
            QVERIFY(WriteInPieces(fd, writing, total));
            QVERIFY(PagesNotWritten(fd, total - 4096, 4096) > 0);
            writing.WhenOnDevice([&](qint64 bytes, bool whole) {
                onDevice = whole && bytes == total && PagesNotWritten(fd, 0, total) == 0;
            });
        }
        QTRY_VERIFY(onDevice.load());
    }

    // A descriptor the kernel cannot write back early is no failure.
    void unsupportedDescriptorIgnored()
    {
        int ends[2];
        QCOMPARE(::pipe(ends), 0);
        const auto closePipe = qScopeGuard([&ends] {
            ::close(ends[0]);
            ::close(ends[1]);
        });
        platform::FileWriteback writeback;
        platform::FileWriteback::File writing(writeback, ends[1]);
        for (qint64 end : {qint64(1), 3 * platform::FileWriteback::Window,
                 5 * platform::FileWriteback::Window, qint64(0), 2 * platform::FileWriteback::Window})
            QCOMPARE(writing.Written(end), 0);
    }
};

QTEST_GUILESS_MAIN(TestFileWriteback)
#include "tst_filewriteback.moc"
