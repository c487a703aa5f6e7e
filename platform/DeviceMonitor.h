#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;

namespace platform {

// One of udev's announcements about a device.
struct DeviceEvent {
    QString action; // "add", "remove", "change", ...
    QString subsystem; // "block", ...
    QString devType; // "disk", "partition", ...
    QString sysPath; // the device's folder under /sys/devices
};

// True when the event can change the list of USB volumes: a disk or
// partition on the USB bus appeared, changed (a new medium, a new file
// system) or went.
bool ChangesUsbVolumes(const DeviceEvent& event);

// Reports, on the event loop of the thread that made it, when the USB volumes
// or the mounts of the system may have changed: udev's announcements of block
// devices it has handled (its database then holds what it found), and every
// change of this process's mount table. Where udev does not run, it reports
// mount changes only.
class DeviceMonitor : public QObject {
    Q_OBJECT

public:
    explicit DeviceMonitor(QObject* parent = nullptr);
    ~DeviceMonitor() override;

signals:
    void Changed();

private:
    void ReadUdevEvents();

    struct Udev;
    std::unique_ptr<Udev> m_udev;
    QSocketNotifier* m_udevNotifier = nullptr;
    int m_mountTable = -1;
    QSocketNotifier* m_mountNotifier = nullptr;
};

} // namespace platform
