// The FTP send engine against the local FTP server: what crosses the wire, what lands
// on the server and in the backup directory, the host loop, and how each kind of
// failure leaves the files.
#include "transfer/OSendEngineFtp.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/FtpPeer.h"
#include "tests/support/Ports.h"
#include "tests/support/WaitFor.h"
#include "tests/transfer/SendTestSupport.h"

using namespace sendtest;

namespace {

// SendFiles packs its result as files sent times this value plus files left unsent. For example,
// three sent and none left gives 3000000, and one sent with two left gives 1000002.
constexpr std::int64_t kMillion = 1000000;

// Stamps computed here with the libraries directly, apart from the program's own.
std::string Crc32Of(const std::string& content) {
    // zlib's crc32 starts from 0, and the value is printed as eight upper-case hex digits with
    // leading zeros. This is the form the SFV lines are compared against.
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    // Nine bytes hold the eight hex digits and the terminating NUL that snprintf writes.
    char text[9];
    std::snprintf(text, sizeof text, "%08lX", crc);
    return text;
}

// EVP_Digest sets length to the digest size, 16 bytes for MD5 and 20 for SHA-1. Each byte becomes
// two lower-case hex digits, giving 32 or 40 characters.
std::string DigestOf(const std::string& content, const EVP_MD* type) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(content.data(), content.size(), digest, &length, type, nullptr);
    std::string text;
    // Three bytes hold two hex digits plus the NUL.
    char hex[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        text += hex;
    }
    return text;
}

// Gives deterministic binary content whose bytes cover the full 0–255 range, including NUL, CR and
// LF. Any change to the bytes in transit therefore shows as a mismatch. The seed changes the
// pattern between files.
std::string BinaryContent(std::size_t size, unsigned seed) {
    std::string content(size, '\0');
    // For example, with seed 7, byte 1 is 7 and byte 253 is (7*253 + 1) & 0xFF = 236. The i/253
    // term shifts the pattern once every 253 bytes.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * seed + i / 253) & 0xFF);
    return content;
}

// Splits on CRLF only; a lone LF stays inside a line. "a\r\nb" gives {"a", "b"}, while "a\r\n"
// gives just {"a"}, with no empty last element.
std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each match ends a line, and the search resumes two bytes past the start of the CRLF.
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start != text.size()) lines.push_back(text.substr(start));  // an unterminated rest
    return lines;
}

// The message of a log line: what follows the stamp (and the marker in debug mode).
std::string MessageOf(const std::string& line) {
    // Only the first "] " counts, so for "[stamp] [debug] x" the result keeps "[debug] x". A line
    // without "] " is taken from its start.
    std::size_t start = line.find("] ");
    start = start == std::string::npos ? 0 : start + 2;
    // At most one marker is stripped, and only directly after the stamp; the markers are tried in
    // this order.
    for (const char* marker : {"SENDERFTP ", "SEND ", "TRANSACTIONSIMPLE "}) {
        if (line.compare(start, std::strlen(marker), marker) == 0) return line.substr(start + std::strlen(marker));
    }
    return line.substr(start);
}

// Counts whole-line matches only, not lines that merely contain the text.
std::size_t CountOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Every file of the session directory is listed in its SFV file, once, with the stamps
// of the bytes stored.
::testing::AssertionResult SfvDescribesTheStoredFiles(const TFtpPeer& server, const std::string& id) {
    // Maps each file name to its SFV lines in file order. A name written twice collects six lines
    // and no longer matches the expected three.
    std::map<std::string, std::vector<std::string>> listed;
    for (const std::string& line : SplitCrLf(server.StoredFile(id + "/Files_" + id + ".sfv"))) {
        // The header line starting with "# [" names no file.
        if (line.rfind("# [", 0) == 0) continue;
        // The prefix length is 7 for "# MD5: ", 8 for "# SHA1: " and 0 for a bare CRC line.
        const std::size_t prefix = line.rfind("# MD5: ", 0) == 0 ? 7 : line.rfind("# SHA1: ", 0) == 0 ? 8 : 0;
        // The name runs up to the last blank, so the stamp after it is cut off. For "# MD5:
        // ama_a42.txt 5f0a…", the prefix is 7 and the name is "ama_a42.txt".
        const std::size_t blank = line.rfind(' ');
        listed[line.substr(prefix, blank - prefix)].push_back(line);
    }
    // Only stored files are checked. Each one needs exactly its CRC, MD5 and SHA-1 lines in that
    // order. A stored file missing from the SFV gets an empty entry from operator[], so the
    // comparison fails.
    for (const std::string& name : server.StoredNames(id)) {
        // The SFV file itself is not listed in the SFV.
        if (name.ends_with(".sfv")) continue;
        const std::string content = server.StoredFile(id + "/" + name);
        const std::vector<std::string> expected = {name + " " + Crc32Of(content),
                                                   "# MD5: " + name + " " + DigestOf(content, EVP_md5()),
                                                   "# SHA1: " + name + " " + DigestOf(content, EVP_sha1())};
        if (listed[name] != expected) return ::testing::AssertionFailure() << name << " is not listed as stored";
    }
    return ::testing::AssertionSuccess();
}

