#pragma once

#include "platform/UniqueFd.h"

#include <QString>
#include <cstddef>
#include <memory>

namespace platform {

// A file opened for reading what its device holds, not what the page cache
// remembers: with O_DIRECT, or, where the file system refuses O_DIRECT, with
// the file's data flushed and its cached pages dropped when it is opened, so
// that the reads fetch it from the device again.
class UncachedFile {
public:
    // Reads must go into buffers aligned to this and be whole multiples of it.
    static constexpr std::size_t Alignment = 4096;

    // Throws platform::Error naming the file and the reason when it cannot be
    // opened.
    explicit UncachedFile(const QString& Path);

    // True when the reads bypass the page cache (O_DIRECT).
    bool Direct() const { return direct_; }

    // Reads up to Size bytes (a multiple of Alignment) into Buffer (aligned)
    // from where the last read ended; 0 at the end of the file. Throws
    // platform::Error naming the file and the reason.
    std::size_t Read(char* Buffer, std::size_t Size);

private:
    QString path_;
    UniqueFd fd_;
    bool direct_ = false;
    long long offset_ = 0;
};

// A buffer aligned for UncachedFile reads.
class AlignedBuffer {
public:
    explicit AlignedBuffer(std::size_t Size);
    char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }

private:
    struct Free {
        void operator()(char* data) const;
    };
    std::unique_ptr<char, Free> data_;
    std::size_t size_;
};

} // namespace platform
