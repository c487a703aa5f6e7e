#pragma once

#include <QtGlobal>
#include <cstddef>

namespace platform {

// Writes and reads a whole disk through a descriptor its caller owns, with
// direct I/O: the data go to the device and come back from it, not from the
// page cache, and an image of gigabytes does not fill memory on its way to a
// slow stick. Errors are platform::Error whose text is the system's reason
// alone ("Input/output error"); the caller says what failed.
class DirectDisk {
public:
    // Buffers given to Write and Read are aligned to this: it suits every
    // logical sector size up to a page.
    static constexpr std::size_t Alignment = 4096;

    // Fd: the disk's read-write descriptor; not owned. Sets O_DIRECT on its
    // open file description, which keeps it.
    explicit DirectDisk(int Fd);

    // The disk's logical sector size: direct I/O goes in whole sectors at
    // whole-sector offsets.
    std::size_t SectorSize() const { return sectorSize_; }

    // Writes Size bytes of Data (aligned) at Offset (a multiple of the sector
    // size). Whole sectors go straight to the device; the part of a last
    // sector that Size ends in goes through the page cache, so that no byte
    // after Size is written (Sync puts it on the device).
    void Write(const char* Data, std::size_t Size, qint64 Offset);
    // Waits until everything written is on the device, the device's own
    // write cache flushed.
    void Sync();
    // Reads Size bytes at Offset (a multiple of the sector size) into Buffer
    // (aligned, with room for Size rounded up to whole sectors) from the
    // device.
    void Read(char* Buffer, std::size_t Size, qint64 Offset);

private:
    // Sets or clears O_DIRECT.
    void SetDirect(bool Direct);

    int fd_;
    std::size_t sectorSize_ = 0;
};

} // namespace platform