// Every test starts with one Amadeus rule reading "data", FTP as the transfer kind, passive mode
// and a 5 ms file pause. Hosts are added by each test.
class SendEngineFtpTest : public TSendTest {
protected:
    SendEngineFtpTest() {
        AddRule("Amadeus", "data");
        UseFtp();
        // Passive is the default here; the parameterised suite overrides it per case.
        configuration._rData.rFtpTransfer.lPassive = true;
        engine.SetFilePause(std::chrono::milliseconds(5));
    }

    // Starts a server and appends it to the host list.
    TFtpPeer& AddServer(const std::string& name, TFtpPeerOptions options = {}) {
        // Servers are held by unique_ptr, so the reference returned stays valid when the vector
        // grows. Each server's root is also pushed to storeDirs.
        servers.push_back(std::make_unique<TFtpPeer>(sandbox.Path(name), std::move(options)));
        storeDirs.push_back(servers.back()->RootDir());
        // Host order matches call order across AddServer and AddHost. The n-th host added has
        // index n-1, the index CurrentHost reports.
        AddHost("127.0.0.1", servers.back()->Port());
        return *servers.back();
    }
    void AddHost(const std::string& host, int port) {
        // Names and ports are parallel lists and are always pushed together, so their indexes
        // match.
        configuration._rData.rFtpTransfer.slHostNames.push_back(host);
        configuration._rData.rFtpTransfer.slHostPorts.push_back(std::to_string(port));
    }
    // Stores the certificate the server presents as the known one of the host name.
    void Pin(const TFtpPeer& server, const std::string& host = "127.0.0.1") {
        // A separate client reads the server's certificate while none is stored yet, so the check
        // must answer "unknown". Because ASSERT_EQ fails only out of this helper, a failing probe
        // does not stop the calling test.
        TSenderFTP probe(&configuration, &logData, 0);
        ASSERT_EQ(kFtpCheckUnknownCertificate,
                  probe.CheckRemoteCertificate(false, false, false, "agent", "agent", "secret", host,
                                               server.PortText(), 5, true, true));
        // The certificate is stored under the host name alone. A server reached under another
        // name, as "localhost" below, stays unknown.
        StoreKnownFtpCertificate(configuration._rData.rFtpTransfer, host, probe.CertData());
        TakeLogLines(logData);
    }
    // Remote name is "ama_" + stem + session id + extension. With session id 42, "a" gives
    // "ama_a42.txt" and "NOEXT" with no extension gives "ama_NOEXT42". It is only meaningful after
    // SendFiles has set RemoteDir.
    std::string Transfer(const std::string& stem, const std::string& extension = ".txt") const {
        return "ama_" + stem + engine.RemoteDir() + extension;
    }
    std::vector<std::string> LogMessages() {
        std::vector<std::string> messages;
        for (const std::string& line : Log()) messages.push_back(MessageOf(line));
        return messages;
    }
    std::string Host(const TFtpPeer& server) const { return "127.0.0.1:" + server.PortText(); }
    // How many uploads of files (not of SFV files) have begun.
    static std::size_t UploadsBegun(const TFtpPeer& server) {
        const auto commands = server.Commands();
        return static_cast<std::size_t>(std::count_if(commands.begin(), commands.end(),
                                                      [](const std::string& c) { return c.starts_with("STOR ama_"); }));
    }

    // The engine is a member of the derived fixture, so the base's configuration, log data, queue
    // and poster exist before it is built.
    TSendEngineFTP engine{environment, &configuration, &logData, queue.get(), &poster,
                          TSendEngineFtpOptions{0, std::chrono::milliseconds(20)}};
    std::vector<std::unique_ptr<TFtpPeer>> servers;
};

struct TConnectionKind {
    bool lSecure;
    bool lPassive;
};

class SendEngineFtpKinds : public SendEngineFtpTest, public ::testing::WithParamInterface<TConnectionKind> {};

}  // namespace

