#pragma once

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

} // namespace platform
