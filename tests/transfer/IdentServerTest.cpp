#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/Ports.h"
#include "tests/support/WaitFor.h"
#include "transfer/OIdentServer.h"

namespace {

using platform::TSocketAddress;

TSocketAddress Address(const std::string& host, int port = 0) {
    std::string error;
    const std::vector<TSocketAddress> found = platform::ResolveTcp(host, std::to_string(port), error);
    return found.empty() ? TSocketAddress() : found.front();
}

// A querying host: one connection to the responder from `source`, any number of queries on it.
class TIdentClient {
public:
    explicit TIdentClient(int port, const char* host = "127.0.0.1", const char* source = nullptr)
        : _fd(socket(AF_INET, SOCK_STREAM, 0)) {
        timeval timeout{5, 0};
        setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (source != nullptr) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, source, &from.sin_addr);
            bind(_fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, host, &address.sin_addr);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        _lConnected = connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~TIdentClient() { close(_fd); }
    TIdentClient(const TIdentClient&) = delete;
    TIdentClient& operator=(const TIdentClient&) = delete;

    bool Connected() const { return _lConnected; }
    void Send(const std::string& queries) const { send(_fd, queries.data(), queries.size(), MSG_NOSIGNAL); }
    // The next answer lines, without their CR LF; fewer when the connection ends first.
    std::vector<std::string> Read(std::size_t answers) {
        std::vector<std::string> lines;
        char chunk[256];
        while (_lConnected) {
            for (std::size_t end; lines.size() < answers && (end = _sReceived.find("\r\n")) != std::string::npos;) {
                lines.push_back(_sReceived.substr(0, end));
                _sReceived.erase(0, end + 2);
            }
            if (lines.size() == answers) break;
            const ssize_t got = recv(_fd, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            _sReceived.append(chunk, static_cast<std::size_t>(got));
        }
        return lines;
    }
    std::vector<std::string> Ask(const std::string& queries, std::size_t answers) {
        Send(queries);
        return Read(answers);
    }
    // The responder has closed the connection (without waiting for it).
    bool ClosedByResponder() const {
        char byte;
        return recv(_fd, &byte, 1, MSG_DONTWAIT) == 0;
    }

private:
    int _fd;
    bool _lConnected = false;
    std::string _sReceived;
};

std::string UserId(const std::string& pair, const std::string& reply = "agent") {
    return pair + " : USERID : UNIX,ISO-8859-1 : " + reply;
}

}  // namespace

TEST(IdentServer, BlankReplyIsRefusedAtCreation) {
    for (const char* reply : {"", "   ", "\t \r\n"}) {
        try {
            TIdentServer server(reply, 0);
            FAIL() << "created with reply '" << reply << "'";
        } catch (const EIdentServer& error) {
            EXPECT_STREQ("TIdentServer error: cannot create object, reply is empty", error.what());
        }
    }
}

TEST(IdentServer, AnswersFollowTheProtocol) {
    struct TCase {
        std::string query;
        std::string reply;
        std::string answer;
    };
    // The own connection's pair is 6193 (here), 23 (the server's end).
    const std::vector<TCase> cases = {
        {"6193, 23", "agent", UserId("6193 , 23")},
        {" 6193 ,23 ", "agent", UserId("6193 , 23")},
        // The character set named is the one the user id is sent in.
        {"6193,23", "M\xC3\xBCller", UserId("6193 , 23", "M\xFCller")},
        {"6193,23", "\xE2\x82\xAC-user", UserId("6193 , 23", "?-user")},
        // Another connection's pair, or the pair turned round, is nobody's we tell of.
        {"6194, 23", "agent", "6194 , 23 : ERROR : NO-USER"},
        {"23, 6193", "agent", "23 , 6193 : ERROR : NO-USER"},
        {"0,23", "agent", "0,23 : ERROR : INVALID-PORT"},
        {"70000,23", "agent", "70000,23 : ERROR : INVALID-PORT"},
        {"6193", "agent", "6193 : ERROR : INVALID-PORT"},
        {"a,b", "agent", "a,b : ERROR : INVALID-PORT"},
    };
    for (const TCase& c : cases) EXPECT_EQ(c.answer, TIdentServer::Answer(c.query, c.reply, 6193, 23)) << c.query;
    EXPECT_EQ("6193 , 23 : ERROR : NO-USER", TIdentServer::Answer("6193, 23", "agent", 0, 0));
}

TEST(IdentServerConcurrency, AnswersOnlyForTheOwnConnectionAndOnlyOnItsAddress) {
    TIdentServer server("  zelko agent  ", 0);
    ASSERT_TRUE(server.ServerStart({Address("127.0.0.1")})) << server.LastError();
    ASSERT_GT(server.Port(), 0);
    EXPECT_EQ("zelko agent", server.Reply());
    server.ConnectionMade(Address("127.0.0.1", 4000), Address("127.0.0.1", 21));

    // The server's host asks about the control connection and others, on one connection;
    // another local host (127.0.0.2) asks about the control connection at the same time.
    std::vector<std::string> fromServer, fromOther;
    std::thread other([&] { fromOther = TIdentClient(server.Port(), "127.0.0.1", "127.0.0.2").Ask("4000, 21\r\n", 1); });
    fromServer = TIdentClient(server.Port()).Ask("4000, 21\r\n4001 , 21\n4000,2121\r\n", 3);
    other.join();
    EXPECT_EQ((std::vector<std::string>{UserId("4000 , 21", "zelko agent"), "4001 , 21 : ERROR : NO-USER",
                                        "4000 , 2121 : ERROR : NO-USER"}),
              fromServer);
    EXPECT_EQ((std::vector<std::string>{"4000 , 21 : ERROR : NO-USER"}), fromOther);

    // Only the control connection's local address is listened on.
    EXPECT_FALSE(TIdentClient(server.Port(), "127.0.0.3").Connected());
    server.ServerStop();
    EXPECT_FALSE(TIdentClient(server.Port()).Connected());
}

TEST(IdentServerConcurrency, AQueryWhileTheConnectionIsBeingMadeWaitsUntilItIsKnown) {
    TIdentServer server("agent", 0);
    ASSERT_TRUE(server.ServerStart({Address("127.0.0.1")})) << server.LastError();
    server.ConnectionStarting();
    // Sent together: once the malformed line is answered, the query behind it has been
    // read too, before the client knows its connection.
    TIdentClient client(server.Port());
    EXPECT_EQ((std::vector<std::string>{"x : ERROR : INVALID-PORT"}), client.Ask("x\r\n5000, 21\r\n", 1));
    server.ConnectionMade(Address("127.0.0.1", 5000), Address("127.0.0.1", 21));
    EXPECT_EQ((std::vector<std::string>{UserId("5000 , 21")}), client.Read(1));
}

TEST(IdentServerConcurrency, AFloodOfConnectionsIsCutOffBeyondTheBound) {
    TIdentServer server("agent", 0);
    ASSERT_TRUE(server.ServerStart({Address("127.0.0.1")})) << server.LastError();
    server.ConnectionMade(Address("127.0.0.1", 5000), Address("127.0.0.1", 21));
    constexpr std::size_t kExtra = 24;
    std::vector<std::unique_ptr<TIdentClient>> flood;
    for (std::size_t i = 0; i < TIdentServer::kMaxConnections + kExtra; ++i) {
        flood.push_back(std::make_unique<TIdentClient>(server.Port()));
        ASSERT_TRUE(flood.back()->Connected());
    }
    const auto closed = [&] {
        std::size_t count = 0;
        for (const auto& client : flood) count += client->ClosedByResponder();
        return count;
    };
    // Those beyond the bound are closed as they come; the others are kept, silent.
    ASSERT_TRUE(waitFor([&] { return closed() == kExtra; }, std::chrono::seconds(5))) << closed();
    flood.clear();
    // Their end frees the places: a query is answered again.
    EXPECT_TRUE(waitFor([&] { return TIdentClient(server.Port()).Ask("5000, 21\r\n", 1).size() == 1; },
                        std::chrono::seconds(5)));
}

TEST(IdentServerConcurrency, AThreadThatCannotBeStartedFailsTheStartAndLeavesNothingListening) {
    const int port = ClosedPort();
    TIdentServerOptions refused;
    refused.pStartThread = [](std::function<void()>) -> std::thread {
        throw std::system_error(EAGAIN, std::generic_category(), "no thread");
    };
    TIdentServer server("agent", port, refused);
    EXPECT_FALSE(server.ServerStart({Address("127.0.0.1")}));
    EXPECT_EQ(EAGAIN, server.LastError());
    EXPECT_FALSE(TIdentClient(port).Connected());

    TIdentServer next("agent", port);
    EXPECT_TRUE(next.ServerStart({Address("127.0.0.1")})) << next.LastError();
}

TEST(IdentServerConcurrency, PortHeldByAnotherProgramFailsWithAddressInUse) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(fd, 1));
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);

    TIdentServer server("agent", ntohs(address.sin_port));
    EXPECT_FALSE(server.ServerStart({Address("127.0.0.1")}));
    EXPECT_EQ(EADDRINUSE, server.LastError());
    close(fd);
}

TEST(IdentServerConcurrency, PortIsFreeAgainRightAfterAnsweredQueries) {
    // Every login starts a new responder on the same port. Stopping closes the
    // connections still open from our side, which leaves them waiting out their close
    // on that port; the next responder must get the port all the same.
    const int port = ClosedPort();
    for (int round = 0; round < 3; ++round) {
        auto server = std::make_unique<TIdentServer>("agent", port);
        ASSERT_TRUE(server->ServerStart({Address("127.0.0.1")})) << "round " << round << ", errno "
                                                                  << server->LastError();
        TIdentClient querier(port);
        EXPECT_EQ(1u, querier.Ask("1,2\r\n", 1).size());
        server.reset();
    }
}