TEST_P(SendEngineFtpKinds, BatchLandsInItsSessionDirectoryWithAMatchingSfvFile) {
    const auto [secure, passive] = GetParam();
    TFtpPeerOptions options;
    // A secure server also demands TLS and reuse; plain runs leave all three off.
    options.lTls = options.lRequireTls = options.lRequireReuse = secure;
    TFtpPeer& server = AddServer("server", options);
    configuration._rData.rFtpTransfer.lSecure = secure;
    configuration._rData.rFtpTransfer.lPassive = passive;
    // Only a TLS server has a certificate to pin.
    if (secure) Pin(server);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"PNR0001.txt", BinaryContent(150 * 1024, 7)}, {"README", "no extension\r\n"}, {"b.txt", "b"}};
    for (const auto& [name, content] : files) Enqueue(0, name, content);

    // All three sent, none left: 3 * 1000000.
    EXPECT_EQ(3 * kMillion, engine.SendFiles(3));

    const std::string id = engine.RemoteDir();
    // The server's default session id has 17 characters, the length of an id such as
    // 20180830141500123.
    ASSERT_EQ(17u, id.size());
    const std::vector<std::string> transferNames = {Transfer("PNR0001"), Transfer("README", ""), Transfer("b")};
    std::vector<std::string> expectedNames = transferNames;
    expectedNames.push_back("Files_" + id + ".sfv");
    // Sorted so the result does not depend on upload order.
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(expectedNames, server.StoredNames(id));
    const std::vector<std::string> sfv = SplitCrLf(server.StoredFile(id + "/Files_" + id + ".sfv"));
    // One header line plus three lines per file: 1 + 3 * 3 = 10.
    ASSERT_EQ(10u, sfv.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& [name, content] = files[i];
        const std::string& transfer = transferNames[i];
        EXPECT_EQ(content, server.StoredFile(id + "/" + transfer)) << name;
        // The backup carries the remote name and the identical bytes.
        EXPECT_EQ(content, TSandbox::ReadFile(BakDir() + "/" + transfer)) << name;
        EXPECT_EQ(transfer + " " + Crc32Of(content), sfv[1 + 3 * i]);
        EXPECT_EQ("# MD5: " + transfer + " " + DigestOf(content, EVP_md5()), sfv[2 + 3 * i]);
        EXPECT_EQ("# SHA1: " + transfer + " " + DigestOf(content, EVP_sha1()), sfv[3 + 3 * i]);
    }
    // In secure runs every recorded transfer must show TLS with reuse; in plain runs, none may
    // show TLS.
    for (const std::string& transfer : server.Transfers()) {
        EXPECT_NE(std::string::npos, transfer.find(secure ? "tls=yes reused=yes" : "tls=no")) << transfer;
    }
    // After a full success, no input or temporary copy remains and the queue is empty.
    EXPECT_TRUE(FilesIn(DataDir()).empty());
    EXPECT_TRUE(FilesIn(TempDir()).empty());
    EXPECT_EQ(0, queue->FileCount());
    EXPECT_EQ((std::vector<unsigned>{WM_SENDINGSTARTED, WM_SENDINGDONE}), Messages());
    EXPECT_TRUE(Logged(passive ? "[debug] ftp client in passive mode" : "[debug] ftp client in active mode"));
    // Only a connection that has a certificate is said to have it checked.
    EXPECT_EQ(Logged("checking certificate of remote host " + Host(server)), secure);
    // A secure connection logs the certificate check in place of the plain connect line, so
    // exactly one of the two appears.
    EXPECT_EQ(Logged("connecting to remote host " + Host(server)), !secure);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SendEngineFtpKinds,
                         ::testing::Values(TConnectionKind{false, true}, TConnectionKind{false, false},
                                           TConnectionKind{true, true}, TConnectionKind{true, false}),
                         [](const auto& kind) {
                             // The four cases get the names FtpPassive, FtpActive, FtpsPassive and
                             // FtpsActive.
                             return std::string(kind.param.lSecure ? "Ftps" : "Ftp") +
                                    (kind.param.lPassive ? "Passive" : "Active");
                         });

TEST_F(SendEngineFtpTest, SessionLogAndSfvFileLineByLine) {
    // Without debug mode there are no "[debug]" lines and no markers, so the whole log can be
    // compared line by line.
    configuration._rData.rSupport.lDebugModeInLog = false;
    TFtpPeer& server = AddServer("server");
    // The session id is fixed at 42, so the remote names in this test can be written out.
    server.SetControl(R"({"uniquetime": "42"})");
    Enqueue(0, "a.txt", "alpha");
    Enqueue(0, "NOEXT", "no extension");

    EXPECT_EQ(2 * kMillion, engine.SendFiles(2));

    const std::string data = DataDir() + "/";
    const std::string bak = BakDir() + "/";
    // The CRC file is built and sent before any booking file. Each file is copied to backup before
    // its input is removed.
    EXPECT_EQ((std::vector<std::string>{"start file send session to remote host " + Host(server) + ", files found: 2",
                                        "connecting to remote host " + Host(server),
                                        "setting session",
                                        "session id: 42",
                                        "creating CRC integrity checksum file",
                                        "sending CRC data to remote",
                                        "sending file " + data + "a.txt to remote",
                                        "copying file to backup file " + bak + "ama_a42.txt",
                                        "removing file " + data + "a.txt from input",
                                        "sending file " + data + "NOEXT to remote",
                                        "copying file to backup file " + bak + "ama_NOEXT42",
                                        "removing file " + data + "NOEXT from input",
                                        "files processed: 2",
                                        "end file send session"}),
              LogMessages());
    const TEnvironmentProgramData& program = environment.ProgramData();
    // The header names licence, program, version and the login user. Every line, the last
    // included, ends in CRLF.
    EXPECT_EQ("# [" + program.sProgramLicence + "]ZELKOTRANSFER " + program.sProgramVersion + " ( agent )\r\n" +
                  "ama_a42.txt " + Crc32Of("alpha") + "\r\n" +
                  "# MD5: ama_a42.txt " + DigestOf("alpha", EVP_md5()) + "\r\n" +
                  "# SHA1: ama_a42.txt " + DigestOf("alpha", EVP_sha1()) + "\r\n" +
                  "ama_NOEXT42 " + Crc32Of("no extension") + "\r\n" +
                  "# MD5: ama_NOEXT42 " + DigestOf("no extension", EVP_md5()) + "\r\n" +
                  "# SHA1: ama_NOEXT42 " + DigestOf("no extension", EVP_sha1()) + "\r\n",
              server.StoredFile("42/Files_42.sfv"));
    const std::vector<std::string> commands = server.Commands();
    // Past the first three commands, the session id is asked for, then its directory is made and
    // entered.
    EXPECT_EQ((std::vector<std::string>{"site uniquetime", "MKD 42", "CWD 42"}),
              std::vector<std::string>(commands.begin() + 3, commands.begin() + 6));
    // The job leaves the session open; the next one logs in afresh.
    EXPECT_EQ(0u, CountOf(commands, "QUIT"));
}

