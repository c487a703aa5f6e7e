#pragma once

// ButtonProcess is enabled exactly when an entry of the device list is
// selected and at least one of the two check boxes is ticked. The list
// selects its first entry whenever it has one, except after the selected
// drive went away: then the user picks the next one.
constexpr bool ProcessEnabled(bool entrySelected, bool formatTicked, bool copyTicked)
{
    return entrySelected && (formatTicked || copyTicked);
}
