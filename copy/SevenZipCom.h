#pragma once

// The binding's side of the library's rules: counted references, the objects
// the binding hands to the library, its strings and property values, and its
// result codes.

#include "copy/SevenZipAbi.h"
#include "platform/Error.h"

#include <QString>
#include <atomic>
#include <type_traits>
#include <utility>

// ---- Reference handling ------------------------------------------------------

// Holds one reference to an interface object: AddRef when taken, Release when
// let go.
template <class T> class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(T* object)
        : object_(object)
    {
        if (object_)
            object_->AddRef();
    }
    ComPtr(const ComPtr& other)
        : ComPtr(other.object_)
    {
    }
    ComPtr(ComPtr&& other) noexcept
        : object_(std::exchange(other.object_, nullptr))
    {
    }
    ~ComPtr() { reset(); }
    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }

    void reset()
    {
        if (T* object = std::exchange(object_, nullptr))
            object->Release();
    }
    // For out-parameters that hand over a reference already counted.
    T** put()
    {
        reset();
        return &object_;
    }
    // Gives the held reference away, counted, e.g. into an out-parameter.
    T* detach() { return std::exchange(object_, nullptr); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

// The reference count of every object of the binding: made with none, the
// first ComPtr takes it to one, and the last Release deletes the object.
class TRefCounted {
public:
    TRefCounted() = default;
    TRefCounted(const TRefCounted&) = delete;
    TRefCounted& operator=(const TRefCounted&) = delete;

    ULONG AddRef() noexcept { return ++refCount_; }
    ULONG Release() noexcept
    {
        const ULONG left = --refCount_;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    // Virtual in this class only: the slot comes after those of the library's
    // interfaces, which keep their order.
    virtual ~TRefCounted() = default;

private:
    std::atomic<ULONG> refCount_ {0};
};

// Whether an object that implements Interface answers for iid: Interface
// itself or one it extends.
template <class Interface> constexpr bool Extends(const GUID& iid)
{
    if (iid == Interface::IID)
        return true;
    if constexpr (std::is_same_v<Interface, IUnknown>)
        return false;
    else
        return Extends<typename Interface::Base>(iid);
}

// An object the binding hands to the library, implementing Interfaces: the
// first one listed that extends the interface asked for answers
// QueryInterface, the first of all answers IUnknown.
template <class... Interfaces> class TComObject : public Interfaces..., private TRefCounted {
public:
    HRESULT QueryInterface(const GUID& iid, void** object) noexcept override
    {
        *object = nullptr;
        const bool answered
            = ((Extends<Interfaces>(iid) && (*object = static_cast<Interfaces*>(this))) || ...);
        if (!answered)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() noexcept override { return TRefCounted::AddRef(); }
    ULONG Release() noexcept override { return TRefCounted::Release(); }
};

// ---- Strings and property values ---------------------------------------------

// Strings handed to the library are freed by it: a 32-bit byte length, then
// the UTF-32 text and a terminating zero, allocated with malloc.
BSTR SysAllocString(const QString& text);
void SysFreeString(BSTR text);
QString BstrToString(const wchar_t* text);

// A property value that frees what it holds.
class TPropVariant : public PROPVARIANT {
public:
    TPropVariant()
        : PROPVARIANT {}
    {
    }
    ~TPropVariant() { Clear(); }
    TPropVariant(const TPropVariant&) = delete;
    TPropVariant& operator=(const TPropVariant&) = delete;

    void Clear();
    QString ToString() const;
    bool ToBool() const;
    std::uint64_t ToUInt64() const;
};

// ---- Result codes ----------------------------------------------------------------

// The text for a library result: known codes by name, system error codes
// (0x8007xxxx) by their system text.
QString HResultText(HRESULT code);

// An error from a library result, with the code for callers that tell codes apart.
class THResultError : public platform::Error {
public:
    explicit THResultError(HRESULT code)
        : platform::Error(HResultText(code))
        , Code(code)
    {
    }
    HRESULT Code;
};

// Raises a THResultError for every code other than S_OK.
void CheckHResult(HRESULT code);