TEST_F(SendEngineFtpTest, FileThatCannotBeCopiedIsAnErrorAndStaysWhileTheOthersGo) {
    AddServer("server").SetControl(R"({"uniquetime": "42"})");
    Enqueue(0, "a.txt", "a");
    Enqueue(0, "b.txt", "b");
    Enqueue(0, "c.txt", "c");
    // The temporary copy's name is taken: a copy never overwrites.
    sandbox.WriteFile(fs::relative(TempDir() + "ama_b42.txt", sandbox.Root()).string(), "in the way");

    // Two sent, one left: 2000001.
    EXPECT_EQ(2 * kMillion + 1, engine.SendFiles(3));

    // The batch leaves the queue even though b stays in the data directory.
    EXPECT_EQ(0, queue->FileCount());
    EXPECT_EQ((std::map<std::string, std::string>{{"b.txt", "b"}}), FilesIn(DataDir()));
    EXPECT_EQ((std::vector<std::string>{"Files_42.sfv", "ama_a42.txt", "ama_c42.txt"}), servers[0]->StoredNames("42"));
    EXPECT_TRUE(NothingLostOfRule());
    EXPECT_TRUE(Logged("[debug] upload result:no"));
    // A single failed file still ends the job with SENDINGDONE, not SENDINGFAILED.
    EXPECT_EQ((std::vector<unsigned>{WM_SENDINGSTARTED, WM_SENDINGDONE}), Messages());
}

TEST_F(SendEngineFtpTest, HostThatRefusesASessionIdHandsTheJobToTheNext) {
    TFtpPeer& refusing = AddServer("refusing");
    refusing.SetControl(R"({"refuse_uniquetime": true})");
    TFtpPeer& good = AddServer("good");
    Enqueue(0, "a.txt", "a");

    // The job succeeds through the second host.
    EXPECT_EQ(1 * kMillion, engine.SendFiles(1));

    EXPECT_EQ(1, engine.CurrentHost());
    const std::vector<std::string> refused = refusing.Commands();
    ASSERT_LE(4u, refused.size());
    // The id is asked for three times, each is refused, and then the session ends with QUIT.
    EXPECT_EQ((std::vector<std::string>{"site uniquetime", "site uniquetime", "site uniquetime", "QUIT"}),
              std::vector<std::string>(refused.end() - 4, refused.end()));
    const auto messages = LogMessages();
    EXPECT_EQ(3u, CountOf(messages, "[debug] 1:550 Refused on purpose."));
    EXPECT_EQ(1u, CountOf(messages, "[debug] get timestamp 3 time(s) unsuccessful"));
    EXPECT_EQ(1u, CountOf(messages, "rollback-disconnect from remote host"));
    EXPECT_EQ(1u, CountOf(messages, "taking next remote host " + Host(good)));
    // RemoteDir now holds the good host's session id.
    EXPECT_EQ("a", good.StoredFile(engine.RemoteDir() + "/" + Transfer("a")));
    EXPECT_TRUE(NothingLostOfRule());
}

TEST_F(SendEngineFtpTest, HostPresentingAnotherCertificateHandsTheJobToTheNext) {
    configuration._rData.rFtpTransfer.lSecure = true;
    TFtpPeerOptions secure;
    secure.lTls = true;
    // Pinned under another name: the first host (named "localhost") is unknown.
    servers.push_back(std::make_unique<TFtpPeer>(sandbox.Path("stranger"), secure));
    AddHost("localhost", servers.back()->Port());
    TFtpPeer& known = AddServer("known", secure);
    Pin(known);
    Enqueue(0, "a.txt", "a");

    EXPECT_EQ(1 * kMillion, engine.SendFiles(1));

    std::vector<std::string> messages;
    for (const std::string& message : LogMessages()) {
        // Dropping debug lines makes the three expected messages adjacent.
        if (message.rfind("[debug] ", 0) != 0) messages.push_back(message);
    }
    const auto unknown = std::find_if(messages.begin(), messages.end(), [](const std::string& message) {
        return message.starts_with("error-unknown remote certificate-localhost:");
    });
    ASSERT_NE(messages.end(), unknown);
    // The rollback line directly follows the unknown certificate, and the next host follows that.
    EXPECT_EQ("error-while checking remote host certificate-rollback", *(unknown + 1));
    EXPECT_EQ("taking next remote host " + Host(known), *(unknown + 2));
    // The unknown host got the handshake, neither user name nor password.
    EXPECT_EQ(std::vector<std::string>{"AUTH TLS"}, servers[0]->Commands());
    EXPECT_EQ(1, engine.CurrentHost());
    EXPECT_TRUE(NothingLostOfRule());
}

