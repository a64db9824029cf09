/*
 * Answers ident queries about the client's own control connection. The pair recorded by
 * ConnectionMade, when asked over a connection between the same two hosts, gets the configured
 * user id; any other well-formed pair gets NO-USER and a malformed one INVALID-PORT. ServerStart
 * listens on the given local addresses and starts a responder thread running Run, which waits on a
 * wake-up handle, the listeners and open query connections. ConnectionStarting holds well-formed
 * queries until ConnectionMade records the connection's ends, and both raise the wake-up.
 * Listeners and connection state are shared under _csState, and ServerStop ends the thread.
 */
#include "transfer/OIdentServer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "foundation/VeltUtilsStringOperations.h"
#include "foundation/platform/Platform.h"

namespace {

using TClock = std::chrono::steady_clock;
using platform::TSocket;
using platform::TSocketAddress;

constexpr std::size_t kMaxQueryLength = 1000;

// "  6193 " -> 6193; 0 when the text is no port number.
int PortNumber(const std::string& text) {
    // For example, "70000" passes the digit check but is out of range and gives 0, as do "0" and
    // "6x"; the cap of five characters keeps atoi from overflowing.
    const std::string trimmed = TrimBlanks(text);
    if (trimmed.empty() || trimmed.size() > 5) return 0;
    for (const char c : trimmed) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    }
    const int port = std::atoi(trimmed.c_str());
    return port >= 1 && port <= 65535 ? port : 0;
}

// The user id as the declared character set holds it: one byte per character, with
// what Latin-1 lacks (and control characters, which would break the line) as "?".
std::string AsLatin1(const std::string& text) {
    std::string bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The sequence length comes from the UTF-8 lead byte (110xxxxx two bytes, 1110xxxx three,
        // 11110xxx four); a stray continuation byte or invalid lead counts as one byte.
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        // 0x100 marks a character with no Latin-1 byte. Only ASCII and complete two-byte sequences
        // are decoded, since longer ones encode code points above 0x7FF; for example C3 A9 gives
        // (0x03 << 6) | 0x29 = 0xE9.
        unsigned int code = 0x100;
        if (lead < 0x80) {
            code = lead;
        } else if (length == 2 && i + 1 < text.size()) {
            code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
        }
        // min keeps a sequence cut off at the end from stepping past the text: a lone trailing C3
        // advances by one and becomes "?".
        i += std::min(length, text.size() - i);
        bytes += code < 0x20 || code == 0x7F || code > 0xFF ? '?' : static_cast<char>(code);
    }
    return bytes;
}

// The helper may not be there or may not be allowed to run: then it is as if there were
// none, and the port stays out of reach for want of the right to it.
int HelperResult(int error) { return error == ENOENT || error == EACCES || error == EPERM ? EACCES : error; }

// The port pair a query line names ("6193, 23"); none when it names none.
std::optional<std::pair<int, int>> QueriedPair(const std::string& query) {
    // The text is split at the first comma and each side trimmed, so "6193, 23" and "6193 ,23"
    // both give (6193, 23), while "6193" or "0,23" give none.
    const std::size_t comma = query.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const int localPort = PortNumber(query.substr(0, comma));
    const int remotePort = PortNumber(query.substr(comma + 1));
    if (localPort == 0 || remotePort == 0) return std::nullopt;
    return std::make_pair(localPort, remotePort);
}

}  // namespace

TIdentServer::TIdentServer(const std::string& AReply, int port, TIdentServerOptions options)
    : _sReply(TrimBlanks(AReply)), _iPort(port), _rOptions(std::move(options)) {
    // A reply that trims to nothing is refused here, so every USERID answer carries a user id.
    if (_sReply.empty()) throw EIdentServer("TIdentServer error: cannot create object, reply is empty");
    if (!_rOptions.pStartThread) {
        // Without a starter of its own the responder runs on a plain std::thread; whatever the
        // starter throws, ServerStart turns into an error code.
        _rOptions.pStartThread = [](std::function<void()> body) { return std::thread(std::move(body)); };
    }
}

