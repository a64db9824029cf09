// The port-113 helper as another account meets it: a copy in the sandbox, given the
// capability with setcap, run as "nobody". This program runs in a network of its own
// (tests/support/private-network), so port 113 there belongs to these tests alone.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/platform/IdentPortHelper.h"
#include "foundation/platform/ListenerHandover.h"
#include "foundation/platform/Socket.h"
#include "tests/support/FtpPeer.h"
#include "tests/support/Sandbox.h"

namespace {

// The helper's answer as its caller gets it.
struct THelperRun {
    int iExit = -1;
    int iStatus = -1;  // the status it sent, or the receiving side's error (EPROTO: none sent)
    std::unique_ptr<platform::TSocket> ocListener = std::make_unique<platform::TSocket>();
};

// Runs the program as "nobody" with the arguments; its standard input is `input`.
int RunAsNobody(const std::vector<std::string>& command, int input) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) return -1;
    std::vector<std::string> words{"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                   "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"};
    words.insert(words.end(), command.begin(), command.end());
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    pid_t pid = 0;
    char* noVariables[] = {nullptr};
    const int error = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), noVariables);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

int ExitStatusOf(int pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class IdentBindTest : public ::testing::Test {
protected:
    IdentBindTest() {
        // The account running the copies must reach them.
        std::filesystem::permissions(sandbox.Root(), std::filesystem::perms(0755));
    }

    // A copy of the helper in the sandbox, with or without its capability.
    std::string Copy(bool withCapability) const {
        const std::string copy = sandbox.Path(withCapability ? "bin/identbind-cap" : "bin/identbind-plain");
        std::filesystem::copy_file(ZELKO_IDENTBIND, copy, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(copy, std::filesystem::perms(0755));
        if (withCapability) {
            const std::string setcap = "/usr/sbin/setcap cap_net_bind_service=+ep '" + copy + "'";
            EXPECT_EQ(0, std::system(setcap.c_str())) << setcap;
        }
        return copy;
    }

    // Runs the helper as "nobody" with a Unix stream socket as its standard input and
    // takes its answer.
    static THelperRun Run(const std::string& helper, const std::vector<std::string>& arguments) {
        int pair[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
        std::vector<std::string> command{helper};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const int pid = RunAsNobody(command, pair[1]);
        close(pair[1]);
        THelperRun run;
        int listener = -1;
        run.iStatus = platform::ReceiveListener(pair[0], 10000, listener);
        if (listener >= 0) run.ocListener->Adopt(listener);
        close(pair[0]);
        run.iExit = ExitStatusOf(pid);
        return run;
    }

    TSandbox sandbox;
};

// Someone listens there: a connection is accepted.
bool Accepts(const std::string& host, int port) {
    std::string error;
    const auto addresses = platform::ResolveTcp(host, std::to_string(port), error);
    platform::TSocket socket;
    if (addresses.empty() || socket.Open(addresses[0].Family()) != 0) return false;
    const int started = socket.StartConnect(addresses[0]);
    if (started != 0 && started != EINPROGRESS) return false;
    int waitError = 0;
    return started == 0 || (socket.WaitFor(platform::TSocketWait::Writable, 5000, {}, waitError) ==
                                platform::TWaitResult::Ready &&
                            socket.ConnectResult() == 0);
}

}  // namespace

TEST_F(IdentBindTest, WithItsCapabilityItListensOnPort113ForAnyAccountAndHandsTheSocketOver) {
    const std::string helper = Copy(true);
    for (const char* address : {"127.0.0.1", "::1"}) {
        THelperRun run = Run(helper, {address});
        EXPECT_EQ(0, run.iStatus) << address;
        EXPECT_EQ(0, run.iExit) << address;
        ASSERT_TRUE(run.ocListener->IsOpen()) << address;
        EXPECT_EQ(address, run.ocListener->LocalAddress().HostText());
        EXPECT_EQ(113, run.ocListener->LocalAddress().Port());
        // The helper has ended; the socket listens on in our hands.
        EXPECT_TRUE(Accepts(address, 113)) << address;
        run.ocListener->Close();
        EXPECT_FALSE(Accepts(address, 113)) << address;
    }
}

TEST_F(IdentBindTest, NothingButPort113OfOneLocalAddressCanBeHadFromIt) {
    const std::string withCapability = Copy(true);
    const std::string plain = Copy(false);
    struct TCase {
        std::vector<std::string> arguments;
        int iStatus;
        int iExit;
        bool lCapability = true;
    };
    const std::vector<TCase> cases = {
        // Wrong use: nothing is bound, nothing answered.
        {{}, EPROTO, 64},
        {{"127.0.0.1", "::1"}, EPROTO, 64},
        // Every address of the machine at once, or of many machines.
        {{"0.0.0.0"}, EINVAL, 1},
        {{"::"}, EINVAL, 1},
        {{"224.0.0.1"}, EINVAL, 1},
        {{"255.255.255.255"}, EINVAL, 1},
        {{"ff02::1"}, EINVAL, 1},
        {{"::ffff:127.0.0.1"}, EINVAL, 1},
        // An interface is named by a link-local address alone, by its number alone.
        {{"fe80::1"}, EINVAL, 1},
        {{"::1%1"}, EINVAL, 1},
        {{"127.0.0.1%1"}, EINVAL, 1},
        {{"fe80::1%0"}, EINVAL, 1},
        {{"fe80::1%lo"}, EINVAL, 1},
        {{"fe80::1%1x"}, EINVAL, 1},
        {{"fe80::1%99999999999"}, EINVAL, 1},
        // Numbers only: no name is looked up, no port or blank slips through.
        {{"localhost"}, EINVAL, 1},
        {{"127.0.0.1:22"}, EINVAL, 1},
        {{" 127.0.0.1"}, EINVAL, 1},
        {{"127.1"}, EINVAL, 1},
        {{""}, EINVAL, 1},
        {{std::string(300, '1')}, EINVAL, 1},
        // Not an address of this machine: the system refuses it.
        {{"192.0.2.1"}, EADDRNOTAVAIL, 1},
        // Without the capability the port stays out of reach.
        {{"127.0.0.1"}, EACCES, 1, false},
    };
    for (const TCase& c : cases) {
        const std::string shown = c.arguments.empty() ? "(none)" : "'" + c.arguments[0] + "'";
        THelperRun run = Run(c.lCapability ? withCapability : plain, c.arguments);
        EXPECT_EQ(c.iStatus, run.iStatus) << shown;
        EXPECT_EQ(c.iExit, run.iExit) << shown;
        EXPECT_FALSE(run.ocListener->IsOpen()) << shown;
    }
    EXPECT_FALSE(Accepts("127.0.0.1", 113));
}

// An FTP server reached over a link-local address asks port 113 of that address on that
// interface: the helper binds it there, and the agent names the interface when it asks.
TEST_F(IdentBindTest, ALinkLocalAddressIsBoundOnItsOwnInterface) {
    if (std::system("ip -6 addr replace fe80::1/64 dev lo nodad") != 0) {
        GTEST_SKIP() << "no link-local address can be given to the loopback interface here";
    }
    const std::string index = std::to_string(if_nametoindex("lo"));
    const std::string helper = Copy(true);
    THelperRun run = Run(helper, {"fe80::1%" + index});
    EXPECT_EQ(0, run.iStatus);
    EXPECT_EQ(0, run.iExit);
    ASSERT_TRUE(run.ocListener->IsOpen());
    EXPECT_EQ("fe80::1", run.ocListener->LocalAddress().HostText());
    EXPECT_EQ(if_nametoindex("lo"), run.ocListener->LocalAddress().ScopeId());
    EXPECT_TRUE(Accepts("fe80::1%lo", 113));
    run.ocListener->Close();

    std::string error;
    const auto addresses = platform::ResolveTcp("fe80::1%lo", "0", error);
    ASSERT_EQ(1u, addresses.size()) << error;
    platform::TSocket listener;
    ASSERT_EQ(0, platform::ListenThroughHelper(helper, addresses[0], listener));
    EXPECT_EQ(113, listener.LocalAddress().Port());
    EXPECT_EQ(if_nametoindex("lo"), listener.LocalAddress().ScopeId());
    EXPECT_TRUE(Accepts("fe80::1%lo", 113));
}

TEST_F(IdentBindTest, ItBindsNothingUnlessItCanAnswerOnAUnixStreamSocket) {
    const std::string helper = Copy(true);
    const int nullDevice = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int datagram = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int network = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    for (const int input : {nullDevice, datagram, network}) {
        EXPECT_EQ(64, ExitStatusOf(RunAsNobody({helper, "127.0.0.1"}, input))) << input;
    }
    for (const int fd : {nullDevice, datagram, network}) close(fd);
    EXPECT_FALSE(Accepts("127.0.0.1", 113));
}

TEST_F(IdentBindTest, APortAnotherProgramListensOnIsNotTakenFromIt) {
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(holder, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(113);
    ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(holder, 1));
    THelperRun run = Run(Copy(true), {"127.0.0.1"});
    EXPECT_EQ(EADDRINUSE, run.iStatus);
    EXPECT_FALSE(run.ocListener->IsOpen());
    close(holder);
}

// The agent's own FTP login, run as "nobody", against a server that insists on the ident
// answer: through the helper it gets it on port 113; with a helper lacking the capability
// it logs in without, and this server refuses it.
TEST_F(IdentBindTest, AnUnprivilegedLoginGetsItsIdentAnswerOnPort113ThroughTheHelper) {
    TFtpPeerOptions options;
    options.iIdentPort = 113;
    options.sIdentUser = "agent";
    options.lIdentOtherPair = true;
    TFtpPeer server(sandbox.Path("ftp"), options);
    const auto login = [&](const std::string& helper) {
        const std::string command =
            std::string(ZELKO_TEST_HELPER_DIR) + "/ftp_login_unprivileged " + server.PortText() + " '" + helper + "'";
        FILE* pipe = popen(command.c_str(), "r");
        std::string output;
        char chunk[512];
        for (std::size_t got; pipe != nullptr && (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
            output.append(chunk, got);
        }
        EXPECT_EQ(0, pipe == nullptr ? -1 : pclose(pipe)) << output;
        return output;
    };

    const std::string helped = login(Copy(true));
    EXPECT_NE(std::string::npos, helped.find("result 0\n")) << helped;
    EXPECT_EQ(std::string::npos, helped.find("warning-ident server not started")) << helped;
    const auto queries = server.IdentQueries();
    ASSERT_EQ(2u, queries.size());
    EXPECT_NE(std::string::npos, queries[0].find(": USERID : UNIX,ISO-8859-1 : agent' -> ok")) << queries[0];
    EXPECT_NE(std::string::npos, queries[1].find(" : ERROR : NO-USER' -> refused")) << queries[1];

    const std::string unhelped = login(Copy(false));
    EXPECT_NE(std::string::npos, unhelped.find("warning-ident server not started ( no permission for port 113 )\n"))
        << unhelped;
    EXPECT_NE(std::string::npos, unhelped.find("result 3\n")) << unhelped;
}
