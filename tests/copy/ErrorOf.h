#pragma once

#include "platform/Error.h"

#include <QString>
#include <functional>

// The message of the error `action` raises; empty when it raises none.
inline QString ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const platform::Error& error) {
        return error.message();
    }
    return {};
}
