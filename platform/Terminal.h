#pragma once

namespace platform {

// Whether the descriptor is a terminal.
bool IsTerminal(int Fd);

// The columns of the terminal on the descriptor; 0 when it is not a
// terminal or does not say.
int TerminalColumns(int Fd);

} // namespace platform
