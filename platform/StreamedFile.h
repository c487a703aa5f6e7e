#pragma once

#include "platform/UniqueFd.h"

#include <QString>
#include <cstddef>

namespace platform {

// A file read once from its start to its end in large blocks: the system is
// told so, and each block's pages leave the page cache once read, so that an
// image of gigabytes passes through without pushing out what other programs
// keep cached.
class StreamedFile {
public:
    // Throws platform::Error naming the file and the reason.
    explicit StreamedFile(const QString& Path);

    // The file's size when it was opened.
    qint64 Size() const { return size_; }

    // Reads Size bytes at Offset into Buffer; throws platform::Error naming
    // the file and the reason, also when the file has become shorter than
    // that.
    void Read(char* Buffer, std::size_t Size, qint64 Offset);

private:
    QString path_;
    UniqueFd fd_;
    qint64 size_ = 0;
};

} // namespace platform
