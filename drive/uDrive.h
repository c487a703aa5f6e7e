#pragma once

#include "platform/Volumes.h"

#include <QChar>
#include <QList>
#include <QString>

// One drive as the probe found it. A reset record has empty texts, zero
// numbers and DriveIsUSB false.
struct TDriveInfo {
    QChar DriveLetter; // upper case, without colon
    QString DriveLabel; // trimmed; "NO_LABEL" when the volume has none
    QString DriveFileSystem; // "FAT32", "exFAT", "NTFS", ...; empty for a blank volume
    quint32 VolumeSerialNumber = 0; // identifies the volume
    bool DriveIsUSB = false; // the disk sits on the USB bus
    QString RawDeviceProperties; // USB disks: "vvvv:pppp manufacturer product"; else empty
    qint64 FreeSpace = 0; // bytes free for the user; -1 when unknown
    qint64 TotalSpace = 0; // bytes of the volume's file system; -1 when unknown
    quint64 DeviceNumber = 0; // the disk's sequence number (diskseq), as the partitioning command selects it
    int PartitionNumber = 0; // the volume's partition number; 0 for a whole disk without partitions
    QString SerialNumber; // the USB device's serial number text, when it has one
    QString DiskDevice; // the node of the disk that holds the volume: "/dev/sdb"
    QString DiskVendor; // the disk's vendor and model as the system names them
    QString DiskModel;
    qint64 DiskSize = -1; // bytes of the whole disk; -1 when unknown
    bool DiskIsFixed = false; // a USB hard disk or SSD, not a stick: its medium is not removable
};
// A listed record, read-only: the device list owns it.
using PDriveInfo = const TDriveInfo*;
using TDriveList = QList<QChar>;

// The volume a record describes, as the engine knows it (unlike its letter,
// this never comes to mean another volume).
platform::VolumeId VolumeOf(const TDriveInfo& DriveInfo);

// Fills List with the letters of the drives that exist now, ascending. False
// (and an empty list) when no drive letter can be read.
bool GetDriveList(TDriveList& List);
// Probes one drive. False, without message or exception, when any step fails;
// an invalid letter leaves the record untouched. A volume without a file
// system is probed as blank (no label, no file system, serial 0), so that it
// can be listed and formatted.
bool GetDriveInfo(QChar DriveLetter, TDriveInfo& DriveInfo);

// The same over a given volume layer.
bool GetDriveList(platform::Volumes& Volumes, TDriveList& List);
bool GetDriveInfo(platform::Volumes& Volumes, QChar DriveLetter, TDriveInfo& DriveInfo);

// The records of the drives on the USB bus, by letter, read in one snapshot of
// the volumes: the entries a front end offers. Empty when none can be read.
QList<TDriveInfo> GetUSBDriveList(platform::Volumes& Volumes);
