#pragma once

#include <QByteArrayView>
#include <QString>
#include <memory>

namespace platform {

// A shared library whose file image was handed over in memory. The image is
// placed in an anonymous memory file and loaded from there by the dynamic
// linker, so it is never written to a disk file. Unloaded when destroyed.
class MemoryLibrary {
public:
    ~MemoryLibrary();
    MemoryLibrary(const MemoryLibrary&) = delete;
    MemoryLibrary& operator=(const MemoryLibrary&) = delete;

    // Loads the library image; `name` only labels the memory file. Never
    // throws: null on failure, with the reason in LastError().
    static std::unique_ptr<MemoryLibrary> Load(QByteArrayView image, const QString& name) noexcept;

    // The address of the export of this library whose name equals `name`
    // exactly; null when the library itself has no such export (exports of
    // the libraries it depends on do not count). Failures go to LastError().
    void* Symbol(const char* name) const noexcept;

    // The reason of the calling thread's last failure of Load or Symbol.
    static QString LastError();

private:
    explicit MemoryLibrary(void* handle)
        : handle_(handle)
    {
    }

    void* handle_;
};

} // namespace platform
