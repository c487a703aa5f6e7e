/*
 * Asks the kernel about the terminal behind a descriptor; nothing is kept or changed.
 */
#include "platform/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

bool IsTerminal(int Fd)
{
    return ::isatty(Fd) == 1;
}

int TerminalColumns(int Fd)
{
    winsize size {};
    if (::ioctl(Fd, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

} // namespace platform
