/*
 * Implements TFtpSocket on a non-blocking platform socket. Each connect, accept, send, receive and
 * TLS step is tried at once and, when it would block, tried again after WaitFor, which ends on
 * readiness, the time-out or the stop. TLS calls report blocking through SSL_get_error, and
 * WaitForTls turns that into the matching wait or a failure text. Failure texts are kept in
 * _sLastError for LastError. Connect, Listen and Accept each begin with Close, so one object can
 * be reused, while StartTls, SendAll, Receive and FinishSending need it open.
 */
#include "transfer/OFtpSocket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "transfer/OCertData.h"

namespace {

using platform::TSigPipeGuard;
using platform::TSocketWait;

// Takes the oldest queued OpenSSL error and clears the rest, so a later failure is not described
// by a stale entry; an empty queue gives a generic text.
std::string TlsErrorText() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "tls failure";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

TFtpSocket::~TFtpSocket() { Close(); }

bool TFtpSocket::Fail(const std::string& text) {
    _sLastError = text;
    return false;
}

bool TFtpSocket::FailErrno(const std::string& text, int error) { return Fail(text + " ( " + std::strerror(error) + " )"); }

bool TFtpSocket::Connect(const std::string& host, const std::string& port, int timeoutMs) {
    Close();
    std::string resolveError;
    const std::vector<platform::TSocketAddress> found = platform::ResolveTcp(host, port, resolveError);
    if (found.empty()) return Fail("cannot resolve " + host + ":" + port + " ( " + resolveError + " )");
    bool connected = false;
    // Addresses are tried in the order the resolver returned them, each with the full time-out, so
    // three silent addresses can take three times timeoutMs; only the last address's error
    // survives, under the host-and-port prefix below.
    for (std::size_t i = 0; i < found.size() && !connected; ++i) connected = Connect(found[i], timeoutMs);
    if (!connected) _sLastError = "cannot connect to " + host + ":" + port + ": " + _sLastError;
    return connected;
}

bool TFtpSocket::Connect(const platform::TSocketAddress& address, int timeoutMs) {
    Close();
    if (const int error = _oSocket.Open(address.Family()); error != 0) return FailErrno("cannot create socket", error);
    const int started = _oSocket.StartConnect(address);
    if (started == 0) return true;
    if (started != EINPROGRESS) {
        Close();
        return FailErrno("connect failed", started);
    }
    if (!WaitFor(TSocketWait::Writable, timeoutMs, "connect")) {
        Close();
        return false;
    }
    // Writability only says that the attempt has ended; ConnectResult gives its outcome, so a
    // refused connection is caught here rather than at the first send.
    if (const int error = _oSocket.ConnectResult(); error != 0) {
        Close();
        return FailErrno("connect failed", error);
    }
    return true;
}

bool TFtpSocket::Listen(const platform::TSocketAddress& address) {
    Close();
    platform::TSocketAddress local = address;
    // Port 0 lets the system pick a free port, which the caller reads back through LocalAddress;
    // the backlog of 1 holds the single data connection.
    local.SetPort(0);
    if (const int error = _oSocket.Open(local.Family()); error != 0) return FailErrno("cannot create socket", error);
    if (const int error = _oSocket.Listen(local, 1); error != 0) {
        Close();
        return FailErrno("cannot listen for the data connection", error);
    }
    return true;
}

bool TFtpSocket::Accept(TFtpSocket& listener, const platform::TSocketAddress& expectedPeer, int timeoutMs) {
    Close();
    // One deadline spans the whole loop, so refused peers and retried errors cannot stretch the
    // wait beyond timeoutMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The wait's failure text is set on the listener and copied here, where the caller looks
        // for it.
        if (!listener.WaitFor(TSocketWait::Readable, platform::MillisecondsLeft(deadline), "accept")) {
            return Fail(listener.LastError());
        }
        platform::TSocketAddress peer;
        const int error = listener._oSocket.Accept(_oSocket, &peer);
        if (error != 0) {
            // These errors pass: the loop waits again under the same deadline instead of failing
            // the transfer.
            if (error == EINTR || error == EAGAIN || error == ECONNABORTED) continue;
            return FailErrno("accept failed", error);
        }
        // Only the host is compared, not the port: the server opens its data connection from a
        // port of its own.
        if (peer.SameHost(expectedPeer)) return true;
        // Someone else than the server: not our data.
        _oSocket.Close();
    }
}

