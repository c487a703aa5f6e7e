#pragma once

#include "platform/UniqueFd.h"

#include <QString>

// UDisks2, the desktop's disk service, over the system bus.
namespace platform {

// True when udisksd answers on the system bus.
bool UDisksRunning();

// Mounts the file system on the device node `devicePath` the way the desktop
// does (UDisks2's Filesystem.Mount: under /media/<user>, nodev and nosuid,
// owned by the user of this process; UDisks asks for whatever authorisation
// its policy wants) and returns where. Throws platform::Error naming the
// device and UDisks' reason.
QString UDisksMount(const QString& devicePath);

// Unmounts, through UDisks2's Filesystem.Unmount, the file system on
// `devicePath` that UDisks mounted. Throws platform::Error naming the device
// and UDisks' reason.
void UDisksUnmount(const QString& devicePath);

// Opens the whole disk `devicePath` read-write for this process alone
// (Block.OpenDevice "rw" with O_EXCL; UDisks asks for the authorisation of
// its open-device action, once) and returns the descriptor UDisks passed.
// Throws platform::Error naming the device and UDisks' reason.
UniqueFd UDisksOpenDevice(const QString& devicePath);

// Asks UDisks to have the kernel re-read the partition table of the disk
// `devicePath` and udev to look at it again (Block.Rescan), without asking
// the user anything (its policy grants it to the active session). Throws
// platform::Error naming the device and UDisks' reason.
void UDisksRescan(const QString& devicePath);

} // namespace platform
