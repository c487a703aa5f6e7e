#include "platform/FileWriteback.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTest>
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

// Pages of [offset, offset + length) of fd that are not yet on the device;
// -1 when the kernel cannot tell.
qint64 PagesNotWritten(int fd, qint64 offset, qint64 length)
{
    CacheStatRange range {quint64(offset), quint64(length)};
    CacheStat stat {};
    if (::syscall(CacheStatSyscall, fd, &range, &stat, 0) != 0)
        return -1;
    return qint64(stat.nrDirty + stat.nrWriteback);
}

} // namespace

class TestFileWriteback : public QObject {
    Q_OBJECT

private slots:
    // Written in 1 MiB pieces: once the writer has handed over two more
    // windows after a window, all of that window is on the device, long
    // before any flush.
    void earlierWindowsReachTheDevice()
    {
        // Beside the test program: a file system on a disk, unlike a tmpfs /tmp.
        QTemporaryFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/writeback-XXXXXX"));
        QVERIFY(file.open());
        const int fd = file.handle();
        const QByteArray piece(1 << 20, 'w');
        const qint64 windows = 4;
        const qint64 total = windows * platform::FileWriteback::Window + 4096;

        if (PagesNotWritten(fd, 0, 1) < 0)
            QSKIP("the kernel has no cachestat(2) to look at the page cache with");

        platform::FileWriteback writeback(fd);
        qint64 written = 0;
        while (written < total) {
            const qint64 size = qMin<qint64>(piece.size(), total - written);
            QCOMPARE(::write(fd, piece.constData(), size_t(size)), ssize_t(size));
            written += size;
            QCOMPARE(writeback.Written(written), 0);
        }

        const qint64 waitedFor = (windows - 2) * platform::FileWriteback::Window;
        QCOMPARE(PagesNotWritten(fd, 0, waitedFor), qint64(0));
        // The last window is left to the final flush; the check above is only
        // meaningful if such pages are seen at all.
        QVERIFY(PagesNotWritten(fd, waitedFor, total - waitedFor) > 0);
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
        platform::FileWriteback writeback(ends[1]);
        for (qint64 end : {qint64(1), 3 * platform::FileWriteback::Window,
                 5 * platform::FileWriteback::Window, qint64(0), 2 * platform::FileWriteback::Window})
            QCOMPARE(writeback.Written(end), 0);
    }
};

QTEST_GUILESS_MAIN(TestFileWriteback)
#include "tst_filewriteback.moc"
