/*
 * Drives the FTP sender against local FTP peers that each test starts in its sandbox. It covers
 * plain and TLS control connections, passive and active data connections, and IPv4 and IPv6.
 * SenderFtpTest starts the peers, builds senders with a short pause between attempts and routes
 * every login through CheckRemoteCertificate. Tests then read back what each peer recorded
 * (commands per connection, transfers, stored files, ident queries) and what the sender logged.
 * The log data is drained into logLines, which keeps every line for the rest of the test, so later
 * log checks also see earlier steps such as pinning. TLS tests must pin or store the server's
 * certificate before the checked login, or that check ends as an unknown certificate.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "config/OConfigurationData.h"
#include "foundation/VeltEnvironment.h"
#include "log/VeltStraightLogData.h"
#include "tests/support/Fixtures.h"
#include "tests/support/FtpPeer.h"
#include "tests/support/KnownCertificate.h"
#include "tests/support/LogLines.h"
#include "tests/support/Ports.h"
#include "transfer/OSenderFtp.h"

namespace {

using namespace std::chrono_literals;

// Every byte value, many times over: more than one 64 KiB chunk, nothing text-like.
std::string BinaryContent(std::size_t size) {
    // The multiplier 7 is odd, so each run of 256 positions takes every byte value once, and i /
    // 256 shifts each run: i = 1 gives 7, and i = 256 gives (1792 + 1) & 0xFF = 1.
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return content;
}

// Counts exact matches only; a line with anything more, such as a stamp or a trailing port, does
// not count.
std::size_t CountOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// The log lines without their stamps ("[ ... ] SENDERFTP " in debug mode).
std::vector<std::string> Messages(const std::vector<std::string>& lines) {
    std::vector<std::string> messages;
    for (const std::string& line : lines) {
        // A line without the marker is kept whole; otherwise only what follows the marker's 10
        // characters (the length of "SENDERFTP ") is kept, so expected messages can be compared
        // exactly.
        const std::size_t marker = line.find("SENDERFTP ");
        messages.push_back(marker == std::string::npos ? line : line.substr(marker + 10));
    }
    return messages;
}

// Debug mode is switched on so that the attempt and reply lines the tests expect are written at
// all.
class SenderFtpTest : public TEnvironmentTest {
protected:
    SenderFtpTest() { configuration._rData.rSupport.lDebugModeInLog = true; }

    // The fixture owns the peers until the test ends, so a returned reference stays valid while
    // more peers are added; a distinct name gives each peer its own sandbox folder.
    TFtpPeer& StartPeer(TFtpPeerOptions options = {}, const std::string& name = "peer") {
        peers.push_back(std::make_unique<TFtpPeer>(sandbox.Path(name), std::move(options)));
        return *peers.back();
    }
    // identPort 0 is the default; the concurrency tests pass a free port so the ident responder
    // runs there. The pause between repeated attempts is cut to 20 ms.
    std::unique_ptr<TSenderFTP> NewSender(int identPort = 0) {
        auto sender = std::make_unique<TSenderFTP>(&configuration, &logData, identPort);
        sender->SetAttemptPause(20ms);
        return sender;
    }
    std::int32_t Check(TSenderFTP& sender, const TFtpPeer& server, bool secure, bool passive = true,
                       bool leaveLogged = true, bool warnUnknown = true, const std::string& ident = "agent",
                       const std::string& password = "secret") {
        return sender.CheckRemoteCertificate(true, leaveLogged, warnUnknown, "agent", ident, password, "127.0.0.1",
                                             server.PortText(), 5, passive, secure);
    }
    // Stores the certificate the server presents as the known one of host 127.0.0.1.
    void Pin(const TFtpPeer& server) {
        // A fresh sender with nothing pinned must end as an unknown certificate, and CertData
        // still holds the presented certificate. Staying logged in and warning are both off, so
        // pinning adds no refusal line to later counts.
        auto sender = NewSender();
        ASSERT_EQ(kFtpCheckUnknownCertificate, Check(*sender, server, true, true, false, false));
        // From here on, every sender built from this configuration accepts this server's
        // certificate on 127.0.0.1.
        StoreKnownFtpCertificate(configuration._rData.rFtpTransfer, "127.0.0.1", sender->CertData());
        // Moves the pinning lines from the log data into logLines, where every later Log() still
        // returns them.
        Log();
    }
    // Appends what the log data holds now to logLines and returns every line gathered since the
    // fixture was built.
    const std::vector<std::string>& Log() {
        for (std::string& line : TakeLogLines(logData)) logLines.push_back(std::move(line));
        return logLines;
    }
    std::vector<std::string> LogMessages() { return Messages(Log()); }

    TConfigurationData configuration{environment};
    TLogData logData{32768, 1024, 256, false};
    std::vector<std::string> logLines;
    std::vector<std::unique_ptr<TFtpPeer>> peers;
};

struct TConnectionKind {
    bool lSecure;
    bool lPassive;
};

class SenderFtpUpload : public SenderFtpTest, public ::testing::WithParamInterface<TConnectionKind> {};

TEST_P(SenderFtpUpload, StoresTheFileByteForByteUnderItsOwnName) {
    const auto [secure, passive] = GetParam();
    TFtpPeerOptions options;
    options.lTls = secure;
    options.lRequireTls = secure;
    // With TLS the peer also demands that data connections resume the control connection's TLS
    // session; "reused=yes" in the transfer record checks this.
    options.lRequireReuse = secure;
    TFtpPeer& server = StartPeer(options);
    // Pinning opens and closes a connection of its own before the checked one.
    if (secure) Pin(server);
    // 200 KiB plus 17 bytes: several 64 KiB chunks and a last partial one.
    const std::string content = BinaryContent(200 * 1024 + 17);
    const std::string local = sandbox.WriteFile("deep/folder/a.bin", content);

    auto sender = NewSender();
    ASSERT_EQ(kFtpCheckVerified, Check(*sender, server, secure, passive));
    EXPECT_TRUE(sender->IsLoggedIn());
    ASSERT_TRUE(sender->SendFile(true, local));
    EXPECT_TRUE(sender->DisconnectHost(true));

    EXPECT_EQ(content, server.StoredFile("a.bin"));
    // The peer records each transfer's protection; without TLS there is no session to reuse, which
    // it shows as "-".
    const std::string protection = secure ? "tls=yes reused=yes" : "tls=no reused=-";
    ASSERT_EQ(1u, server.Transfers().size());
    EXPECT_NE(std::string::npos, server.Transfers()[0].find("STOR a.bin " + protection));
    std::vector<std::string> expected;
    if (secure) expected = {"AUTH TLS"};
    for (const char* command : {"USER agent", "PASS ******"}) expected.push_back(command);
    // PBSZ 0 and PROT P come only after the login, and they put the data connections under TLS.
    if (secure) expected.insert(expected.end(), {"PBSZ 0", "PROT P"});
    expected.push_back("TYPE I");
    // In active mode the port follows the address in the PORT arguments and differs on each run,
    // so only the address part is compared.
    expected.push_back(passive ? "PASV" : "PORT 127,0,0,1,");
    // The size asked after the upload tells whether the server kept all of it.
    expected.insert(expected.end(), {"STOR a.bin", "SIZE a.bin", "QUIT"});
    // Connections are counted from one, so the last one is the sender's own and the pinning
    // connection is left out.
    std::vector<std::string> commands = server.Commands(server.Connections());
    for (std::string& command : commands) {
        // Cuts a PORT command down to the fixed prefix that the expected list holds.
        if (command.rfind("PORT 127,0,0,1,", 0) == 0) command = "PORT 127,0,0,1,";
    }
    EXPECT_EQ(expected, commands);
    EXPECT_TRUE(AnyLineEndsWith(Log(), "[debug] upload file: " + local));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SenderFtpUpload,
                         ::testing::Values(TConnectionKind{false, true}, TConnectionKind{false, false},
                                           TConnectionKind{true, true}, TConnectionKind{true, false}),
                         [](const auto& kind) {
                             // Names the four cases FtpPassive, FtpActive, FtpsPassive and
                             // FtpsActive.
                             return std::string(kind.param.lSecure ? "Ftps" : "Ftp") +
                                    (kind.param.lPassive ? "Passive" : "Active");
                         });

TEST_F(SenderFtpTest, IPv6DataConnectionsUseTheExtendedCommands) {
    TFtpPeerOptions options;
    // On ::1 the sender must use EPSV and EPRT, because PASV and PORT carry only IPv4 addresses.
    options.sHost = "::1";
    options.lTls = options.lRequireReuse = true;
    TFtpPeer& server = StartPeer(options);
    const std::string content = BinaryContent(70 * 1024);
    const std::string local = sandbox.WriteFile("in/six.bin", content);
    // Stored directly for host "::1", since Pin is bound to 127.0.0.1.
    StoreKnownFtpCertificate(configuration._rData.rFtpTransfer, "::1", CertDataOf(server.Certificate()));
    auto sender = NewSender();
    // One sender checks and uploads twice, first passive and then active.
    for (const bool passive : {true, false}) {
        ASSERT_EQ(kFtpCheckVerified, sender->CheckRemoteCertificate(true, true, false, "agent", "agent", "secret",
                                                                    "::1", server.PortText(), 5, passive, true));
        ASSERT_TRUE(sender->SendFile(true, local));
        EXPECT_EQ(content, server.StoredFile("six.bin"));
        // Removed between rounds, so the second comparison proves that the second upload stored
        // the file again.
        std::filesystem::remove(server.RootDir() + "/six.bin");
    }
    const auto commands = server.Commands();
    // There is one data connection per mode, so exactly one EPSV and one EPRT; the 2 in EPRT is
    // the IPv6 family of the extended commands.
    EXPECT_EQ(1u, CountOf(commands, "EPSV"));
    EXPECT_EQ(1u, static_cast<std::size_t>(std::count_if(commands.begin(), commands.end(), [](const std::string& c) {
                  return c.rfind("EPRT |2|::1|", 0) == 0;
              })));
    for (const std::string& transfer : server.Transfers()) EXPECT_NE(std::string::npos, transfer.find("reused=yes"));
}

TEST_F(SenderFtpTest, WrongPasswordIsTriedThreeTimesAndLoggedInFull) {
    TFtpPeer& server = StartPeer();
    auto sender = NewSender();
    // A wrong password ends in kFtpCheckCannotLogin after three logins.
    EXPECT_EQ(kFtpCheckCannotLogin, Check(*sender, server, false, true, true, true, "agent", "wrong"));
    EXPECT_EQ(3u, CountOf(server.Commands(), "USER agent"));
    EXPECT_EQ(0u, CountOf(server.Commands(), "QUIT"));
    // Each attempt logs its number, a reply header and the numbered reply line; after the third
    // comes the error with the last reply's code, text and description.
    std::vector<std::string> expected;
    for (const char* n : {"1", "2", "3"}) {
        expected.insert(expected.end(), {std::string("[debug] login ") + n + " unsuccessful", "[debug] remote response:",
                                         "[debug] 1:530 Authentication failed."});
    }
    expected.insert(expected.end(), {"error- cannot login", "[debug] error code: 530",
                                     "[debug] error string: 530 Authentication failed.",
                                     "debug] detailed error description:", "530 Authentication failed."});
    EXPECT_EQ(expected, LogMessages());
}

TEST_F(SenderFtpTest, ServerThatDoesNotAnswerIsALoginFailureWithoutServerDetails) {
    // No one listens on this port, so every attempt fails before any server reply exists.
    const std::string port = std::to_string(ClosedPort());
    auto sender = NewSender();
    EXPECT_EQ(kFtpCheckCannotLogin,
              sender->CheckRemoteCertificate(true, true, true, "agent", "agent", "secret", "127.0.0.1", port, 2, true,
                                             false));
    const auto messages = LogMessages();
    // One reply header per attempt, three in all, with the connect failure as the reply text.
    EXPECT_EQ(3u, CountOf(messages, "[debug] remote response:"));
    EXPECT_TRUE(AnyLineHolds(messages, "[debug] 1:cannot connect to 127.0.0.1:" + port));
    // The check still reports a login failure, and that is its last log line.
    EXPECT_EQ("error- cannot login", messages.back());
}

// The host's certificate is compared right after the handshake: a server showing another
// one than the accepted (here on the same host name) gets neither user name nor password.
TEST_F(SenderFtpTest, CertificateOfEachCheckIsTheOneThatHostPresented) {
    TFtpPeerOptions secure;
    secure.lTls = true;
    TFtpPeer& known = StartPeer(secure, "known");
    TFtpPeer& other = StartPeer(secure, "other");
    Pin(known);
    // Counts refusal lines over the whole gathered log, so each call returns the total so far, not
    // only the new lines.
    const auto refusals = [&] {
        const auto messages = LogMessages();
        return std::count_if(messages.begin(), messages.end(), [](const std::string& message) {
            return message.rfind("error-unknown remote certificate-127.0.0.1:", 0) == 0;
        });
    };
    auto sender = NewSender();

    // Staying logged in is off here, so this session ends with QUIT; the expectation on the known
    // peer's second-to-last connection relies on that.
    EXPECT_EQ(kFtpCheckVerified, Check(*sender, known, true, true, false));
    // The same host with a different certificate is refused, and with warning on the refusal is
    // logged once.
    EXPECT_EQ(kFtpCheckUnknownCertificate, Check(*sender, other, true));
    // The known server verifies again on the same sender, and this time the session stays open.
    EXPECT_EQ(kFtpCheckVerified, Check(*sender, known, true));
    EXPECT_EQ(1, refusals());
    EXPECT_TRUE(AnyLineHolds(LogMessages(), "error-unknown remote certificate-127.0.0.1:" + other.PortText() +
                                                " presents sha-256 " +
                                                FormatFingerprint(CertDataOf(other.Certificate()).sFingerSha256)));
    // Not even tried again: the unknown host saw the handshake of one connection, nothing more.
    EXPECT_EQ(1, other.Connections());
    EXPECT_EQ(std::vector<std::string>{"AUTH TLS"}, other.Commands());
    // The known one's session was closed without lLeaveLoggedWhenOK; the last one stays open.
    EXPECT_EQ("QUIT", known.Commands(known.Connections() - 1).back());
    // The last connection, made by the third check, has not been ended.
    EXPECT_NE("QUIT", known.Commands(known.Connections()).back());
    EXPECT_TRUE(sender->IsLoggedIn());

    // Quietly, when the caller shows the certificate itself.
    EXPECT_EQ(kFtpCheckUnknownCertificate, Check(*sender, other, true, true, true, false));
    // With warning off the refusal is not logged again, yet the presented certificate is still
    // kept for the caller.
    EXPECT_EQ(1, refusals());
    EXPECT_TRUE(SameCertificate(CertDataOf(other.Certificate()), sender->PresentedCertData()));
    // The plain protocol has no certificate to compare.
    TFtpPeer& plain = StartPeer({}, "plain");
    // A check without TLS verifies even though a certificate is pinned for 127.0.0.1.
    EXPECT_EQ(kFtpCheckVerified, Check(*sender, plain, false));
}

// The control connection shows the accepted certificate; a data connection must belong to
// the same server: one showing another certificate gets no byte of the file and is not
// tried again, one that only fails to resume the session is taken by its certificate.
TEST_F(SenderFtpTest, DataConnectionsGoOnlyToTheServerOfTheControlConnection) {
    const std::string pki = sandbox.Path("pki");
    std::filesystem::create_directories(pki);
    // A certificate of its own, which the peer shows only on data connections in the intruder
    // cases.
    const TTestCertificate intruder = MakeSelfSignedCertificate(pki, "intruder");
    const std::string local = sandbox.WriteFile("out/a.bin", BinaryContent(10000));
    // Each case gives the certificate for data connections (the no-resume case sets none), the
    // data mode, and whether the file must end up stored.
    const struct {
        const char* name;
        TTestCertificate data;
        bool passive;
        bool stored;
    } cases[] = {{"intruder-passive", intruder, true, false},
                 {"intruder-active", intruder, false, false},
                 {"no-resume", {}, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFtpPeerOptions options;
        options.lTls = true;
        options.rDataCertificate = c.data;
        // In every case the peer refuses session resumption on data connections, so the sender can
        // judge a data connection only by its certificate; "reused=no" below checks this.
        options.lDataNoResume = true;
        TFtpPeer& server = StartPeer(options, c.name);
        // Cleared each round, so only this round's server certificate is known.
        configuration._rData.rFtpTransfer = {};
        StoreKnownFtpCertificate(configuration._rData.rFtpTransfer, "127.0.0.1", CertDataOf(server.Certificate()));
        auto sender = NewSender();
        ASSERT_EQ(kFtpCheckVerified, Check(*sender, server, true, c.passive));

        // SendFile reports success only when the data connection showed the pinned certificate.
        EXPECT_EQ(c.stored, sender->SendFile(false, local));
        const auto transfers = server.Transfers();
        ASSERT_EQ(1u, transfers.size());
        EXPECT_NE(std::string::npos, transfers[0].find("tls=yes reused=no"));
        if (c.stored) {
            EXPECT_EQ(BinaryContent(10000), server.StoredFile("a.bin"));
            continue;
        }
        // The peer saw the data connection but received no byte of the file.
        EXPECT_NE(std::string::npos, transfers[0].find(" bytes=0 ")) << transfers[0];
        EXPECT_EQ("", server.StoredFile("a.bin"));
        // The refusal names the data connection and gives the intruder's fingerprint.
        EXPECT_TRUE(AnyLineHolds(LogMessages(), "error-unknown remote certificate-127.0.0.1:" + server.PortText() +
                                                    " ( data connection ) presents sha-256 " +
                                                    FormatFingerprint(CertDataOf(intruder).sFingerSha256)));
    }
}

TEST_F(SenderFtpTest, LineBreakInsideACommandIsNeverSent) {
    TFtpPeer& server = StartPeer();
    auto sender = NewSender();
    ASSERT_EQ(kFtpCheckVerified, Check(*sender, server, false));
    // A command with CR LF inside is refused whole: 0 comes back and nothing reaches the server,
    // so the DELE after the break never runs.
    EXPECT_EQ(0, sender->FtpCommand("MKD x\r\nDELE secret"));
    // A name with an embedded NUL, kept by the three-character string, fails in the same way.
    EXPECT_FALSE(sender->CreateDir(std::string("y\0z", 3)));
    // 257 is the FTP reply for a created directory; only this MKD reaches the server, as the count
    // below shows.
    EXPECT_EQ(257, sender->FtpCommand("MKD fine"));
    const auto commands = server.Commands();
    EXPECT_EQ(0u, CountOf(commands, "DELE secret"));
    EXPECT_EQ(1u, static_cast<std::size_t>(std::count_if(commands.begin(), commands.end(), [](const std::string& c) {
                  return c.rfind("MKD", 0) == 0;
              })));
}

TEST_F(SenderFtpTest, UploadCutOffByTheServerIsResumedWhereItStopped) {
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "ftps" : "ftp");
        TFtpPeerOptions options;
        options.lTls = secure;
        TFtpPeer& server = StartPeer(options, secure ? "secure" : "plain");
        // Reset so that neither the plain round's settings nor an earlier pin carries over.
        configuration._rData.rFtpTransfer = {};
        if (secure) Pin(server);
        // The peer aborts one STOR part-way through.
        server.SetControl(R"({"abort_stor": 1})");
        const std::string content = BinaryContent(300 * 1024);
        const std::string local = sandbox.WriteFile("in/cut.bin", content);

        auto sender = NewSender();
        ASSERT_EQ(kFtpCheckVerified, Check(*sender, server, secure));
        EXPECT_TRUE(sender->SendFile(true, local));
        EXPECT_EQ(content, server.StoredFile("cut.bin"));
        const auto transfers = server.Transfers();
        // The aborted transfer and the resumed one.
        ASSERT_EQ(2u, transfers.size());
        EXPECT_NE(std::string::npos, transfers[0].find("complete=no"));
        EXPECT_NE(std::string::npos, transfers[1].find("complete=yes"));
        const auto commands = server.Commands();
        // The second STOR starts at an offset: a REST with a non-zero position, so the part
        // already stored is not sent again.
        EXPECT_TRUE(std::any_of(commands.begin(), commands.end(),
                                [](const std::string& c) { return c.rfind("REST ", 0) == 0 && c != "REST 0"; }));
        EXPECT_TRUE(AnyLineEndsWith(Log(), "[debug] upload 1 unsuccessful"));
    }
}

TEST_F(SenderFtpTest, DroppedConnectionIsNeverLoggedInAgainBehindTheCallersBack) {
    TFtpPeer& server = StartPeer();
    // The peer drops the whole connection during STOR.
    server.SetControl(R"({"drop_stor": true})");
    const std::string local = sandbox.WriteFile("in/drop.bin", BinaryContent(300 * 1024));
    auto sender = NewSender();
    ASSERT_EQ(kFtpCheckVerified, Check(*sender, server, false));
    EXPECT_FALSE(sender->SendFile(true, local));
    EXPECT_FALSE(sender->IsLoggedIn());
    // One connection and one USER show that the retries did not reconnect and log in again on
    // their own.
    EXPECT_EQ(1, server.Connections());
    EXPECT_EQ(1u, CountOf(server.Commands(), "USER agent"));
    for (const char* line : {"[debug] upload 1 unsuccessful", "[debug] upload 2 unsuccessful",
                             "[debug] upload 3 unsuccessful"}) {
        EXPECT_TRUE(AnyLineEndsWith(Log(), line)) << line;
    }
    // Nothing is left to disconnect, so this reports failure.
    EXPECT_FALSE(sender->DisconnectHost(true));
}

// A reply that comes one byte at a time never leaves the connection idle for long, yet
// it ends at its deadline, and the connection with it.
TEST_F(SenderFtpTest, TrickledReplyEndsAtItsDeadline) {
    TFtpPeer& server = StartPeer();
    // Replies to SITE commands come one byte every 0.3 s.
    server.SetControl(R"({"trickle": "SITE*", "trickle_seconds": 0.3})");
    auto sender = NewSender();
    ASSERT_EQ(kFtpCheckVerified, sender->CheckRemoteCertificate(true, true, true, "agent", "agent", "secret",
                                                                "127.0.0.1", server.PortText(), 1, true, false));
    // The trickled reply is cut at its deadline: the command yields 0 and the session ends with
    // it.
    EXPECT_EQ(0, sender->FtpCommand("site uniquetime"));
    EXPECT_FALSE(sender->IsLoggedIn());
}

// ---- the ident responder during the login ----

class SenderFtpConcurrency : public SenderFtpTest {};

TEST_F(SenderFtpConcurrency, ServerAsksTheIdentResponderDuringLogin) {
    // A port that is free at this moment, used for the sender's ident responder.
    const int identPort = ClosedPort();
    TFtpPeerOptions options;
    options.iIdentPort = identPort;
    options.sIdentUser = "zelko-id";
    // With this option the peer also asks about a connection pair that is not the login's.
    options.lIdentOtherPair = true;
    TFtpPeer& server = StartPeer(options);
    auto sender = NewSender(identPort);

    // The spaces around the ident are ignored: the login verifies, and the responder answers with
    // the bare name.
    EXPECT_EQ(kFtpCheckVerified, Check(*sender, server, false, true, false, true, "  zelko-id "));
    // The peer expects "zelko-id" but the responder answers "someone-else", so all three attempts
    // are refused.
    EXPECT_EQ(kFtpCheckCannotLogin, Check(*sender, server, false, true, false, true, "someone-else"));
    const auto queries = server.IdentQueries();
    ASSERT_EQ(8u, queries.size());  // one good login, three refused attempts, each with a foreign pair
    EXPECT_NE(std::string::npos, queries[0].find("USERID : UNIX,ISO-8859-1 : zelko-id' -> ok")) << queries[0];
    // Only the login's own connection is answered for.
    EXPECT_NE(std::string::npos, queries[1].find(" : ERROR : NO-USER' -> refused")) << queries[1];
    // The first refused attempt, where the responder gave a user id the peer did not expect.
    EXPECT_NE(std::string::npos, queries[2].find("-> wrong")) << queries[2];
    // That attempt's foreign pair is refused like the first one.
    EXPECT_NE(std::string::npos, queries[3].find("-> refused")) << queries[3];
    // The responder lives only while a login runs.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(identPort));
    // After both checks, connecting to the responder's port fails, because it is stopped once a
    // login ends.
    EXPECT_NE(0, connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address));
    close(probe);
}

TEST_F(SenderFtpConcurrency, ResponderThatCannotBeHadStopsTheCheckBeforeAnyConnection) {
    TFtpPeer& server = StartPeer();
    auto sender = NewSender(ClosedPort());
    // An ident made only of blanks is refused before any responder exists, with
    // kFtpCheckIdentNotCreated.
    EXPECT_EQ(kFtpCheckIdentNotCreated, Check(*sender, server, false, true, true, true, " \t "));

    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the system pick a free port, which the listening socket then occupies.
    ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(holder, 1));
    socklen_t length = sizeof address;
    // Reads back the picked port so that the sender's responder is pointed at a port already
    // taken.
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    auto blocked = NewSender(ntohs(address.sin_port));
    // The responder cannot bind, so the check ends with kFtpCheckIdentNotStarted.
    EXPECT_EQ(kFtpCheckIdentNotStarted, Check(*blocked, server, false));
    close(holder);

    // No thread to be had for the responder: the check ends, the program goes on.
    auto threadless = NewSender(ClosedPort());
    TIdentServerOptions refused;
    // Replaces thread creation with one that throws the way a failing thread start does; the check
    // must catch it and end with kFtpCheckIdentNotStarted.
    refused.pStartThread = [](std::function<void()>) -> std::thread {
        throw std::system_error(EAGAIN, std::generic_category(), "no thread");
    };
    threadless->SetIdentServerOptions(refused);
    EXPECT_EQ(kFtpCheckIdentNotStarted, Check(*threadless, server, false));

    // Exactly three lines: one for the blank ident and one for each responder that did not start.
    EXPECT_EQ((std::vector<std::string>{"error-unable to create ident server", "error- unable to start ident server",
                                        "error- unable to start ident server"}),
              LogMessages());
    // None of the three checks got as far as connecting to the server.
    EXPECT_EQ(0, server.Connections());
}

TEST_F(SenderFtpConcurrency, PrivilegedIdentPortOnlyWarnsAndTheLoginGoesOn) {
    // If unprivileged processes may listen on the default ident port, no permission warning can
    // come, so the test is skipped; 1024 is assumed if the file cannot be opened.
    std::ifstream limit("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int firstUnprivileged = 1024;
    limit >> firstUnprivileged;
    if (firstUnprivileged <= TIdentServer::kDefaultPort) GTEST_SKIP() << "anyone may listen on port 113 here";
    TFtpPeer& server = StartPeer();
    // The helper gives up root (when it has it) and logs in with the responder on 113.
    const std::string command = std::string(ZELKO_TEST_HELPER_DIR) + "/ftp_login_unprivileged " + server.PortText();
    // Runs the helper with the server's port and collects everything it prints.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string output;
    char chunk[512];
    // Reads until fread returns 0 at the end of the output.
    for (std::size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, got);
    ASSERT_EQ(0, pclose(pipe)) << output;
    // Skipped when the helper reports that it cannot drop privileges.
    if (output.find("cannot drop privileges") != std::string::npos) GTEST_SKIP() << output;
    EXPECT_NE(std::string::npos, output.find("warning-ident server not started ( no permission for port 113 )\n"))
        << output;
    EXPECT_NE(std::string::npos, output.find("result 0\n")) << output;
    // The warning did not stop the login, which reached the server once.
    EXPECT_EQ(1u, CountOf(server.Commands(), "USER agent"));
}

}  // namespace
