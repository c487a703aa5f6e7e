/*
 * Reads or erases on-disk signatures through libblkid, on a descriptor the caller opened and
 * keeps. Reading wants one unambiguous file system and turns its values into a signature; wiping
 * steps through file system and partition table signatures until none is left. Each call makes its
 * own probe, freed on return or throw, so no state passes between calls.
 */
#include "platform/FileSystemProbe.h"

#include "platform/Error.h"

#include <blkid/blkid.h>
#include <cerrno>
#include <memory>

namespace platform {
namespace {

[[noreturn]] void Fail(const QString& path, const QString& reason)
{
    throw Error(QStringLiteral("%1: %2").arg(path, reason));
}

struct ProbeDeleter {
    void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};
using Probe = std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeDeleter>;

} // namespace

FileSystemSignature ProbeFileSystem(int fd, const QString& path)
{
    Probe probe(blkid_new_probe());
    if (!probe)
        Fail(path, SystemErrorText(ENOMEM));
    if (blkid_probe_set_device(probe.get(), fd, 0, 0) != 0)
        Fail(path, QStringLiteral("the volume cannot be read"));
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(
        probe.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
    // 1 means nothing was found and -2 that signatures contradict each other; only 0 leaves values
    // to look up.
    const int result = blkid_do_safeprobe(probe.get());
    // A volume without a file system is blank, not unreadable: it can be formatted.
    if (result == 1)
        return {};
    if (result == -2)
        Fail(path, QStringLiteral("conflicting file system signatures"));
    if (result != 0)
        Fail(path, QStringLiteral("the volume cannot be read"));
    // The text belongs to the probe, so it is copied into a QString; a value the probe lacks, such
    // as a missing label, becomes an empty one.
    const auto value = [&](const char* name) {
        const char* data = nullptr;
        return blkid_probe_lookup_value(probe.get(), name, &data, nullptr) == 0 ? QString::fromUtf8(data)
                                                                                : QString();
    };
    return {value("TYPE"), value("VERSION"), value("LABEL"), value("UUID")};
}

void WipeSignatures(int fd, const QString& path)
{
    const Probe probe(blkid_new_probe());
    if (!probe || blkid_probe_set_device(probe.get(), fd, 0, 0) != 0)
        throw Error(QStringLiteral("Cannot look for signatures on %1").arg(path));
    blkid_probe_enable_superblocks(probe.get(), 1);
    // Wiping needs the position and length of each magic, so these must be asked for; BADCSUM also
    // reports superblocks whose checksum is wrong.
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_MAGIC | BLKID_SUBLKS_BADCSUM);
    blkid_probe_enable_partitions(probe.get(), 1);
    blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_MAGIC | BLKID_PARTS_FORCE_GPT);
    int found;
    // Each pass finds one signature and erases it before the next search; 1 ends the loop with
    // nothing left, a negative value with a failure.
    while ((found = blkid_do_probe(probe.get())) == 0)
        if (blkid_do_wipe(probe.get(), 0) != 0)
            throw Error(
                QStringLiteral("Cannot remove a signature from %1: %2").arg(path, SystemErrorText(errno)));
    if (found < 0)
        throw Error(QStringLiteral("Cannot look for signatures on %1").arg(path));
}

} // namespace platform
