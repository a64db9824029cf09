#pragma once
// One TCP connection of the FTP client, plain or secured with TLS, with a time-out on
// every wait, and every wait ended by a stop. Control and data connections are both of
// this kind; a listening socket for active-mode data connections too. Errors are
// reported as False plus a text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/platform/Socket.h"
#include "transfer/OTransferStop.h"

struct ssl_st;
struct ssl_ctx_st;

class TFtpSocket {
public:
    // stop may be null: then only the time-outs end a wait.
    explicit TFtpSocket(const TTransferStop* stop = nullptr) : _pStop(stop) {}
    ~TFtpSocket();
    TFtpSocket(const TFtpSocket&) = delete;
    TFtpSocket& operator=(const TFtpSocket&) = delete;

    void SetStop(const TTransferStop* stop) { _pStop = stop; }

    // Resolves the host and connects to the first address that answers in time.
    bool Connect(const std::string& host, const std::string& port, int timeoutMs);
    // Connects to the given address (the data port the server named).
    bool Connect(const platform::TSocketAddress& address, int timeoutMs);
    // Listens on the address with a port the system picks.
    bool Listen(const platform::TSocketAddress& address);
    // Takes the first connection of the listener into this socket. A connection from
    // another address than expectedPeer is refused: only the server may connect.
    bool Accept(TFtpSocket& listener, const platform::TSocketAddress& expectedPeer, int timeoutMs);

    // Client side of a TLS handshake; resume (may be null) is offered for resumption.
    bool StartTls(ssl_ctx_st* context, const std::string& serverName, ssl_st* resumeFrom, int timeoutMs);

    bool SendAll(const char* data, std::size_t size, int timeoutMs);
    // Bytes read (> 0), 0 at the end of the stream, -1 on error or time-out.
    long Receive(char* buffer, std::size_t size, int timeoutMs);
    // Ends the sending side (TLS close_notify, then the TCP half-close) and waits until
    // the server has closed its side too, so that no byte sent is lost to a reset.
    bool FinishSending(int timeoutMs);
    void Close();

    bool IsOpen() const { return _oSocket.IsOpen(); }
    ssl_st* Tls() const { return _pTls; }
    platform::TSocketAddress LocalAddress() const { return _oSocket.LocalAddress(); }
    platform::TSocketAddress PeerAddress() const { return _oSocket.PeerAddress(); }
    const std::string& LastError() const { return _sLastError; }

private:
    bool Fail(const std::string& text);
    bool FailErrno(const std::string& text, int error);
    // Waits until the socket is ready; False (with the error set) on time-out, stop or failure.
    bool WaitFor(platform::TSocketWait ready, int timeoutMs, const char* what);
    // Drives a TLS operation that may want to read or write first.
    bool WaitForTls(int result, int timeoutMs, const char* what);

    const TTransferStop* _pStop;
    platform::TSocket _oSocket;
    ssl_st* _pTls = nullptr;
    std::string _sLastError;
};
