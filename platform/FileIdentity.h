#pragma once

#include <QString>
#include <optional>

namespace platform {

// Which file a path names: its file system and its number there. Two paths
// of one identity reach the same file, whatever their spelling or mount.
struct FileIdentity {
    quint64 Device = 0;
    quint64 Inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of what Path names, a link itself rather than its target;
// none when nothing is there or it cannot be looked at.
std::optional<FileIdentity> IdentityOf(const QString& Path);

} // namespace platform
