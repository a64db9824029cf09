/*
 * Wraps POSIX TCP sockets, poll and signals behind types whose header needs no system headers:
 * addresses and the saved signal mask live in 128-byte, 8-aligned byte arrays, and the
 * static_asserts below stop the build if the system's types would not fit. Addresses come from
 * ResolveTcp, Any or a socket's own queries. A client socket runs Open, StartConnect,
 * WaitFor(Writable) and then ConnectResult. A server socket runs Open and Listen, or Adopt, then
 * Accept. TWakeUp's descriptor is meant to sit among the handles given to WaitForReadable, so
 * another thread can end that wait.
 */
#include "foundation/platform/Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace platform {

namespace {

static_assert(sizeof(sockaddr_storage) <= 128 && alignof(sockaddr_storage) <= 8);
static_assert(sizeof(sigset_t) <= 128 && alignof(sigset_t) <= 8);

// Valid only because of the size and alignment checks above and the arrays' alignas(8).
sockaddr_storage& Raw(unsigned char* storage) { return *reinterpret_cast<sockaddr_storage*>(storage); }

// The length bind and connect need; any family other than AF_INET6, AF_UNSPEC included, gets
// sockaddr_in's length.
socklen_t AddressLength(const sockaddr_storage& address) {
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

int SystemFamily(TAddressFamily family) {
    switch (family) {
        case TAddressFamily::IPv4: return AF_INET;
        case TAddressFamily::IPv6: return AF_INET6;
        case TAddressFamily::Unspecified: break;
    }
    return AF_UNSPEC;
}

// For calls that return 0 on success and -1 with errno on failure.
int ErrorOf(int result) { return result == 0 ? 0 : errno; }

}  // namespace

// Truncates toward zero, so a deadline 250.7 ms away gives 250; a deadline already past gives 0,
// which makes poll return at once.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// ---- TSocketAddress ----

TSocketAddress::TSocketAddress() { std::memset(_aStorage, 0, sizeof _aStorage); }

// With Unspecified the family stays AF_UNSPEC, so SetPort changes nothing and the port stays 0.
TSocketAddress TSocketAddress::Any(TAddressFamily family, int port) {
    TSocketAddress any;
    sockaddr_storage& address = Raw(any._aStorage);
    address.ss_family = static_cast<sa_family_t>(SystemFamily(family));
    if (family == TAddressFamily::IPv6) reinterpret_cast<sockaddr_in6&>(address).sin6_addr = in6addr_any;
    if (family == TAddressFamily::IPv4) reinterpret_cast<sockaddr_in&>(address).sin_addr.s_addr = htonl(INADDR_ANY);
    any.SetPort(port);
    return any;
}

TAddressFamily TSocketAddress::Family() const {
    const sa_family_t family = reinterpret_cast<const sockaddr_storage*>(_aStorage)->ss_family;
    if (family == AF_INET) return TAddressFamily::IPv4;
    if (family == AF_INET6) return TAddressFamily::IPv6;
    return TAddressFamily::Unspecified;
}

std::string TSocketAddress::HostText() const {
    const auto& address = *reinterpret_cast<const sockaddr_storage*>(_aStorage);
    // Zero-filled, so a family other than IPv4 or IPv6 yields an empty string; INET6_ADDRSTRLEN
    // also fits any IPv4 text.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    }
    return text;
}

int TSocketAddress::Port() const {
    const auto& address = *reinterpret_cast<const sockaddr_storage*>(_aStorage);
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

unsigned TSocketAddress::ScopeId() const {
    const auto& address = *reinterpret_cast<const sockaddr_storage*>(_aStorage);
    return address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_scope_id : 0;
}

void TSocketAddress::SetPort(int port) {
    sockaddr_storage& address = Raw(_aStorage);
    // The cast keeps the low 16 bits: port 65537 becomes 1.
    const auto network = htons(static_cast<std::uint16_t>(port));
    if (address.ss_family == AF_INET) reinterpret_cast<sockaddr_in&>(address).sin_port = network;
    if (address.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6&>(address).sin6_port = network;
}

// AF_UNSPEC asks for both families. SOCK_STREAM keeps one entry per address rather than one per
// socket type. On failure `found` is never filled, which is why freeaddrinfo runs only on success.
// `error` is left untouched on success.
std::vector<TSocketAddress> ResolveTcp(const std::string& host, const std::string& port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    std::vector<TSocketAddress> addresses;
    if (resolved != 0) {
        error = gai_strerror(resolved);
        return addresses;
    }
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        // An entry larger than the storage is skipped instead of copied past its end.
        if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        TSocketAddress address;
        std::memcpy(address._aStorage, entry->ai_addr, entry->ai_addrlen);
        addresses.push_back(address);
    }
    freeaddrinfo(found);
    return addresses;
}

bool IsNumericAddress(const std::string& host) {
    // in6_addr's 16 bytes can take either result, since an IPv4 address needs only 4.
    in6_addr numeric{};
    return inet_pton(AF_INET, host.c_str(), &numeric) == 1 || inet_pton(AF_INET6, host.c_str(), &numeric) == 1;
}

// Connecting a UDP socket only records the destination and picks a route, so getsockname then
// reports the chosen source. Its port is a temporary one, hence the reset to 0. Once created, the
// probe is closed on every path.
int RouteSource(const TSocketAddress& peer, TSocketAddress& source) {
    const sockaddr_storage& raw = *reinterpret_cast<const sockaddr_storage*>(peer._aStorage);
    const int probe = socket(raw.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return errno;
    socklen_t length = sizeof(sockaddr_storage);
    int error = ErrorOf(connect(probe, reinterpret_cast<const sockaddr*>(&raw), AddressLength(raw)));
    if (error == 0) error = ErrorOf(getsockname(probe, reinterpret_cast<sockaddr*>(source._aStorage), &length));
    close(probe);
    if (error == 0) source.SetPort(0);
    return error;
}

// ---- TSocket ----

int TSocket::Open(TAddressFamily family) {
    // Closes any earlier descriptor first, so calling Open again does not leak one.
    Close();
    _fd = socket(SystemFamily(family), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return _fd < 0 ? errno : 0;
}

int TSocket::StartConnect(const TSocketAddress& address) {
    const sockaddr_storage& raw = *reinterpret_cast<const sockaddr_storage*>(address._aStorage);
    // The socket is non-blocking, so this usually gives EINPROGRESS rather than 0.
    return ErrorOf(connect(_fd, reinterpret_cast<const sockaddr*>(&raw), AddressLength(raw)));
}

int TSocket::ConnectResult() const {
    int error = 0;
    socklen_t size = sizeof error;
    // SO_ERROR holds the outcome of a pending connect once the socket is writable; reading it also
    // clears it.
    getsockopt(_fd, SOL_SOCKET, SO_ERROR, &error, &size);
    return error;
}

int TSocket::Listen(const TSocketAddress& address, int backlog, const TListenOptions& options) {
    const int on = 1;
    const int off = 0;
    // Both options must be set before bind, which they affect.
    if (options.lReuseAddress) setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_storage& raw = *reinterpret_cast<const sockaddr_storage*>(address._aStorage);
    if (options.lBothFamilies && raw.ss_family == AF_INET6) {
        setsockopt(_fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (bind(_fd, reinterpret_cast<const sockaddr*>(&raw), AddressLength(raw)) != 0) return errno;
    return ErrorOf(listen(_fd, backlog));
}

int TSocket::Adopt(int descriptor) {
    Close();
    _fd = descriptor;
    // Adds O_NONBLOCK while keeping the descriptor's other status flags; from here on the
    // descriptor belongs to this socket and Close will close it.
    const int flags = fcntl(_fd, F_GETFL);
    return ErrorOf(flags < 0 ? -1 : fcntl(_fd, F_SETFL, flags | O_NONBLOCK));
}

int TSocket::Accept(TSocket& connection, TSocketAddress* peer, bool blocking) {
    connection.Close();
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const int flags = SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK);
    // accept4 sets close-on-exec, and non-blocking when asked, in the same call that creates the
    // descriptor.
    connection._fd = accept4(_fd, reinterpret_cast<sockaddr*>(&from), &length, flags);
    if (connection._fd < 0) return errno;
    if (peer != nullptr) std::memcpy(peer->_aStorage, &from, sizeof from);
    return 0;
}

long TSocket::Send(const char* data, std::size_t size, int& error) {
    // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising
    // SIGPIPE.
    const ssize_t sent = send(_fd, data, size, MSG_NOSIGNAL);
    if (sent < 0) error = errno;
    return static_cast<long>(sent);
}

long TSocket::Receive(char* buffer, std::size_t size, int& error) {
    const ssize_t got = recv(_fd, buffer, size, 0);
    if (got < 0) error = errno;
    return static_cast<long>(got);
}

int TSocket::ShutdownSending() { return ErrorOf(shutdown(_fd, SHUT_WR)); }

TWaitResult TSocket::WaitFor(TSocketWait what, int timeoutMs, const TStopAsked& stopAsked, int& error) const {
    // The deadline is fixed once, so interrupted polls do not stretch the total wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const short events = what == TSocketWait::Readable ? POLLIN : POLLOUT;
    for (;;) {
        if (stopAsked && stopAsked()) return TWaitResult::Stopped;
        const int left = MillisecondsLeft(deadline);
        pollfd waiting{_fd, events, 0};
        // With stopAsked, each poll lasts at most 100 ms. For a 250 ms timeout the polls last 100,
        // 100 and 50 ms. The loop then sees left 0, polls for 0 and returns TimedOut.
        const int ready = poll(&waiting, 1, stopAsked ? std::min(left, kStopCheckMilliseconds) : left);
        if (ready > 0) return TWaitResult::Ready;
        if (ready == 0 && left == 0) return TWaitResult::TimedOut;
        if (ready < 0 && errno != EINTR) {
            error = errno;
            return TWaitResult::Failed;
        }
    }
}

void TSocket::Close() {
    // Safe to call again on an already closed socket.
    if (_fd < 0) return;
    close(_fd);
    _fd = -1;
}

TSocketAddress TSocket::LocalAddress() const {
    TSocketAddress address;
    socklen_t length = sizeof(sockaddr_storage);
    // With no descriptor, or a failed call, the zeroed address comes back, whose Family is
    // Unspecified.
    if (_fd >= 0) getsockname(_fd, reinterpret_cast<sockaddr*>(address._aStorage), &length);
    return address;
}

TSocketAddress TSocket::PeerAddress() const {
    TSocketAddress address;
    socklen_t length = sizeof(sockaddr_storage);
    if (_fd >= 0) getpeername(_fd, reinterpret_cast<sockaddr*>(address._aStorage), &length);
    return address;
}

// ---- TWakeUp ----

TWakeUp::TWakeUp() : _fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Without a descriptor, Raise and Clear do nothing and the failure stays readable through
    // Error.
    if (_fd < 0) _iError = errno;
}

TWakeUp::~TWakeUp() {
    if (_fd >= 0) close(_fd);
}

void TWakeUp::Raise() {
    // Adds 1 to the eventfd counter; the descriptor reads as ready while the counter is above
    // zero.
    const std::uint64_t one = 1;
    if (_fd >= 0 && write(_fd, &one, sizeof one) < 0) {
        // Only a counter already at its limit refuses: the wait is woken anyway.
    }
}

void TWakeUp::Clear() {
    // One read returns the whole count and resets it to zero, so one Clear takes back any number
    // of Raises; with nothing raised the read fails at once instead of blocking.
    std::uint64_t count = 0;
    if (_fd >= 0 && read(_fd, &count, sizeof count) < 0) {
        // Nothing raised: nothing to take back.
    }
}

TWaitResult WaitForReadable(const std::vector<int>& handles, int timeoutMs, std::vector<bool>& ready, int& error) {
    std::vector<pollfd> waiting;
    for (const int handle : handles) waiting.push_back({handle, POLLIN, 0});
    // A negative timeout means poll with -1 (no limit); otherwise the deadline lets an interrupted
    // poll resume with only the time that is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int count;
    for (;;) {
        count = poll(waiting.data(), waiting.size(), timeoutMs < 0 ? -1 : MillisecondsLeft(deadline));
        if (count >= 0 || errno != EINTR) break;
    }
    // Sized and cleared on every path, so on failure every entry is false.
    ready.assign(handles.size(), false);
    if (count < 0) {
        error = errno;
        return TWaitResult::Failed;
    }
    // Any returned event counts, so a hang-up, an error or an invalid descriptor also reads as
    // ready.
    for (std::size_t i = 0; i < waiting.size(); ++i) ready[i] = waiting[i].revents != 0;
    return count == 0 ? TWaitResult::TimedOut : TWaitResult::Ready;
}

// ---- TSigPipeGuard ----

TSigPipeGuard::TSigPipeGuard() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Recorded before blocking, so the destructor does not take away a SIGPIPE that was already
    // pending when the guard began.
    _lWasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, reinterpret_cast<sigset_t*>(_aOldMask));
}

TSigPipeGuard::~TSigPipeGuard() {
    // A SIGPIPE raised under the guard is taken off with a zero-timeout sigtimedwait before the
    // old mask returns; restoring the mask first would deliver it.
    if (!_lWasPending) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec none{0, 0};
            while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
    }
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(_aOldMask), nullptr);
}

}  // namespace platform
