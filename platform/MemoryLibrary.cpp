#include "platform/MemoryLibrary.h"

#include "platform/Error.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

thread_local QString lastError;

std::nullptr_t Fail(const QString& reason)
{
    lastError = reason;
    return nullptr;
}

QString SystemReason(const char* call)
{
    return QStringLiteral("%1: %2").arg(QLatin1StringView(call), SystemErrorText(errno));
}

QString LinkerReason()
{
    const char* text = dlerror();
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown dynamic linker failure");
}

bool WriteAll(int fd, QByteArrayView data)
{
    const char* next = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

QByteArray FdPath(int fd)
{
    return QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
}

} // namespace

MemoryLibrary::~MemoryLibrary()
{
    dlclose(handle_);
}

std::unique_ptr<MemoryLibrary> MemoryLibrary::Load(QByteArrayView image, const QString& name) noexcept
{
    UniqueFd memory(memfd_create(name.toUtf8().constData(), MFD_CLOEXEC));
    if (!memory.valid())
        return Fail(SystemReason("memfd_create"));
    if (!WriteAll(memory.get(), image))
        return Fail(SystemReason("write"));

    // The dynamic linker knows a loaded library by its path, and the number
    // of a descriptor closed after an earlier load comes back: a path that a
    // loaded library still holds would hand out that library instead. Move
    // the memory file to a number whose path is free.
    QByteArray path = FdPath(memory.get());
    while (void* taken = dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(taken);
        const int moved = fcntl(memory.get(), F_DUPFD_CLOEXEC, memory.get() + 1);
        if (moved < 0)
            return Fail(SystemReason("fcntl"));
        memory.reset(moved);
        path = FdPath(moved);
    }

    void* handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return Fail(LinkerReason());
    return std::unique_ptr<MemoryLibrary>(new MemoryLibrary(handle));
}

void* MemoryLibrary::Symbol(const char* name) const noexcept
{
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) {
        lastError = QStringLiteral("no export named %1").arg(QLatin1StringView(name));
        return nullptr;
    }
    // dlsym also searches the libraries this one depends on.
    link_map* own = nullptr;
    link_map* owner = nullptr;
    Dl_info info;
    if (dlinfo(handle_, RTLD_DI_LINKMAP, &own) != 0
        || !dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || owner != own) {
        lastError = QStringLiteral("no export named %1").arg(QLatin1StringView(name));
        return nullptr;
    }
    return address;
}

QString MemoryLibrary::LastError()
{
    return lastError;
}

} // namespace platform