TIdentServer::~TIdentServer() { ServerStop(); }

std::string TIdentServer::Answer(const std::string& query, const std::string& reply, int ownLocalPort,
                                 int ownRemotePort) {
    const auto queried = QueriedPair(query);
    if (!queried) return TrimBlanks(query) + " : ERROR : INVALID-PORT";
    const auto [localPort, remotePort] = *queried;
    // The pair is echoed in a fixed form whatever the query's spacing: "6193,23" becomes "6193 ,
    // 23".
    const std::string pair = std::to_string(localPort) + " , " + std::to_string(remotePort);
    // With no known connection both own ports are 0, which PortNumber never yields, so every
    // well-formed query then gets NO-USER.
    if (localPort != ownLocalPort || remotePort != ownRemotePort) return pair + " : ERROR : NO-USER";
    return pair + " : USERID : UNIX,ISO-8859-1 : " + AsLatin1(reply);
}

std::vector<TSocketAddress> TIdentServer::LocalAddressesToward(const std::string& host, const std::string& port) {
    std::string error;
    std::vector<TSocketAddress> local;
    // An empty port means 21. RouteSource gives the local address the system would send from
    // toward each server address; unroutable addresses are skipped and a local host found twice is
    // kept once.
    for (const TSocketAddress& remote : platform::ResolveTcp(host, port.empty() ? "21" : port, error)) {
        TSocketAddress source;
        if (platform::RouteSource(remote, source) != 0) continue;
        const auto same = [&](const TSocketAddress& known) { return known.SameHost(source); };
        if (std::none_of(local.begin(), local.end(), same)) local.push_back(source);
    }
    return local;
}

int TIdentServer::ListenOn(TSocketAddress address) {
    address.SetPort(_iPort);
    auto listener = std::make_unique<TSocket>();
    int error = listener->Open(address.Family());
    // A port held only by closed connections of an earlier login may be listened on again
    // at once; one another program listens on may not.
    if (error == 0) error = listener->Listen(address, kListenBacklog, {.lReuseAddress = true});
    // Only a permission failure on the ident port goes to the helper, which makes the prepared
    // socket listen; its path comes from the options or from beside the program, and an empty path
    // leaves EACCES.
    if (error == EACCES && _iPort == platform::kIdentPort) {
        const std::string helper = _rOptions.sHelperFile
                                       ? *_rOptions.sHelperFile
                                       : platform::IdentPortHelperFile(SystemPlatform().ProgramFile());
        if (!helper.empty()) error = HelperResult(platform::ListenThroughHelper(helper, address, *listener));
    }
    if (error != 0) return error;
    // With port 0 the first listener's system-chosen port is kept, so every later listener uses
    // the same one.
    if (_iPort == 0) _iPort = listener->LocalAddress().Port();
    // Run, ListensOn and CloseListeners read the list from other threads. Each socket is held by a
    // unique_ptr and stays put, so pointers Run took earlier remain valid when the vector grows.
    std::lock_guard<std::mutex> lock(_csState);
    _aListeners.push_back(std::move(listener));
    return 0;
}

bool TIdentServer::ListensOn(const TSocketAddress& address) const {
    std::lock_guard<std::mutex> lock(_csState);
    return std::any_of(_aListeners.begin(), _aListeners.end(),
                       [&](const auto& listener) { return listener->LocalAddress().SameHost(address); });
}

void TIdentServer::CloseListeners() {
    std::lock_guard<std::mutex> lock(_csState);
    _aListeners.clear();
}

