#include "platform/DescriptorPassing.h"

#include "platform/Error.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace platform {
namespace {

// Room for one descriptor, aligned as the control message header wants.
union Control {
    cmsghdr header;
    char room[CMSG_SPACE(sizeof(int))];
};

} // namespace

void SendDescriptor(int socket, int fd)
{
    char byte = 'D';
    iovec data {&byte, 1};
    Control control {};
    msghdr message {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.room;
    message.msg_controllen = sizeof control.room;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fd);
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    ssize_t sent;
    do
        sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent != 1)
        throw Error(SystemErrorText(sent < 0 ? errno : EIO));
}

UniqueFd ReceiveDescriptor(int socket)
{
    char byte = 0;
    iovec data {&byte, 1};
    Control control {};
    msghdr message {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.room;
    message.msg_controllen = sizeof control.room;
    ssize_t received;
    do
        received = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (received < 0 && errno == EINTR);
    if (received < 0)
        throw Error(SystemErrorText(errno));
    UniqueFd fd;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS
            && header->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int passed = -1;
            std::memcpy(&passed, CMSG_DATA(header), sizeof passed);
            fd.reset(passed);
        }
    }
    if (received == 0 || fd.valid())
        return fd;
    throw Error(QStringLiteral("a message came without a descriptor"));
}

} // namespace platform
