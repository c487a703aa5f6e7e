/*
 * Moves values between Qt and the library's C forms: strings become length-prefixed UTF-32 blocks
 * and back, property values are read by their type tag, and result codes become texts or
 * exceptions. SysAllocString and SysFreeString must agree on the block's layout, which
 * TPropVariant::Clear relies on when it frees a string.
 */
#include "copy/SevenZipCom.h"

#include "platform/Error.h"

#include <QList>
#include <cstdlib>
#include <cstring>
#include <cwchar>

// ---- Strings and property values ----

BSTR SysAllocString(const QString& text)
{
    const QList<uint> utf32 = text.toUcs4();
    // The prefix counts the text without its terminator: "7z" is 2 code points, so it holds 8, in
    // a block of 4 + 8 + 4 = 16 bytes.
    const std::uint32_t bytes = static_cast<std::uint32_t>(utf32.size()) * sizeof(wchar_t);
    auto* block = static_cast<char*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(wchar_t)));
    if (!block)
        return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    auto* string = reinterpret_cast<wchar_t*>(block + sizeof(std::uint32_t));
    for (qsizetype i = 0; i < utf32.size(); ++i)
        string[i] = static_cast<wchar_t>(utf32[i]);
    string[utf32.size()] = L'\0';
    return string;
}

void SysFreeString(BSTR text)
{
    // The block starts 4 bytes before the text, and free needs that start.
    if (text)
        std::free(reinterpret_cast<char*>(text) - sizeof(std::uint32_t));
}

QString BstrToString(const wchar_t* text)
{
    if (!text)
        return {};
    return QString::fromWCharArray(text, static_cast<qsizetype>(std::wcslen(text)));
}

void TPropVariant::Clear()
{
    if (vt == VT_BSTR)
        SysFreeString(bstrVal);
    // The empty tag makes a second Clear, such as the destructor's, free nothing.
    vt = VT_EMPTY;
    uhVal = 0;
}

QString TPropVariant::ToString() const
{
    return vt == VT_BSTR ? BstrToString(bstrVal) : QString();
}

bool TPropVariant::ToBool() const
{
    return vt == VT_BOOL && boolVal != 0;
}

std::uint64_t TPropVariant::ToUInt64() const
{
    // Other types, VT_EMPTY included, read as 0, so a missing number looks like a real zero.
    switch (vt) {
    case VT_UI4:
        return ulVal;
    case VT_UI8:
        return uhVal;
    default:
        return 0;
    }
}

// ---- Result codes ----

QString HResultText(HRESULT code)
{
    struct Known {
        HRESULT code;
        const char* name;
        const char* text;
    };
    static constexpr Known known[] = {
        {S_OK, "S_OK", "Success"},
        {S_FALSE, "S_FALSE", "The data is not of the expected kind, or the operation was stopped"},
        {E_NOTIMPL, "E_NOTIMPL", "Not implemented"},
        {E_NOINTERFACE, "E_NOINTERFACE", "No such interface supported"},
        {E_ABORT, "E_ABORT", "Operation aborted"},
        {E_FAIL, "E_FAIL", "Unspecified error"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY", "Not enough memory"},
        {E_INVALIDARG, "E_INVALIDARG", "Invalid argument"},
    };
    const QString hex = QStringLiteral("0x%1").arg(static_cast<std::uint32_t>(code), 8, 16, QLatin1Char('0'));
    for (const Known& entry : known) {
        if (entry.code == code)
            return QStringLiteral("%1 (%2): %3")
                .arg(QLatin1StringView(entry.name), hex, QLatin1StringView(entry.text));
    }
    // The low 16 bits are the system code: 0x80070005 asks for the text of 5.
    if ((static_cast<std::uint32_t>(code) & 0xFFFF0000u) == 0x80070000u)
        return QStringLiteral("%1: %2").arg(hex, platform::SystemErrorText(code & 0xFFFF));
    return QStringLiteral("%1: Unknown error").arg(hex);
}

void CheckHResult(HRESULT code)
{
    if (code != S_OK)
        throw THResultError(code);
}
