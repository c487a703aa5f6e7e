/*
 * Finds out by writing and reading back how much of its reported size a disk keeps. ProbeCapacity
 * writes a TaggedBlock at the places ProbeOffsets picks, flushes, reads them in ascending order
 * and turns the first mismatch into a finding. It works on any ProbeDevice; ProbeDiskCapacity runs
 * it on DirectDevice, which moves single blocks over an open descriptor through an aligned buffer.
 * A block follows from key and offset, so what comes back can be judged without keeping what was
 * written.
 */
#include "Capacity.h"

#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace diskpart {
namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr int SpreadBlocks = 32;
constexpr quint64 Magic = 0x5357'4341'5041'4349; // "SWCAPACI"

quint64 Mix(quint64 value)
{
    // splitmix64: every 64-bit value gives another, well spread.
    value += 0x9e37'79b9'7f4a'7c15;
    value = (value ^ (value >> 30)) * 0xbf58'476d'1ce4'e5b9;
    value = (value ^ (value >> 27)) * 0x94d0'49bb'1331'11eb;
    return value ^ (value >> 31);
}

qint64 AlignDown(qint64 value, qint64 block)
{
    return value / block * block;
}

// True when `data` is `offset`'s block of this run.
bool Holds(const QByteArray& data, quint64 key, qint64 offset)
{
    return data == TaggedBlock(key, offset, data.size());
}

} // namespace

QList<qint64> ProbeOffsets(qint64 size, qint64 block)
{
    QList<qint64> offsets;
    if (size < block)
        return offsets;
    const qint64 last = AlignDown(size - block, block);
    offsets << 0 << last;
    for (qint64 power = MiB; power < size; power *= 2)
        offsets << power - block << power;
    for (int i = 1; i < SpreadBlocks; ++i)
        offsets << AlignDown(size / SpreadBlocks * i, block);
    // Drops what the steps above put past the end: on 1 MiB + 512 bytes with 4096-byte blocks the
    // last block starts at 1044480, so the one at 1048576 goes. Duplicates, such as 2 MiB on a 4
    // MiB disk (a power of two and half the size), go after the sort, which puts them side by
    // side.
    offsets.removeIf([&](qint64 offset) { return offset < 0 || offset > last || offset % block != 0; });
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    return offsets;
}

QByteArray TaggedBlock(quint64 key, qint64 offset, qint64 block)
{
    QByteArray data(block, Qt::Uninitialized);
    quint64 state = Mix(key ^ Mix(quint64(offset)));
    for (qint64 i = 0; i + 8 <= block; i += 8) {
        state = Mix(state);
        qToLittleEndian(state, data.data() + i);
    }
    // The tag overwrites the first three words of the fill, so a block needs at least 24 bytes;
    // its size must also be a multiple of 8, since the fill stops at the last whole word.
    qToLittleEndian(Magic, data.data());
    qToLittleEndian(key, data.data() + 8);
    qToLittleEndian(quint64(offset), data.data() + 16);
    return data;
}

CapacityFinding ProbeCapacity(ProbeDevice& device, qint64 size, qint64 block, quint64 key)
{
    const QList<qint64> offsets = ProbeOffsets(size, block);
    CapacityFinding failed {CapacityFinding::Kind::WriteFails, 0, -1, 0};
    // Goes on after a failure, so that `failed` ends up with the lowest failing offset.
    for (auto offset = offsets.crbegin(); offset != offsets.crend(); ++offset)
        if (const int error = device.Write(*offset, TaggedBlock(key, *offset, block)))
            failed = {CapacityFinding::Kind::WriteFails, 0, *offset, error};
    if (failed.failingAt >= 0)
        return failed;
    if (const int error = device.Flush())
        return {CapacityFinding::Kind::WriteFails, 0, 0, error};

    // The first place that does not hold its block, and whether it gives
    // back another block of this run (a wrap).
    qint64 good = -1;
    qint64 bad = -1;
    bool wraps = false;
    QByteArray data(block, '\0');
    for (const qint64 offset : offsets) {
        const int error = device.Read(offset, data);
        if (!error && Holds(data, key, offset)) {
            good = offset;
            continue;
        }
        bad = offset;
        // The key tells this run's blocks from those an earlier run left, which count as old data
        // and not as a wrap.
        wraps = !error && qFromLittleEndian<quint64>(data.constData()) == Magic
            && qFromLittleEndian<quint64>(data.constData() + 8) == key;
        break;
    }
    if (bad < 0)
        return {CapacityFinding::Kind::Whole, size, -1, 0};
    if (!wraps) {
        // Each place tried is written, flushed and read on its own: no wrap
        // is looked for here, only where the data stop.
        while (bad - good > MiB) {
            // Each round halves the interval, so 1 GiB is down to 1 MiB after ten. Aligning down
            // may bring the middle back to `good`, which would repeat forever without the break.
            const qint64 middle = AlignDown(good + (bad - good) / 2, block);
            if (middle <= good)
                break;
            const bool holds = device.Write(middle, TaggedBlock(key, middle, block)) == 0
                && device.Flush() == 0 && device.Read(middle, data) == 0 && Holds(data, key, middle);
            (holds ? good : bad) = middle;
        }
    }
    return {CapacityFinding::Kind::Smaller, bad, -1, 0};
}

namespace {

// Direct I/O wants its buffer aligned to the device's blocks.
class DirectDevice : public ProbeDevice {
public:
    DirectDevice(int fd, qint64 block)
        : m_fd(fd)
        , m_block(block)
        , m_buffer(static_cast<char*>(std::aligned_alloc(4096, size_t(block))))
    {
    }
    int Write(qint64 offset, const QByteArray& data) override
    {
        std::memcpy(m_buffer.get(), data.constData(), size_t(m_block));
        return Transfer(pwrite(m_fd, m_buffer.get(), size_t(m_block), offset));
    }
    int Flush() override { return fsync(m_fd) == 0 ? 0 : errno; }
    int Read(qint64 offset, QByteArray& data) override
    {
        const int error = Transfer(pread(m_fd, m_buffer.get(), size_t(m_block), offset));
        if (!error)
            data = QByteArray(m_buffer.get(), m_block);
        return error;
    }

private:
    int Transfer(ssize_t done) const
    {
        // A short transfer sets no errno, so it becomes EIO.
        if (done == m_block)
            return 0;
        return done < 0 ? errno : EIO;
    }
    struct Free {
        void operator()(char* memory) const { std::free(memory); }
    };
    int m_fd;
    qint64 m_block;
    std::unique_ptr<char, Free> m_buffer;
};

} // namespace

CapacityFinding ProbeDiskCapacity(int fd, qint64 size, qint64 block, quint64 key)
{
    DirectDevice device(fd, block);
    return ProbeCapacity(device, size, block, key);
}

} // namespace diskpart
