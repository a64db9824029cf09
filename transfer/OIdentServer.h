#pragma once
// An ident responder (RFC 1413) that lives only while an FTP login runs: the server asks
// which user owns the connection and gets the configured ident. It answers only for the
// login's own control connection (the port pair, between the two hosts of that
// connection) with USERID, "UNIX" and the character set ISO-8859-1; any other pair gets
// NO-USER, a query without a port pair INVALID-PORT. It listens only on the local
// addresses the control connection uses, serves a bounded number of connections at once
// on one thread of its own, and where the program may not listen on port 113 itself, its
// helper program listens for it (foundation/platform/IdentPortHelper.h).
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/VeltExceptions.h"
#include "foundation/platform/IdentPortHelper.h"
#include "foundation/platform/Socket.h"

VELT_DECLARE_EXCEPTION(EIdentServer);

struct TIdentServerOptions {
    // The program that listens on port 113 when this one may not; unset: the helper
    // beside the program file or installed with it, empty: none.
    std::optional<std::string> sHelperFile;
    // Starts the responder's thread (tests make it fail); unset: a std::thread.
    std::function<std::thread(std::function<void()>)> pStartThread;
};

class TIdentServer {
public:
    static constexpr int kDefaultPort = platform::kIdentPort;
    static constexpr int kQueryTimeoutMilliseconds = 10000;
    static constexpr int kListenBacklog = 15;
    // Connections served at once: more are closed as they come, so that a flood of them
    // costs neither threads nor memory.
    static constexpr std::size_t kMaxConnections = 8;

    // The reply is trimmed; raises EIdentServer when it is then empty. Port 0 lets the
    // system pick one (see Port()).
    explicit TIdentServer(const std::string& AReply, int port = kDefaultPort, TIdentServerOptions options = {});
    ~TIdentServer();
    TIdentServer(const TIdentServer&) = delete;
    TIdentServer& operator=(const TIdentServer&) = delete;

    // The local addresses the system sends from to reach the host: those of a control
    // connection to it, known before it is made. Port "" is FTP's 21.
    static std::vector<platform::TSocketAddress> LocalAddressesToward(const std::string& host,
                                                                      const std::string& port);

    // Listens on Port() of each address and starts answering; False when one of them
    // cannot be had or the thread cannot be started (LastError() gives the errno: EACCES
    // for a privileged port without the right to it, EADDRINUSE when another program has
    // it, EAGAIN for a thread refused), and then nothing listens.
    bool ServerStart(const std::vector<platform::TSocketAddress>& localAddresses);
    // Stops listening and ends the thread and every connection; idempotent.
    void ServerStop();

    // A control connection is being made: queries that come meanwhile wait until it is
    // known, as the server may ask before the client has learnt its own port.
    void ConnectionStarting();
    // The control connection, by its two ends: from now on its pair is answered. Where
    // its local address is not listened on yet, it is from now on.
    void ConnectionMade(const platform::TSocketAddress& local, const platform::TSocketAddress& peer);

    int LastError() const { return _iLastError; }
    // The port listened on (the chosen one when constructed with 0).
    int Port() const { return _iPort; }
    const std::string& Reply() const { return _sReply; }

    // The answer line (without CR LF) to one query line, for a connection whose pair is
    // ownLocalPort, ownRemotePort (0, 0: none): "6193, 23" -> "6193 , 23 : USERID :
    // UNIX,ISO-8859-1 : reply" for that pair, "6193 , 23 : ERROR : NO-USER" for another.
    static std::string Answer(const std::string& query, const std::string& reply, int ownLocalPort, int ownRemotePort);

private:
    struct TConnection {
        platform::TSocket oSocket;
        platform::TSocketAddress rLocal;
        platform::TSocketAddress rPeer;
        std::string sInput;
        std::chrono::steady_clock::time_point tDeadline;
    };
    enum class TVerdict { Answered, Waiting, Done };

    int ListenOn(platform::TSocketAddress address);
    bool ListensOn(const platform::TSocketAddress& address) const;
    void CloseListeners();
    void Run();
    void AcceptFrom(platform::TSocket& listener);
    // Answers the complete query lines received; Waiting while the control connection
    // is being made, Done when the connection is to be closed.
    TVerdict AnswerQueries(TConnection& connection);
    // The answer to a well-formed or malformed query; none while it has to wait.
    std::optional<std::string> AnswerFor(const std::string& query, const TConnection& connection) const;

    const std::string _sReply;
    int _iPort;
    TIdentServerOptions _rOptions;
    int _iLastError = 0;
    platform::TWakeUp _oWakeUp;

    mutable std::mutex _csState;
    std::vector<std::unique_ptr<platform::TSocket>> _aListeners;
    bool _lStarted = false;
    bool _lStopping = false;
    bool _lConnecting = false;
    bool _lConnectionKnown = false;
    platform::TSocketAddress _rOwnLocal;
    platform::TSocketAddress _rOwnPeer;

    std::thread _thResponder;
    std::list<TConnection> _aConnections;  // the responder's thread alone
};