bool TIdentServer::ServerStart(const std::vector<TSocketAddress>& localAddresses) {
    {
        std::lock_guard<std::mutex> lock(_csState);
        // A second start while running succeeds without doing anything; a start after a stop
        // clears _lStopping, so the new Run does not end at once.
        if (_lStarted) return true;
        _lStopping = false;
    }
    // A wake-up that could not be created fails the start before any listener is opened.
    _iLastError = _oWakeUp.Error();
    for (std::size_t i = 0; _iLastError == 0 && i < localAddresses.size(); ++i) {
        // Addresses already listened on are skipped, compared by host only, so two addresses of
        // one host open one listener.
        if (!ListensOn(localAddresses[i])) _iLastError = ListenOn(localAddresses[i]);
    }
    if (_iLastError == 0) {
        try {
            _thResponder = _rOptions.pStartThread([this] { Run(); });
        } catch (const std::system_error& error) {
            // A code of 0 would read as success, so EAGAIN is reported instead.
            _iLastError = error.code().value() != 0 ? error.code().value() : EAGAIN;
        } catch (const std::exception&) {
            _iLastError = EAGAIN;
        }
    }
    if (_iLastError != 0) {
        // On failure the listeners opened so far are closed, so nothing is left listening without
        // a responder.
        CloseListeners();
        return false;
    }
    std::lock_guard<std::mutex> lock(_csState);
    _lStarted = true;
    return true;
}

void TIdentServer::ServerStop() {
    {
        std::lock_guard<std::mutex> lock(_csState);
        _lStopping = true;
    }
    _oWakeUp.Raise();
    if (_thResponder.joinable()) _thResponder.join();
    std::lock_guard<std::mutex> lock(_csState);
    // Listeners are cleared only after the join, because Run uses raw pointers to them outside the
    // lock.
    _aListeners.clear();
    _lStarted = false;
    _lConnecting = false;
    _lConnectionKnown = false;
}

void TIdentServer::ConnectionStarting() {
    {
        std::lock_guard<std::mutex> lock(_csState);
        _lConnecting = true;
        _lConnectionKnown = false;
    }
    _oWakeUp.Raise();
}

void TIdentServer::ConnectionMade(const TSocketAddress& local, const TSocketAddress& peer) {
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(_csState);
        _lConnecting = false;
        _lConnectionKnown = true;
        _rOwnLocal = local;
        _rOwnPeer = peer;
        started = _lStarted;
    }
    // The route the system chose need not be the one foreseen (a name that resolves to
    // more addresses the second time): late is better than never.
    if (started && !ListensOn(local)) ListenOn(local);
    // The wake-up makes Run offer held queries again, now that the connection's ends are known.
    _oWakeUp.Raise();
}

void TIdentServer::Run() {
    for (;;) {
        // The handle order is fixed: the wake-up first, then each listener, then each connection,
        // and ready[] is indexed in that order below.
        std::vector<int> handles{_oWakeUp.Handle()};
        std::vector<TSocket*> listeners;
        {
            std::lock_guard<std::mutex> lock(_csState);
            if (_lStopping) break;
            for (const auto& listener : _aListeners) {
                listeners.push_back(listener.get());
                handles.push_back(listener->Handle());
            }
        }
        auto deadline = TClock::time_point::max();
        for (const TConnection& connection : _aConnections) {
            handles.push_back(connection.oSocket.Handle());
            deadline = std::min(deadline, connection.tDeadline);
        }
        // With no connection open the wait has no time-out (-1); otherwise it ends by the earliest
        // connection deadline, so an idle connection is dropped on time.
        const int timeout = deadline == TClock::time_point::max() ? -1 : platform::MillisecondsLeft(deadline);
        std::vector<bool> ready;
        int error = 0;
        if (platform::WaitForReadable(handles, timeout, ready, error) == platform::TWaitResult::Failed) break;
        // The wake-up is cleared only when it fired, so it cannot keep the next wait from
        // blocking.
        if (ready[0]) _oWakeUp.Clear();

        // Connections first, so that those accepted now wait for their first bytes.
        std::size_t index = 1 + listeners.size();
        // index advances with each connection, erased or kept, matching the snapshot taken before
        // the wait. Each connection, readable or not, goes to AnswerQueries, so queries held while
        // connecting get answered after a wake-up.
        for (auto connection = _aConnections.begin(); connection != _aConnections.end(); ++index) {
            bool done = false;
            if (ready[index]) {
                char chunk[512];
                const long got = connection->oSocket.Receive(chunk, sizeof chunk, error);
                if (got > 0) connection->sInput.append(chunk, static_cast<std::size_t>(got));
                // The end of the stream or a hard receive error ends the connection; EAGAIN and
                // EINTR keep it.
                done = got == 0 || (got < 0 && error != EAGAIN && error != EINTR);
            }
            if (!done) done = AnswerQueries(*connection) == TVerdict::Done;
            if (!done) done = TClock::now() >= connection->tDeadline;
            connection = done ? _aConnections.erase(connection) : std::next(connection);
        }
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            if (ready[1 + i]) AcceptFrom(*listeners[i]);
        }
    }
    _aConnections.clear();
}

