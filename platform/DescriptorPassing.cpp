/*
 * Passes an open descriptor over a Unix socket as control data beside a single byte. Both
 * directions use the same Message, whose header points at its own byte and control room:
 * SendDescriptor fills the control part, while ReceiveDescriptor has recvmsg fill it and hands the
 * result over as a UniqueFd.
 */
#include "platform/DescriptorPassing.h"

#include "platform/Error.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace platform {
namespace {

// One byte of data with room for one descriptor beside it, the control
// room aligned as its header wants. Not copied: the header points into it.
struct Message {
    Message()
    {
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
    }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    // A stream socket needs at least one real byte to carry control data; the receiver does not
    // look at its value.
    char byte = 'D';
    iovec data {&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] {};
    msghdr header {};
};

} // namespace

void SendDescriptor(int socket, int fd)
{
    Message message;
    cmsghdr* header = CMSG_FIRSTHDR(&message.header);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fd);
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE that could end the
    // process.
    ssize_t sent;
    do
        sent = sendmsg(socket, &message.header, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    // errno counts only after a negative result, so any other wrong count is reported as EIO.
    if (sent != 1)
        throw Error(SystemErrorText(sent < 0 ? errno : EIO));
}

UniqueFd ReceiveDescriptor(int socket)
{
    Message message;
    // MSG_CMSG_CLOEXEC marks the descriptor as it arrives, leaving no moment in which a program
    // started by another thread could inherit it.
    ssize_t received;
    do
        received = recvmsg(socket, &message.header, MSG_CMSG_CLOEXEC);
    while (received < 0 && errno == EINTR);
    if (received < 0)
        throw Error(SystemErrorText(errno));
    UniqueFd fd;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message.header); header;
         header = CMSG_NXTHDR(&message.header, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS
            && header->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int passed = -1;
            std::memcpy(&passed, CMSG_DATA(header), sizeof passed);
            fd.reset(passed);
        }
    }
    // Zero bytes mean that the other end has closed, which is returned as an empty UniqueFd and
    // not as an error.
    if (received == 0 || fd.valid())
        return fd;
    throw Error(QStringLiteral("a message came without a descriptor"));
}

} // namespace platform