bool TFtpSocket::StartTls(ssl_ctx_st* context, const std::string& serverName, ssl_st* resumeFrom, int timeoutMs) {
    if (!IsOpen()) return Fail("not connected");
    _pTls = SSL_new(context);
    if (_pTls == nullptr || SSL_set_fd(_pTls, _oSocket.Handle()) != 1) {
        return Fail("cannot create tls session: " + TlsErrorText());
    }
    // A server is named for TLS only by its name: an address is no host name.
    if (!serverName.empty() && !platform::IsNumericAddress(serverName)) {
        SSL_set_tlsext_host_name(_pTls, serverName.c_str());
    }
    SetExpectedPeerName(SSL_get0_param(_pTls), serverName);
    if (resumeFrom != nullptr) {
        // SSL_get1_session takes a reference of its own and SSL_set_session takes another, so ours
        // is released at once and the session lives as long as either connection holds it.
        SSL_SESSION* session = SSL_get1_session(resumeFrom);
        if (session != nullptr) {
            SSL_set_session(_pTls, session);
            SSL_SESSION_free(session);
        }
    }
    // As in Accept, the deadline spans every round of the handshake, not each single wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    TSigPipeGuard guard;
    for (;;) {
        // Clearing the queue before each attempt keeps an earlier round's errors out of
        // WaitForTls's report.
        ERR_clear_error();
        const int result = SSL_connect(_pTls);
        if (result == 1) return true;
        if (!WaitForTls(result, platform::MillisecondsLeft(deadline), "tls handshake")) return false;
    }
}

bool TFtpSocket::SendAll(const char* data, std::size_t size, int timeoutMs) {
    if (!IsOpen()) return Fail("not connected");
    TSigPipeGuard guard;
    std::size_t sent = 0;
    // Unlike StartTls and FinishSending, each wait here gets the full timeoutMs again: the
    // time-out limits a stall, not the whole transfer.
    while (sent < size) {
        if (_pTls != nullptr) {
            ERR_clear_error();
            std::size_t written = 0;
            const int result = SSL_write_ex(_pTls, data + sent, size - sent, &written);
            if (result == 1) {
                sent += written;
                continue;
            }
            // After a want-read or want-write wait the same remaining bytes are written again, as
            // a non-blocking SSL_write_ex must be repeated with the same arguments.
            if (!WaitForTls(result, timeoutMs, "send")) return false;
            continue;
        }
        int error = 0;
        const long written = _oSocket.Send(data + sent, size - sent, error);
        if (written >= 0) {
            sent += static_cast<std::size_t>(written);
            continue;
        }
        if (error == EINTR) continue;
        if (error != EAGAIN && error != EWOULDBLOCK) return FailErrno("send failed", error);
        if (!WaitFor(TSocketWait::Writable, timeoutMs, "send")) return false;
    }
    return true;
}

long TFtpSocket::Receive(char* buffer, std::size_t size, int timeoutMs) {
    if (!IsOpen()) {
        Fail("not connected");
        return -1;
    }
    TSigPipeGuard guard;
    for (;;) {
        if (_pTls != nullptr) {
            ERR_clear_error();
            std::size_t got = 0;
            const int result = SSL_read_ex(_pTls, buffer, size, &got);
            if (result == 1) return static_cast<long>(got);
            const int error = SSL_get_error(_pTls, result);
            // SSL_ERROR_ZERO_RETURN is the server's close_notify, a clean end reported as 0.
            if (error == SSL_ERROR_ZERO_RETURN) return 0;
            // A server that closes without close_notify: the end of its data all the same.
            if (error == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                ERR_clear_error();
                return 0;
            }
            // Only want-read and want-write lead to another try; any other error makes WaitForTls
            // set the text, and -1 is returned.
            if (!WaitForTls(result, timeoutMs, "receive")) return -1;
            continue;
        }
        int error = 0;
        const long got = _oSocket.Receive(buffer, size, error);
        if (got >= 0) return got;
        if (error == EINTR) continue;
        if (error != EAGAIN && error != EWOULDBLOCK) {
            FailErrno("receive failed", error);
            return -1;
        }
        if (!WaitFor(TSocketWait::Readable, timeoutMs, "receive")) return -1;
    }
}