void TIdentServer::AcceptFrom(TSocket& listener) {
    for (;;) {
        TConnection& connection = _aConnections.emplace_back();
        // The loop accepts until Accept fails, emptying the backlog. A connection beyond
        // kMaxConnections is accepted and dropped at once, and the slot of a failed Accept is
        // removed before returning.
        if (listener.Accept(connection.oSocket, &connection.rPeer) != 0 || _aConnections.size() > kMaxConnections) {
            const bool accepted = connection.oSocket.IsOpen();
            _aConnections.pop_back();
            if (!accepted) return;
            continue;
        }
        connection.rLocal = connection.oSocket.LocalAddress();
        connection.tDeadline = TClock::now() + std::chrono::milliseconds(kQueryTimeoutMilliseconds);
    }
}

TIdentServer::TVerdict TIdentServer::AnswerQueries(TConnection& connection) {
    // Queries are short: a peer that sends more, even while its query waits, is cut off.
    if (connection.sInput.size() > kMaxQueryLength) return TVerdict::Done;
    for (;;) {
        const std::size_t end = connection.sInput.find('\n');
        if (end == std::string::npos) return TVerdict::Answered;
        std::string query = connection.sInput.substr(0, end);
        // A line may end with CRLF or a bare LF.
        if (!query.empty() && query.back() == '\r') query.pop_back();
        const std::optional<std::string> answer = AnswerFor(query, connection);
        // A held query stays in the buffer, and Waiting keeps the connection for a later pass.
        if (!answer) return TVerdict::Waiting;
        connection.sInput.erase(0, end + 1);
        const std::string line = *answer + "\r\n";
        int error = 0;
        // A few bytes into a fresh connection: what does not go at once never will.
        if (connection.oSocket.Send(line.data(), line.size(), error) != static_cast<long>(line.size())) {
            return TVerdict::Done;
        }
        // Each answer renews the deadline, so one connection can carry several queries in turn.
        connection.tDeadline = TClock::now() + std::chrono::milliseconds(kQueryTimeoutMilliseconds);
    }
}

std::optional<std::string> TIdentServer::AnswerFor(const std::string& query, const TConnection& connection) const {
    int ownLocalPort = 0;
    int ownRemotePort = 0;
    {
        std::lock_guard<std::mutex> lock(_csState);
        // A malformed query needs no connection to be refused.
        if (_lConnecting && QueriedPair(query)) return std::nullopt;
        // The pair names a connection between the querying host and this one: the
        // control connection's ends must be those of the query's connection.
        if (_lConnectionKnown && connection.rLocal.SameHost(_rOwnLocal) && connection.rPeer.SameHost(_rOwnPeer)) {
            ownLocalPort = _rOwnLocal.Port();
            ownRemotePort = _rOwnPeer.Port();
        }
    }
    // When the hosts differ, the own ports stay 0 and Answer replies NO-USER.
    return Answer(query, _sReply, ownLocalPort, ownRemotePort);
}
