/*
 * Implements both ends of the listener handover. SendListener sends a 4-byte status and attaches
 * the descriptor as SCM_RIGHTS only when that status is 0. ReceiveListener polls for the message
 * and collects the descriptors that came with it. It accepts the message only in exactly the
 * expected shape.
 */
#include "foundation/platform/ListenerHandover.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

// Room for more descriptors than one: whatever else came along is closed, not leaked.
constexpr int kMostDescriptors = 4;

}  // namespace

int SendListener(int channel, int status, int listener) {
    std::int32_t payload = status;
    iovec part{&payload, sizeof payload};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    // The control buffer holds room for one descriptor and is attached only for status 0; any
    // other status travels alone.
    if (status == 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &listener, sizeof(int));
    }
    ssize_t sent;
    do {
        sent = sendmsg(channel, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return errno;
    // Anything short of the 4 status bytes counts as EPROTO.
    return sent == static_cast<ssize_t>(sizeof payload) ? 0 : EPROTO;
}

int ReceiveListener(int channel, int timeoutMs, int& listener) {
    listener = -1;
    pollfd waiting{channel, POLLIN, 0};
    int ready;
    do {
        ready = poll(&waiting, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;

    std::int32_t payload = 0;
    iovec part{&payload, sizeof payload};
    alignas(cmsghdr) char control[CMSG_SPACE(kMostDescriptors * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
        // MSG_CMSG_CLOEXEC marks the received descriptors close-on-exec as they arrive;
        // MSG_WAITALL waits for all four status bytes.
        got = recvmsg(channel, &message, MSG_CMSG_CLOEXEC | MSG_WAITALL);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return errno;

    int received[kMostDescriptors];
    int count = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        // The number of descriptors in a header is its data length divided by sizeof(int).
        const int here = static_cast<int>((header->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        for (int i = 0; i < here && count < kMostDescriptors; ++i) {
            std::memcpy(&received[count++], CMSG_DATA(header) + i * sizeof(int), sizeof(int));
        }
    }
    // Well formed means exactly 4 bytes, no truncated control data, and either one descriptor with
    // status 0 or none with any other status. For example, EACCES with no descriptor returns
    // EACCES. An ended stream (got 0) gives EPROTO.
    const bool wellFormed = got == static_cast<ssize_t>(sizeof payload) && (message.msg_flags & MSG_CTRUNC) == 0 &&
                            count == (payload == 0 ? 1 : 0);
    if (wellFormed && payload == 0) {
        listener = received[0];
        return 0;
    }
    // Each collected descriptor not handed to the caller is closed here.
    for (int i = 0; i < count; ++i) close(received[i]);
    return wellFormed ? payload : EPROTO;
}

}  // namespace platform
