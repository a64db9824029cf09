#pragma once
// TCP for the FTP client and the ident responder: addresses, connecting, listening and
// accepting, sending and receiving without blocking, and waits that a time-out or a
// stop ends. Calls that can fail return the errno value of the failure (0 on success).
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class TAddressFamily { Unspecified, IPv4, IPv6 };

// What is left of the time until the deadline, never below 0: the wait of one step of a
// transfer that has a deadline as a whole.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline);

// An IPv4 or IPv6 address with its port.
class TSocketAddress {
public:
    TSocketAddress();
    // The address every local interface answers to, with the port.
    static TSocketAddress Any(TAddressFamily family, int port);

    TAddressFamily Family() const;
    // "127.0.0.1" or "::1"; empty for other families.
    std::string HostText() const;
    int Port() const;
    void SetPort(int port);
    // The interface an IPv6 address is bound to (its scope id, as for a link-local
    // address); 0 for any other address.
    unsigned ScopeId() const;
    bool SameHost(const TSocketAddress& other) const {
        return Family() == other.Family() && HostText() == other.HostText();
    }

private:
    friend class TSocket;
    friend std::vector<TSocketAddress> ResolveTcp(const std::string&, const std::string&, std::string&);
    friend int RouteSource(const TSocketAddress&, TSocketAddress&);

    alignas(8) unsigned char _aStorage[128];  // the system's sockaddr_storage
};

// The addresses a host and port (name or number) resolve to for TCP, in the resolver's
// order; none with `error` holding the resolver's text.
std::vector<TSocketAddress> ResolveTcp(const std::string& host, const std::string& port, std::string& error);

// True for an IPv4 or IPv6 address written as numbers ("127.0.0.1", "::1").
bool IsNumericAddress(const std::string& host);

// The local address (port 0) the system sends from to reach the peer: asked of the
// routing table, nothing is sent. 0, or the errno value.
int RouteSource(const TSocketAddress& peer, TSocketAddress& source);

enum class TSocketWait { Readable, Writable };
enum class TWaitResult { Ready, TimedOut, Stopped, Failed };

struct TListenOptions {
    // A port held only by closed connections (TIME_WAIT) may be listened on again at once;
    // a port another program listens on still may not.
    bool lReuseAddress = false;
    // An IPv6 socket takes IPv4 connections as well.
    bool lBothFamilies = false;
};

class TSocket {
public:
    using TStopAsked = std::function<bool()>;
    // How often a wait looks whether a stop was asked.
    static constexpr int kStopCheckMilliseconds = 100;

    TSocket() = default;
    ~TSocket() { Close(); }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    // A TCP socket that never blocks and does not outlive an exec.
    int Open(TAddressFamily family);
    // 0 when connected at once; EINPROGRESS: wait until writable, then ask ConnectResult().
    int StartConnect(const TSocketAddress& address);
    int ConnectResult() const;
    // Binds the open socket to the address (port 0: the system picks one) and listens.
    int Listen(const TSocketAddress& address, int backlog, const TListenOptions& options = {});
    // Takes over a descriptor made elsewhere (a listening socket another process handed
    // over), closing what this socket held; from now on it does not block.
    int Adopt(int descriptor);
    // Takes a waiting connection into `connection` (closing what it held); `peer`, when
    // given, receives the other side's address. A blocking connection waits in Send and
    // Receive; by default they never wait.
    int Accept(TSocket& connection, TSocketAddress* peer = nullptr, bool blocking = false);

    // Bytes sent or received (0: the other side ended its stream), or -1 with `error` set
    // (EAGAIN when a non-blocking call would have to wait). A closed connection never
    // raises SIGPIPE.
    long Send(const char* data, std::size_t size, int& error);
    long Receive(char* buffer, std::size_t size, int& error);
    // Ends the sending direction; the other side reads the end of the stream.
    int ShutdownSending();

    // Waits until the socket is ready, the time is up or stopAsked (when given) answers
    // True; `error` holds the errno value of a failed wait.
    TWaitResult WaitFor(TSocketWait what, int timeoutMs, const TStopAsked& stopAsked, int& error) const;

    void Close();
    bool IsOpen() const { return _fd >= 0; }
    // The descriptor, for the TLS library to read and write through.
    int Handle() const { return _fd; }
    TSocketAddress LocalAddress() const;
    TSocketAddress PeerAddress() const;

private:
    int _fd = -1;
};

// A descriptor a wait on several sockets watches as well: Raise, from any thread, ends
// such a wait at once; Clear takes the signal back.
class TWakeUp {
public:
    TWakeUp();
    ~TWakeUp();
    TWakeUp(const TWakeUp&) = delete;
    TWakeUp& operator=(const TWakeUp&) = delete;

    // 0, or the errno value of why the descriptor could not be had.
    int Error() const { return _iError; }
    int Handle() const { return _fd; }
    void Raise();
    void Clear();

private:
    int _fd = -1;
    int _iError = 0;
};

// Waits until one of the descriptors can be read (a socket: a connection to accept,
// bytes or the end of the stream), at most timeoutMs (-1: no limit). ready[i] tells
// which; `error` holds the errno value of a failed wait.
TWaitResult WaitForReadable(const std::vector<int>& handles, int timeoutMs, std::vector<bool>& ready, int& error);

// Holds SIGPIPE back on the calling thread while it lives, for writes that cannot ask
// for no signal themselves (the TLS library's): a write to a connection the other side
// closed would otherwise end the program. A SIGPIPE raised meanwhile is taken off again,
// so other threads' handling of the signal is unchanged.
class TSigPipeGuard {
public:
    TSigPipeGuard();
    ~TSigPipeGuard();
    TSigPipeGuard(const TSigPipeGuard&) = delete;
    TSigPipeGuard& operator=(const TSigPipeGuard&) = delete;

private:
    alignas(8) unsigned char _aOldMask[128];  // the system's sigset_t
    bool _lWasPending = false;
};

}  // namespace platform