bool TFtpSocket::FinishSending(int timeoutMs) {
    if (!IsOpen()) return Fail("not connected");
    // One deadline covers both the TLS shutdown and the drain below.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (_pTls != nullptr) {
        TSigPipeGuard guard;
        for (;;) {
            ERR_clear_error();
            const int result = SSL_shutdown(_pTls);
            // 0: our close_notify is out; the server's may follow before it closes.
            if (result >= 0) break;
            if (!WaitForTls(result, platform::MillisecondsLeft(deadline), "tls shutdown")) return false;
        }
    }
    // The TCP half-close follows close_notify, so the server sees the end of our data on both
    // layers while its side stays readable for us.
    if (const int error = _oSocket.ShutdownSending(); error != 0) return FailErrno("shutdown failed", error);
    char sink[4096];
    // Whatever the server still sends is read and thrown away; only the end of its stream (0)
    // shows that it has taken every byte of ours.
    for (;;) {
        const long got = Receive(sink, sizeof sink, platform::MillisecondsLeft(deadline));
        if (got == 0) return true;
        // After our close_notify a TLS read may report the server's close as an error.
        if (got < 0) return _pTls != nullptr && (SSL_get_shutdown(_pTls) & SSL_RECEIVED_SHUTDOWN) != 0;
    }
}

void TFtpSocket::Close() {
    if (_pTls != nullptr) {
        // SSL_free does not close the descriptor handed over by SSL_set_fd, so the socket is
        // closed separately, after the TLS object that refers to it.
        SSL_free(_pTls);
        _pTls = nullptr;
    }
    _oSocket.Close();
}

bool TFtpSocket::WaitFor(TSocketWait ready, int timeoutMs, const char* what) {
    platform::TSocket::TStopAsked stopAsked;
    if (_pStop != nullptr) stopAsked = [this] { return _pStop->Requested(); };
    int error = 0;
    switch (_oSocket.WaitFor(ready, timeoutMs, stopAsked, error)) {
        case platform::TWaitResult::Ready: return true;
        case platform::TWaitResult::Stopped: return Fail(std::string(what) + " stopped");
        case platform::TWaitResult::TimedOut: return Fail(std::string(what) + " timed out");
        case platform::TWaitResult::Failed: break;
    }
    return FailErrno(std::string(what) + " failed", error);
}

bool TFtpSocket::WaitForTls(int result, int timeoutMs, const char* what) {
    // WANT_READ and WANT_WRITE are no errors: the operation needs the socket ready in that
    // direction and is then repeated by the caller.
    const int error = SSL_get_error(_pTls, result);
    if (error == SSL_ERROR_WANT_READ) return WaitFor(TSocketWait::Readable, timeoutMs, what);
    if (error == SSL_ERROR_WANT_WRITE) return WaitFor(TSocketWait::Writable, timeoutMs, what);
    if (error == SSL_ERROR_SYSCALL) {
        // errno is saved before anything else can overwrite it; a queued OpenSSL error takes
        // precedence over it, and with neither the peer is taken to have closed the connection.
        const int saved = errno;
        const std::string detail = ERR_peek_error() != 0 ? TlsErrorText() : (saved != 0 ? std::strerror(saved) : "connection closed");
        return Fail(std::string(what) + " failed ( " + detail + " )");
    }
    if (error == SSL_ERROR_ZERO_RETURN) return Fail(std::string(what) + " failed ( connection closed )");
    // Any other result, such as a protocol or certificate failure, is described from the OpenSSL
    // error queue.
    return Fail(std::string(what) + " failed ( " + TlsErrorText() + " )");
}