// The control connection shows the accepted certificate, the data connections another one:
// no byte of the SFV file or of a booking file reaches that peer, the batch stays queued
// and the log says so once, however many sessions try.
TEST_F(SendEngineFtpTest, DataConnectionsOfAnotherPeerGetNothingAndTheBatchWaits) {
    configuration._rData.rFtpTransfer.lSecure = true;
    const std::string pki = sandbox.Path("pki");
    std::filesystem::create_directories(pki);
    TFtpPeerOptions options;
    options.lTls = true;
    // Data connections show a fresh self-signed certificate, while the control connection shows
    // the pinned one.
    options.rDataCertificate = MakeSelfSignedCertificate(pki, "intruder");
    TFtpPeer& server = AddServer("server", options);
    Pin(server);
    Enqueue(0, "a.txt", "booking a");
    Enqueue(0, "b.txt", "booking b");

    // Both sessions send nothing and leave both files: 0 * 1000000 + 2.
    EXPECT_EQ(2, engine.SendFiles(2));
    EXPECT_EQ(2, engine.SendFiles(2));

    // Every recorded data transfer carried zero bytes.
    for (const std::string& transfer : server.Transfers()) EXPECT_NE(std::string::npos, transfer.find(" bytes=0 "));
    // No booking file upload even began; only SFV uploads, which are not counted, could have
    // started.
    EXPECT_EQ(0u, UploadsBegun(server));
    // Unlike a single refused file, this failure keeps the whole batch queued.
    EXPECT_EQ(QueuedNames(), (std::set<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(NothingLostOfRule());
    const auto messages = LogMessages();
    // Two sessions, yet exactly one such line.
    EXPECT_EQ(1, std::count_if(messages.begin(), messages.end(), [&](const std::string& message) {
                  return message.starts_with("error-unknown remote certificate-" + Host(server) + " ( data connection )");
              }));
    EXPECT_EQ(Messages().back(), WM_SENDINGFAILED);
}

TEST_F(SendEngineFtpTest, SingleHostThatIsDownKeepsEverything) {
    AddHost("127.0.0.1", ClosedPort());
    Enqueue(0, "a.txt", "a");
    Enqueue(0, "b.txt", "b");

    // Nothing sent, two left: 2.
    EXPECT_EQ(2, engine.SendFiles(2));

    const auto messages = LogMessages();
    // With a single host the loop has nowhere to go, so there is a warning and no "taking next"
    // line.
    EXPECT_EQ(1u, CountOf(messages, "warning-cannot take next remote host-no more hosts-all defined were tried"));
    EXPECT_FALSE(AnyLineHolds(messages, "taking next remote host"));
    EXPECT_EQ(1u, CountOf(messages, "error- cannot login"));
    // The current host stays at index 0.
    EXPECT_EQ(0, engine.CurrentHost());
    EXPECT_EQ(2, queue->FileCount());
    EXPECT_EQ((std::map<std::string, std::string>{{"a.txt", "a"}, {"b.txt", "b"}}), FilesIn(DataDir()));
    EXPECT_TRUE(FilesIn(BakDir()).empty());
    EXPECT_EQ((std::vector<unsigned>{WM_SENDINGSTARTED, WM_SENDINGFAILED}), Messages());
}

TEST_F(SendEngineFtpTest, HostLoopTriesEachHostOnceAndKeepsTheOneThatWorked) {
    const int portA = ClosedPort();
    const int portB = ClosedPort();
    AddHost("127.0.0.1", portA);
    AddHost("127.0.0.1", portB);
    TFtpPeer& c = AddServer("c");
    const std::string hostA = "127.0.0.1:" + std::to_string(portA);
    const std::string hostB = "127.0.0.1:" + std::to_string(portB);
    Enqueue(0, "a.txt", "a");

    // Everything fails: A, B and C once each, and A is current again.
    c.SetControl(R"({"refuse_login": true})");
    // Nothing sent, one left: 1.
    EXPECT_EQ(1, engine.SendFiles(1));
    std::vector<std::string> tried;
    // Keeps only connect, next-host and warning lines, which show the path of the loop.
    for (const std::string& message : LogMessages()) {
        if (message.rfind("connecting to remote host ", 0) == 0 || message.rfind("taking next", 0) == 0 ||
            message.rfind("warning-", 0) == 0) {
            tried.push_back(message);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"connecting to remote host " + hostA,
                                        "taking next remote host " + hostB,
                                        "connecting to remote host " + hostB,
                                        "taking next remote host " + Host(c),
                                        "connecting to remote host " + Host(c),
                                        "warning-cannot take next remote host-no more hosts-all defined were tried"}),
              tried);
    // After every host fails, the loop wraps back to index 0.
    EXPECT_EQ(0, engine.CurrentHost());
    // C is connected to once, yet sees three USER commands, so the login is tried more than once
    // on one host.
    EXPECT_EQ(3u, CountOf(c.Commands(), "USER agent"));

    // A and B fail, C takes the batch and stays current for the next session.
    c.SetControl("{}");
    EXPECT_EQ(1 * kMillion, engine.SendFiles(1));
    // The host that worked, index 2, stays current.
    EXPECT_EQ(2, engine.CurrentHost());
    Enqueue(0, "b.txt", "b");
    logLines.clear();
    // The new session's first line names C, so the next job begins at the current host rather than
    // at A.
    TakeLogLines(logData);
    EXPECT_EQ(1 * kMillion, engine.SendFiles(1));
    EXPECT_EQ("start file send session to remote host " + Host(c) + ", files found: 1", LogMessages().front());

    // A host list shortened below the current index starts over at its first host.
    configuration._rData.rFtpTransfer.slHostNames = {"127.0.0.1"};
    // Ports are replaced with names so both lists stay one host long.
    configuration._rData.rFtpTransfer.slHostPorts = {c.PortText()};
    Enqueue(0, "c.txt", "c");
    logLines.clear();
    // Index 2 is past a one-host list, so the job starts at index 0, which is now C.
    EXPECT_EQ(1 * kMillion, engine.SendFiles(1));
    EXPECT_EQ("start file send session to remote host " + Host(c) + ", files found: 1", LogMessages().front());
    EXPECT_EQ(0, engine.CurrentHost());
    EXPECT_TRUE(NothingLostOfRule());
    EXPECT_TRUE(FilesIn(DataDir()).empty());
}

// ---- nothing is lost, whatever breaks ----

TEST_F(SendEngineFtpTest, ConnectionDroppedDuringAnUploadLosesNothing) {
    TFtpPeer& server = AddServer("server");
    // The first STOR matching ama_b* is cut off; later ones go through.
    server.SetControl(R"({"drop_stor": {"match": "ama_b*", "times": 1}})");
    Enqueue(0, "a.txt", BinaryContent(100 * 1024, 3));
    Enqueue(0, "b.txt", BinaryContent(300 * 1024, 5));
    Enqueue(0, "c.txt", BinaryContent(10 * 1024, 11));

    // a goes; b breaks off and c finds the connection gone: both stay, and the batch
    // leaves the queue for the collector to offer them again.
    EXPECT_EQ(1 * kMillion + 2, engine.SendFiles(3));
    EXPECT_TRUE(NothingLostOfRule());
    EXPECT_EQ(0, queue->FileCount());
    EXPECT_EQ(2u, FilesIn(DataDir()).size());
    EXPECT_TRUE(FilesIn(TempDir()).empty());
    // The engine does not reconnect within the job after the drop.
    EXPECT_EQ(1, server.Connections());

    // Re-queues b and c by hand from their recorded contents, with fresh stamps, as the collector
    // would.
    for (const char* name : {"b.txt", "c.txt"}) {
        const std::string content = inputs[0][name];
        ASSERT_TRUE(queue->PutFile(kAmadeus, 0, static_cast<std::int32_t>(content.size()), name, StampCrc32(content),
                                   StampMd5(content), StampSha1(content)));
    }
    // Both go once the connection is fresh.
    EXPECT_EQ(2 * kMillion, engine.SendFiles(2));
    EXPECT_TRUE(FilesIn(DataDir()).empty());
    EXPECT_TRUE(NothingLostOfRule());
}

// A stop in the middle of a batch: what was sent is done and leaves the queue, the file
// broken off and those after it stay queued, and the next session counts nothing twice.
TEST_F(SendEngineFtpTest, StopInTheMiddleOfABatchKeepsQueuedOnlyWhatWasNotSent) {
    TFtpPeer& server = AddServer("server");
    // Uploads of ama_b* stall for 30 seconds, long enough for the stop to arrive mid-upload.
    server.SetControl(R"({"stall_stor": "ama_b*", "stall_seconds": 30})");
    Enqueue(0, "a.txt", BinaryContent(10 * 1024, 3));
    // A 4 MiB file keeps b's upload running while the stop comes.
    Enqueue(0, "b.txt", BinaryContent(4 * 1024 * 1024, 5));
    Enqueue(0, "c.txt", BinaryContent(10 * 1024, 11));

    auto job = std::async(std::launch::async, [&] { return engine.SendFiles(3); });
    // Two uploads have begun, a's and b's, so b is being sent when the stop is requested.
    ASSERT_TRUE(waitFor([&] { return UploadsBegun(server) == 2; }));
    engine.RequestStop();
    // a sent, b and c left: 1000002.
    EXPECT_EQ(1 * kMillion + 2, job.get());
    EXPECT_EQ((std::set<std::string>{"b.txt", "c.txt"}), NamesIn(DataDir()));
    // Unlike the dropped connection, the stop keeps both entries queued.
    EXPECT_EQ(2, queue->FileCount());
    EXPECT_TRUE(NothingLostOfRule());

    // The stop request is cleared before the next session.
    engine.ClearStop();
    server.SetControl("{}");
    logLines.clear();
    // The two remaining entries both go: 2000000.
    EXPECT_EQ(2 * kMillion, engine.SendFiles(queue->FileCount()));
    // a's entry was not left behind to be found missing later.
    EXPECT_FALSE(Logged("no longer in its data directory-queue entry dropped"));
    EXPECT_TRUE(FilesIn(DataDir()).empty());
    EXPECT_TRUE(NothingLostOfRule());
}

// Toma and TomaIrisPlus share the code "toma": x.txt from both folders must not become
// one remote name twice, or the second upload would replace the first.
TEST_F(SendEngineFtpTest, TwoFilesOfOneTransferNameBothReachTheServer) {
    TFtpPeer& server = AddServer("server");
    AddRule("Toma", "toma");
    AddRule("TomaIrisPlus", "tomairis");
    Enqueue(1, "x.txt", "from toma");
    Enqueue(2, "x.txt", "from toma iris plus");

    EXPECT_EQ(2 * kMillion, engine.SendFiles(2));
    // Two files plus the SFV file: the two x.txt files got different remote names.
    EXPECT_EQ(3u, server.StoredNames(engine.RemoteDir()).size());
    EXPECT_TRUE(SfvDescribesTheStoredFiles(server, engine.RemoteDir()));
    EXPECT_TRUE(NothingLostOfAnyRule());
}

// The bytes sent are the temporary copy, made later than the stamps of the queue entry:
// a file rewritten in between waits for a later batch, and the SFV file lists what is
// stored.
TEST_F(SendEngineFtpTest, SfvLinesDescribeTheBytesStoredAndAFileChangedSinceItWasQueuedWaits) {
    TFtpPeer& server = AddServer("server");
    Enqueue(0, "a.txt", "alpha");
    Enqueue(0, "b.txt", "as queued");
    sandbox.WriteFile("data/b.txt", "rewritten after it was queued");
    // The expected content is updated so NothingLostOfRule checks the rewritten version.
    inputs[0]["b.txt"] = "rewritten after it was queued";

    // a sent, b waits because its bytes no longer match the queue stamps: 1000001.
    EXPECT_EQ(kMillion + 1, engine.SendFiles(2));
    EXPECT_TRUE(SfvDescribesTheStoredFiles(server, engine.RemoteDir()));
    EXPECT_EQ((std::map<std::string, std::string>{{"b.txt", "rewritten after it was queued"}}), FilesIn(DataDir()));
    EXPECT_TRUE(NothingLostOfRule());

    // Queued again with stamps of the new content, it goes through.
    Enqueue(0, "b.txt", "rewritten after it was queued");
    EXPECT_EQ(kMillion, engine.SendFiles(1));
    // The check runs against the second session's directory.
    EXPECT_TRUE(SfvDescribesTheStoredFiles(server, engine.RemoteDir()));
    EXPECT_TRUE(FilesIn(DataDir()).empty());
    EXPECT_TRUE(NothingLostOfRule());
}

// Someone else rewrites or removes the input while it is uploaded. Rewritten, it stays,
// and its new content goes later; removed, what it held is on the server and in the
// backup folder, so it counts as sent and its backup copy stays.
TEST_F(SendEngineFtpTest, AnInputRewrittenOrRemovedDuringItsUploadIsNotLost) {
    TFtpPeer& server = AddServer("server");
    for (const bool rewrite : {true, false}) {
        SCOPED_TRACE(rewrite ? "rewritten" : "removed");
        // Slows the upload so the test can act while it runs.
        server.SetControl(R"({"delay_stor": 1})");
        const std::string input = Enqueue(0, "a.txt", "first version");
        // The server's command log spans both passes, so only uploads begun after this point
        // count.
        const std::size_t before = UploadsBegun(server);
        auto job = std::async(std::launch::async, [&] { return engine.SendFiles(1); });
        ASSERT_TRUE(waitFor([&] { return UploadsBegun(server) > before; }));
        if (rewrite) {
            sandbox.WriteFile("data/a.txt", "second version, longer");
            inputs[0]["a.txt"] = "second version, longer";
        } else {
            fs::remove(input);
        }
        // Rewritten, it counts as not sent (1); removed, it counts as sent (1000000).
        EXPECT_EQ(rewrite ? 1 : kMillion, job.get());
        EXPECT_TRUE(NothingLostOfRule());
        if (!rewrite) continue;

        EXPECT_TRUE(Logged("[debug] file " + input + " changed since it was copied"));
        EXPECT_EQ((std::map<std::string, std::string>{{"a.txt", "second version, longer"}}), FilesIn(DataDir()));
        // No backup is kept of the rewritten file.
        EXPECT_TRUE(FilesIn(BakDir()).empty());
        server.SetControl("{}");
        Enqueue(0, "a.txt", "second version, longer");
        EXPECT_EQ(kMillion, engine.SendFiles(1));
        EXPECT_TRUE(FilesIn(DataDir()).empty());
        EXPECT_TRUE(NothingLostOfRule());
    }
}

// The server answers 226 but keeps only part of the file: its size after the upload
// gives it away, and the file stays until an upload is complete.
TEST_F(SendEngineFtpTest, AnUploadTheServerKeptOnlyPartOfIsNotBelieved) {
    TFtpPeer& server = AddServer("server");
    // Every upload of ama_b* is cut short while the reply still reports success.
    server.SetControl(R"({"truncate_stor": "ama_b*"})");
    Enqueue(0, "a.txt", BinaryContent(100 * 1024, 3));
    Enqueue(0, "b.txt", BinaryContent(300 * 1024, 5));
    Enqueue(0, "c.txt", BinaryContent(10 * 1024, 11));

    // a and c sent, b left: 2000001.
    EXPECT_EQ(2 * kMillion + 1, engine.SendFiles(3));
    EXPECT_EQ(std::set<std::string>{"b.txt"}, NamesIn(DataDir()));
    EXPECT_TRUE(NothingLostOfRule());

    // Cut once: the next attempt completes the file where the server's copy ends.
    server.SetControl(R"({"truncate_stor": {"match": "ama_b*", "times": 1}})");
    // Queued again with its original content.
    Enqueue(0, "b.txt", inputs[0]["b.txt"]);
    EXPECT_EQ(kMillion, engine.SendFiles(1));
    EXPECT_TRUE(FilesIn(DataDir()).empty());
    EXPECT_TRUE(NothingLostOfRule());
}

TEST_F(SendEngineFtpTest, RollbackStopsWhereTheServerRefusesToRemoveTheSessionDirectory) {
    TFtpPeer& server = AddServer("server");
    // Fixes the id at 42, refuses the SFV upload and refuses every RMD.
    server.SetControl(R"({"uniquetime": "42", "refuse_stor": "Files_*", "refuse_rmd": true})");
    Enqueue(0, "a.txt", "a");

    // Nothing sent, one left.
    EXPECT_EQ(1, engine.SendFiles(1));

    const std::vector<std::string> commands = server.Commands();
    // The session directory removal is tried three times.
    EXPECT_EQ(3u, CountOf(commands, "RMD 42"));
    EXPECT_EQ("RMD 42", commands.back()) << "the unwinding went on after the refused RMD";
    // The session directory is left once before removal is tried.
    EXPECT_EQ(1u, CountOf(commands, "CWD /"));
    const auto messages = LogMessages();
    EXPECT_EQ(1u, CountOf(messages, "error-sending CRC data to remote-rollback"));
    EXPECT_EQ(1u, CountOf(messages, "[debug] rollback-remove CRC file"));
    EXPECT_EQ(1u, CountOf(messages, "[debug] remove remote dir 3 time(s) unsuccessful"));
    // The failed RMD ends the rollback before the disconnect step.
    EXPECT_EQ(0u, CountOf(messages, "rollback-disconnect from remote host"));
    EXPECT_TRUE(FilesIn(TempDir()).empty());
    // The entry stays queued and the input stays in place.
    EXPECT_EQ(1, queue->FileCount());
    EXPECT_EQ((std::map<std::string, std::string>{{"a.txt", "a"}}), FilesIn(DataDir()));
    EXPECT_EQ((std::vector<unsigned>{WM_SENDINGSTARTED, WM_SENDINGFAILED}), Messages());
}

TEST_F(SendEngineFtpTest, SessionIdThatNamesAnotherPlaceIsRefused) {
    TFtpPeer& server = AddServer("server");
    // The session id reply names a path outside the session root.
    server.SetControl(R"({"uniquetime": "../../escape"})");
    Enqueue(0, "a.txt", "a");

    EXPECT_EQ(1, engine.SendFiles(1));

    // No directory is made from the bad id.
    EXPECT_EQ(0u, CountOf(server.Commands(), "MKD ../../escape"));
    // No SFV file is written outside the temporary directory.
    EXPECT_FALSE(fs::exists(TempDir() + "../../Files_escape.sfv"));
    EXPECT_EQ(1, queue->FileCount());
}

TEST(SendEngineFtpUnit, SessionIdAndSfvName) {
    // Removes "200-" and surrounding blanks: "200- 42 " gives "42", and inner dashes as in "a-b"
    // stay.
    EXPECT_EQ("20180830141500123", TSendEngineFTP::SessionIdOfReply("200-20180830141500123"));
    EXPECT_EQ("42", TSendEngineFTP::SessionIdOfReply("200- 42 "));
    EXPECT_EQ("a-b", TSendEngineFTP::SessionIdOfReply("200-a-b"));
    // Without the "200-" prefix, the trimmed reply is returned whole.
    EXPECT_EQ("200 OK", TSendEngineFTP::SessionIdOfReply(" 200 OK "));
    EXPECT_EQ("Files_42.sfv", TSendEngineFTP::SfvFileName("42"));
}
