#pragma once

// ButtonProcess is enabled exactly when the device list has an entry and at
// least one of the two check boxes is ticked.
constexpr bool ProcessEnabled(int deviceCount, bool formatTicked, bool copyTicked)
{
    return deviceCount > 0 && (formatTicked || copyTicked);
}
