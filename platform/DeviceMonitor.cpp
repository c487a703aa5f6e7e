#include "platform/DeviceMonitor.h"

#include "platform/SysfsBlock.h"

#include <QSocketNotifier>
#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

namespace platform {

bool ChangesUsbVolumes(const DeviceEvent& event)
{
    return event.subsystem == u"block" && (event.devType == u"disk" || event.devType == u"partition")
        && (event.action == u"add" || event.action == u"remove" || event.action == u"change")
        && !UsbDevicePath(event.sysPath).isEmpty();
}

struct DeviceMonitor::Udev {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    ~Udev()
    {
        udev_monitor_unref(monitor);
        udev_unref(context);
    }
};

DeviceMonitor::DeviceMonitor(QObject* parent)
    : QObject(parent)
    , m_udev(std::make_unique<Udev>())
{
    // udev's own announcements, sent once it has handled a device: the
    // kernel's would come before udev's database has the device's file system.
    m_udev->context = udev_new();
    if (m_udev->context)
        m_udev->monitor = udev_monitor_new_from_netlink(m_udev->context, "udev");
    if (m_udev->monitor
        && udev_monitor_filter_add_match_subsystem_devtype(m_udev->monitor, "block", nullptr) == 0
        && udev_monitor_enable_receiving(m_udev->monitor) == 0) {
        m_udevNotifier
            = new QSocketNotifier(udev_monitor_get_fd(m_udev->monitor), QSocketNotifier::Read, this);
        connect(m_udevNotifier, &QSocketNotifier::activated, this, &DeviceMonitor::ReadUdevEvents);
    }

    // The kernel marks the mount table as changed by an exceptional condition.
    m_mountTable = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (m_mountTable >= 0) {
        m_mountNotifier = new QSocketNotifier(m_mountTable, QSocketNotifier::Exception, this);
        connect(m_mountNotifier, &QSocketNotifier::activated, this, &DeviceMonitor::Changed);
    }
}

DeviceMonitor::~DeviceMonitor()
{
    // The notifiers go before the descriptors they watch.
    delete m_udevNotifier;
    delete m_mountNotifier;
    if (m_mountTable >= 0)
        ::close(m_mountTable);
}

void DeviceMonitor::ReadUdevEvents()
{
    // Everything waiting is read, so that a burst of events gives one report.
    bool changed = false;
    while (udev_device* device = udev_monitor_receive_device(m_udev->monitor)) {
        const auto text = [](const char* value) { return QString::fromUtf8(value ? value : ""); };
        changed = changed
            || ChangesUsbVolumes(
                {text(udev_device_get_action(device)), text(udev_device_get_subsystem(device)),
                    text(udev_device_get_devtype(device)), text(udev_device_get_syspath(device))});
        udev_device_unref(device);
    }
    if (changed)
        emit Changed();
}

} // namespace platform
