#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The capacity probe: does a disk hold data over the whole size it
// reports? Counterfeit sticks report more than their flash keeps: writes
// past the real size wrap around onto earlier blocks (the address's high
// bits ignored), vanish, or fail. The probe writes tagged blocks at chosen
// offsets, flushes, reads them back past every cache, and finds the first
// place that does not give back what was written there.
namespace diskpart {

// A disk as the probe writes and reads it: whole blocks at aligned offsets,
// past the system's caches. Each call answers 0 or an errno.
class ProbeDevice {
public:
    virtual ~ProbeDevice() = default;
    virtual int Write(qint64 offset, const QByteArray& block) = 0;
    virtual int Flush() = 0;
    virtual int Read(qint64 offset, QByteArray& block) = 0;
};

struct CapacityFinding {
    enum class Kind {
        Whole, // every place probed holds what was written
        Smaller, // data holds only below `holds`
        WriteFails, // writing at `failingAt` fails with `error`
    };
    Kind kind = Kind::Whole;
    qint64 holds = 0; // Whole: the reported size
    qint64 failingAt = -1;
    int error = 0;
    bool operator==(const CapacityFinding&) const = default;
};

// The offsets probed on a disk of `size` bytes in blocks of `block` bytes,
// ascending: the first block, the last block, the block below and the
// block at every power of two from 1 MiB (where a disk that ignores the
// high bits of an address wraps, and where a fake size is cut), and 31
// blocks spread evenly over the disk.
QList<qint64> ProbeOffsets(qint64 size, qint64 block);

// The block written at `offset` in a run with `key`: the key and the
// offset, then bytes that follow from both, so that no two blocks (and no
// two runs) look alike and nothing compresses them away.
QByteArray TaggedBlock(quint64 key, qint64 offset, qint64 block);

// Probes the disk. A disk that fails writes is named by the lowest place
// that failed. The blocks are written from the last offset to the first: on a disk that wraps, every place
// that exists then holds its own block, written after the ones that alias it, and a place past the real size
// gives back another place's block. A place that gives back something else than its block (another block, old
// data, zeros, a read error) ends the data the disk holds; where that is not a wrap, the boundary is narrowed
// to 1 MiB by halving the interval below it.
CapacityFinding ProbeCapacity(ProbeDevice& device, qint64 size, qint64 block, quint64 key);

// The probe of a block device node, opened for direct I/O.
CapacityFinding ProbeDiskCapacity(int fd, qint64 size, qint64 block, quint64 key);

} // namespace diskpart
