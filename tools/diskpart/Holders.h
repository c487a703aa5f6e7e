#pragma once

#include "SystemTables.h"
#include "platform/MountTable.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace diskpart {

// The programs other than this one that use one of `devices`, as
// "name (process N)", by process
// id: a file open on a volume, a working or root folder there, a file mapped
// from it (a program started from the stick), or the device node itself
// held open. Read from the process folders under `procRoot`; processes that
// end or that cannot be read meanwhile are passed over.
QStringList ProgramsUsing(const QString& procRoot, const QList<DeviceNumber>& devices);

// The mount points of `mounts` that lie below `mountPoint`.
QStringList MountsOnTop(const QList<platform::MountEntry>& mounts, const QString& mountPoint);

// What keeps a device busy, for the reason of a failed release: "in use by
// less (process 1240), bash (process 1234); /run/busy/inner is mounted on
// it"; empty when nothing was found. At most a few programs are named.
QString BusyText(const QStringList& programs, const QStringList& mountsOnTop);

} // namespace diskpart
