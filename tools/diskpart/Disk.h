#pragma once

#include "Script.h"
#include "SystemTables.h"

#include <QSet>
#include <QString>
#include <functional>

namespace diskpart {

// Partition `number` of a disk as the kernel lists it.
struct Partition {
    int number = 0;
    QString name;
    DeviceNumber device;
};

// The partitions of the disk `diskName` under a sysfs root, by number.
QList<Partition> PartitionsOf(const QString& sysRoot, const QString& diskName);

// The disks beneath the block device `device`: the disk itself for a
// partition's number, and, through device-mapper and md slaves and loop
// backing files, every disk it is built on. Names as in /sys/block.
QSet<QString> DisksBeneath(const QString& sysRoot, DeviceNumber device);

// Carries out the commands of a script on the running system, one by one,
// telling each outcome through `say`. Throws platform::Error at the first
// command that fails; nothing after it runs.
class Session {
public:
    explicit Session(std::function<void(const QString&)> say)
        : m_say(std::move(say))
    {
    }
    // False after EXIT: the rest of the script is not run.
    bool Run(const Command& command);

private:
    void SelectDisk(quint64 sequence);
    void Clean();
    void ConvertMbr();
    void CreatePrimary();
    void SelectPartition(int number);
    void Active();
    void Format(const std::optional<QString>& label);
    void Assign(QChar letter);
    void Remove(QChar letter);

    QString DiskNode() const;
    QString PartitionNode() const;
    void RequireDisk() const;
    void RequirePartition() const;

    std::function<void(const QString&)> m_say;
    QString m_disk;
    int m_partition = 0;
};

} // namespace diskpart
