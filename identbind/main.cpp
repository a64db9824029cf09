// zelkotransfer-identbind ADDRESS
//
// Listens on TCP port 113 of ADDRESS and hands the listening socket to the program that
// started it, over its standard input, then ends. FTP servers ask port 113 who owns a
// connection (the ident query); only a privileged program may listen there. This program
// is installed with cap_net_bind_service and nothing else, so that the agent, which loads
// Qt plugins from folders any account may name, carries no privilege at all.
//
// Anyone may run it, so it does no more than its one job: the port is fixed, ADDRESS must
// be a numeric unicast address (the system refuses one that is not this machine's; a
// link-local one carries its interface's number, as in fe80::1%2), the
// environment is dropped, no name is looked up, no file opened, nothing started, and the
// capability is given up right after the bind. Standard input must be a Unix stream
// socket; the answer on it is a status (0, or the errno value of what failed) and, with
// 0, the socket. Exit status: 0 listening socket handed over, 1 failed (the status says
// why), 64 wrong arguments or no socket to answer on (nothing bound).
#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/platform/ListenerHandover.h"

namespace {

using platform::kIdentPort;
constexpr int kBacklog = 15;
constexpr int kChannel = STDIN_FILENO;
constexpr int kUsage = 64;

bool ChannelIsUnixStream() {
    int domain = 0;
    int type = 0;
    socklen_t size = sizeof domain;
    if (getsockopt(kChannel, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0) return false;
    size = sizeof type;
    if (getsockopt(kChannel, SOL_SOCKET, SO_TYPE, &type, &size) != 0) return false;
    return domain == AF_UNIX && type == SOCK_STREAM;
}

// The interface number after the "%" of a link-local address: decimal digits, not 0.
bool ParseScope(const char* text, std::uint32_t& scope) {
    if (*text == '\0' || std::strlen(text) > 10) return false;
    std::uint64_t value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(*c - '0');
    }
    scope = static_cast<std::uint32_t>(value);
    return value != 0 && value <= UINT32_MAX;
}

// A single address of one host, written as numbers, port 113. No wildcard (it would take
// the port on every address), no multicast or broadcast, no IPv4 address dressed as IPv6.
// An IPv6 link-local address names its interface by number ("fe80::1%2"); no other
// address may name one.
bool ParseAddress(const char* argument, sockaddr_storage& address, socklen_t& length) {
    char text[INET6_ADDRSTRLEN] = {};
    const char* percent = std::strchr(argument, '%');
    const std::size_t hostLength = percent != nullptr ? static_cast<std::size_t>(percent - argument)
                                                      : std::strlen(argument);
    if (hostLength >= sizeof text) return false;
    std::memcpy(text, argument, hostLength);
    std::uint32_t scope = 0;
    if (percent != nullptr && !ParseScope(percent + 1, scope)) return false;
    sockaddr_in v4{};
    if (percent == nullptr && inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
        const std::uint32_t host = ntohl(v4.sin_addr.s_addr);
        if (host == INADDR_ANY || host == INADDR_BROADCAST || IN_MULTICAST(host)) return false;
        v4.sin_family = AF_INET;
        v4.sin_port = htons(kIdentPort);
        std::memcpy(&address, &v4, sizeof v4);
        length = sizeof v4;
        return true;
    }
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET6, text, &v6.sin6_addr) == 1) {
        const in6_addr& host = v6.sin6_addr;
        if (IN6_IS_ADDR_UNSPECIFIED(&host) || IN6_IS_ADDR_MULTICAST(&host) || IN6_IS_ADDR_V4MAPPED(&host) ||
            IN6_IS_ADDR_V4COMPAT(&host) || (percent != nullptr) != IN6_IS_ADDR_LINKLOCAL(&host)) {
            return false;
        }
        v6.sin6_family = AF_INET6;
        v6.sin6_scope_id = scope;
        v6.sin6_port = htons(kIdentPort);
        std::memcpy(&address, &v6, sizeof v6);
        length = sizeof v6;
        return true;
    }
    return false;
}

int Listen(const sockaddr_storage& address, socklen_t length, int& listener) {
    listener = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return errno;
    const int on = 1;
    // As the agent listens itself: a port held only by closed connections may be taken at
    // once; one another program listens on may not.
    if (setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return errno;
    if (address.ss_family == AF_INET6 && setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
        return errno;
    }
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0) return errno;
    if (listen(listener, kBacklog) != 0) return errno;
    return 0;
}

// Every capability given up, the inherited and ambient ones included.
int DropCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capset, &header, none) == 0 ? 0 : errno;
}

}  // namespace

int main(int argc, char** argv) {
    clearenv();
    if (argc != 2 || !ChannelIsUnixStream()) return kUsage;
    sockaddr_storage address{};
    socklen_t length = 0;
    int listener = -1;
    int status = ParseAddress(argv[1], address, length) ? Listen(address, length, listener) : EINVAL;
    const int dropped = DropCapabilities();
    if (status == 0 && dropped != 0) status = dropped;
    if (platform::SendListener(kChannel, status, listener) != 0) return 1;
    return status == 0 ? 0 : 1;
}
