#pragma once

#include "platform/UniqueFd.h"

// Passing an open file from one process to another over a Unix stream socket
// (SCM_RIGHTS): the receiver gets the same open file, with its access mode
// and its exclusive claim, without ever naming it.
namespace platform {

// Sends `fd` with one byte over `socket`. Throws platform::Error with the
// system's reason.
void SendDescriptor(int socket, int fd);

// Waits, without limit, for a descriptor on `socket` and returns it (close on
// exec). Empty when the other end is shut or closed before one arrives.
// Throws platform::Error with the system's reason when the socket fails or a
// message carries no descriptor.
UniqueFd ReceiveDescriptor(int socket);

} // namespace platform
