/*
 * Turns the letters and volumes of a platform::Volumes layer into plain TDriveInfo records, with
 * exceptions from that layer's calls turned into false or -1. The overloads without a layer pass
 * in the system's one. GetUSBDriveList gets the letters, probes each into a record of its own and
 * keeps those on the USB bus.
 */
#include "drive/uDrive.h"

#include "platform/Text.h"
#include "platform/Volumes.h"

namespace {

// A size query that fails reads -1 and does not fail the probe.
template <typename Query> qint64 SizeOrUnknown(Query query)
{
    try {
        return query();
    } catch (...) {
        return -1;
    }
}

} // namespace

platform::VolumeId VolumeOf(const TDriveInfo& DriveInfo)
{
    return {DriveInfo.DeviceNumber, DriveInfo.PartitionNumber};
}

bool GetDriveList(TDriveList& List)
{
    return GetDriveList(platform::Volumes::System(), List);
}

bool GetDriveInfo(QChar DriveLetter, TDriveInfo& DriveInfo)
{
    return GetDriveInfo(platform::Volumes::System(), DriveLetter, DriveInfo);
}

bool GetDriveList(platform::Volumes& Volumes, TDriveList& List)
{
    List.clear();
    try {
        List = Volumes.Letters();
    } catch (...) {
        List.clear();
        return false;
    }
    // A read that succeeds but finds no letter also gives false, so true means at least one entry.
    return !List.isEmpty();
}

QList<TDriveInfo> GetUSBDriveList(platform::Volumes& Volumes)
{
    // Must live until the last probe, so that the letters and the records come from the same state
    // of the volumes.
    const platform::Volumes::Snapshot snapshot(Volumes);
    QList<TDriveInfo> records;
    TDriveList letters;
    if (GetDriveList(Volumes, letters))
        for (QChar letter : letters) {
            TDriveInfo record;
            if (GetDriveInfo(Volumes, letter, record) && record.DriveIsUSB)
                records << std::move(record);
        }
    return records;
}

bool GetDriveInfo(platform::Volumes& Volumes, QChar DriveLetter, TDriveInfo& DriveInfo)
{
    const QChar letter = platform::UpperCase(QString(DriveLetter)).front();
    if (letter < u'A' || letter > u'Z')
        return false;
    // Clears what an earlier probe left. A step that fails further down leaves the record partly
    // filled, so its fields count only when the result is true.
    DriveInfo = TDriveInfo();
    try {
        const platform::VolumeHandle volume = Volumes.Open(letter);

        const platform::VolumeInformation information = volume.Information();
        DriveInfo.VolumeSerialNumber = information.serial;
        DriveInfo.DriveLetter = letter;
        const QString label = platform::Trim(information.label);
        DriveInfo.DriveLabel = label.isEmpty() ? QStringLiteral("NO_LABEL") : label;
        DriveInfo.DriveFileSystem = platform::Trim(information.fileSystem);

        const platform::StorageDescriptor storage = volume.Storage();
        DriveInfo.DriveIsUSB = storage.usb;
        DriveInfo.RawDeviceProperties = storage.rawProperties;
        DriveInfo.SerialNumber = storage.serialNumber;
        DriveInfo.DiskDevice = storage.diskDevice;
        DriveInfo.DiskVendor = storage.vendor;
        DriveInfo.DiskModel = storage.model;
        DriveInfo.DiskSize = storage.diskSize;
        // Needs both tests: an internal disk is not removable either, but must not be marked as a
        // USB disk.
        DriveInfo.DiskIsFixed = storage.usb && !storage.removable;

        DriveInfo.DeviceNumber = volume.DiskNumber();
        DriveInfo.PartitionNumber = volume.Id().partition;

        // Only the two sizes may fail without ending the probe; an exception from any other step
        // reaches the outer catch and gives false.
        DriveInfo.TotalSpace = SizeOrUnknown([&] { return volume.TotalSpace(); });
        DriveInfo.FreeSpace = SizeOrUnknown([&] { return volume.FreeSpace(); });
        return true;
    } catch (...) {
        return false;
    }
}
