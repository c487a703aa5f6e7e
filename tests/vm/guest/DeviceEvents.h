#pragma once

#include <QApplication>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <libudev.h>
#include <memory>
#include <poll.h>

// Timing the device list against real hot-plug events, in the test guest.

inline qint64 NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The events of block devices as the kernel sends them and as udev sends
// them once it has handled them, each with the time it arrived, read on a
// thread of their own so that the window's thread cannot delay them.
class DeviceEvents {
public:
    DeviceEvents()
    {
        m_udev = udev_new();
        for (const char* source : {"kernel", "udev"}) {
            udev_monitor* monitor = m_udev ? udev_monitor_new_from_netlink(m_udev, source) : nullptr;
            if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "block", nullptr) != 0
                || udev_monitor_enable_receiving(monitor) != 0) {
                udev_monitor_unref(monitor);
                return;
            }
            m_monitors.append(monitor);
        }
        m_thread.reset(QThread::create([this] { Read(); }));
        m_thread->start();
    }
    ~DeviceEvents()
    {
        m_stop = true;
        if (m_thread)
            m_thread->wait();
        for (udev_monitor* monitor : m_monitors)
            udev_monitor_unref(monitor);
        udev_unref(m_udev);
    }
    bool Listening() const { return m_thread != nullptr; }

    // When the first `action` event of the device `name` from `source`
    // ("kernel" or "udev") arrived at or after `since`; -1 when none did.
    qint64 Time(const char* source, const char* action, const QString& name, qint64 since) const
    {
        QMutexLocker lock(&m_mutex);
        for (const Event& event : m_events)
            if (event.Ms >= since && event.Source == source && event.Action == action && event.Name == name)
                return event.Ms;
        return -1;
    }

private:
    struct Event {
        qint64 Ms;
        QByteArray Source;
        QByteArray Action;
        QString Name;
    };

    void Read()
    {
        pollfd entries[2];
        for (int i = 0; i < 2; ++i)
            entries[i] = {udev_monitor_get_fd(m_monitors[i]), POLLIN, 0};
        while (!m_stop) {
            if (poll(entries, 2, 100) <= 0)
                continue;
            const qint64 now = NowMs();
            for (int i = 0; i < 2; ++i) {
                while (udev_device* device = udev_monitor_receive_device(m_monitors[i])) {
                    const QMutexLocker lock(&m_mutex);
                    m_events.append({now, i == 0 ? "kernel" : "udev", udev_device_get_action(device),
                        QString::fromUtf8(udev_device_get_sysname(device))});
                    udev_device_unref(device);
                }
            }
        }
    }

    udev* m_udev = nullptr;
    QList<udev_monitor*> m_monitors;
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_stop = false;
    mutable QMutex m_mutex;
    QList<Event> m_events;
};

// The time at which a condition on the window first held, checked before
// every event the window's thread delivers, as the user would first see it.
class FirstSeen : public QObject {
public:
    explicit FirstSeen(std::function<bool()> condition)
        : m_condition(std::move(condition))
    {
        qApp->installEventFilter(this);
    }
    ~FirstSeen() override { qApp->removeEventFilter(this); }
    qint64 Ms() const { return m_ms; }

protected:
    bool eventFilter(QObject*, QEvent*) override
    {
        if (m_ms < 0 && m_condition())
            m_ms = NowMs();
        return false;
    }

private:
    std::function<bool()> m_condition;
    qint64 m_ms = -1;
};
