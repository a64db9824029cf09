// The packaged user unit under a real `systemd --user` manager: the agent becomes ready,
// `systemctl --user status` shows its one-line status, and an agent stopped with SIGSTOP
// (hung, as far as anyone can tell) stops its watchdog pings, is killed and started
// again by systemd, and loses nothing.
//
// This machine runs no systemd as process 1, and a user manager refuses to start without
// one and without a control group of its own. The fixture gives it both, for its own
// processes only: a private mount namespace where /run/systemd/system exists, and a
// control group delegated to a scratch user ("zelkosd", made here when missing) that
// runs the manager, the agent and systemctl.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "config/OConfigurationData.h"
#include "config/OConfigurationDocument.h"
#include "foundation/VeltEnvironment.h"
#include "tests/app/AgentProcess.h"
#include "tests/support/FilekeyPeer.h"
#include "tests/support/NothingLost.h"
#include "tests/support/WaitFor.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUser = "zelkosd";

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Shell(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[1024];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int result = pipe != nullptr ? pclose(pipe) : -1;
    if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

bool ProcessRuns(pid_t pid) { return kill(pid, 0) == 0; }

std::string Quoted(const std::string& text) { return "'" + std::regex_replace(text, std::regex("'"), "'\\''") + "'"; }

// The cgroup2 hierarchy's folder of this process.
std::string OwnControlGroup() {
    std::ifstream mounts("/proc/self/mounts");
    std::string device, mountPoint, type, rest, root;
    while (mounts >> device >> mountPoint >> type && std::getline(mounts, rest)) {
        if (type == "cgroup2") root = mountPoint;
    }
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        if (line.rfind("0::", 0) == 0 && !root.empty()) return root + line.substr(3);
    }
    return "";
}

class SystemdServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the fixture makes a user and a control group: it needs root";
        if (!fs::exists("/lib/systemd/systemd")) GTEST_SKIP() << "no systemd on this machine";
        if (getpwnam(kUser) == nullptr) {
            ASSERT_EQ(std::system((std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + kUser)
                                      .c_str()),
                      0);
        }
        const passwd* user = getpwnam(kUser);
        ASSERT_NE(user, nullptr);
        _uid = user->pw_uid;
        _gid = user->pw_gid;

        char folder[] = "/tmp/zelkosd.XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        _sHome = folder;
        _sRuntime = _sHome + "/runtime";
        for (const char* relative : {"runtime", "data/ama", "data/sabre", "bak/ama", "bak/sabre",
                                            ".config/systemd/user/zelkotransfer.service.d"}) {
            fs::create_directories(_sHome + "/" + std::string(relative));
        }
        ASSERT_EQ(std::system(("chown -R " + std::string(kUser) + ": " + Quoted(_sHome)).c_str()), 0);
        chmod(_sRuntime.c_str(), 0700);

        // A control group for the manager, delegated to the scratch user.
        const std::string own = OwnControlGroup();
        ASSERT_FALSE(own.empty()) << "no cgroup2 hierarchy";
        _sControlGroup = own + (own.back() == '/' ? "" : "/") + "zelkosd-" + std::to_string(getpid());
        ASSERT_TRUE(fs::create_directory(_sControlGroup)) << _sControlGroup;
        ASSERT_EQ(std::system(("chown -R " + std::string(kUser) + ": " + Quoted(_sControlGroup)).c_str()), 0);
    }

    void TearDown() override {
        if (_iManager > 0) {
            AsUser("systemctl --user stop zelkotransfer");
            kill(_iManager, SIGTERM);
            waitFor([&] { return kill(_iManager, 0) != 0; });
        }
        if (!_sControlGroup.empty()) {
            // Deepest first: a control group goes only when it is empty.
            std::vector<fs::path> groups;
            for (const auto& entry : fs::recursive_directory_iterator(_sControlGroup)) {
                if (entry.is_directory()) groups.push_back(entry.path());
            }
            std::sort(groups.rbegin(), groups.rend());
            for (const fs::path& group : groups) rmdir(group.c_str());
            rmdir(_sControlGroup.c_str());
        }
        if (!_sHome.empty()) fs::remove_all(_sHome);
        fs::remove(ManagerLog());
    }

    // A command as the scratch user, in the manager's mount namespace once it runs.
    std::string AsUser(const std::string& command, int* status = nullptr) const {
        const std::string enter = _iManager > 0 ? "nsenter -m -t " + std::to_string(_iManager) + " " : "";
        return Shell(enter + "runuser -u " + kUser + " -- env -i HOME=" + Quoted(_sHome) +
                         " XDG_RUNTIME_DIR=" + Quoted(_sRuntime) + " PATH=/usr/bin:/bin sh -c " + Quoted(command),
                     status);
    }

    void StartManager() {
        const std::string script =
            "echo $$ > " + Quoted(_sControlGroup + "/cgroup.procs") +
            " && mount -t tmpfs -o mode=755 tmpfs /run/systemd && mkdir -p /run/systemd/system /run/systemd/unit-root"
            " && exec runuser -u " +
            kUser + " -- env -i HOME=" + Quoted(_sHome) + " USER=" + kUser + " LOGNAME=" + kUser +
            " XDG_RUNTIME_DIR=" + Quoted(_sRuntime) +
            " PATH=/usr/bin:/bin /lib/systemd/systemd --user --log-target=console --log-level=info";
        const std::string command = "unshare -m --propagation private sh -c " + Quoted(script) + " > " +
                                    Quoted(ManagerLog()) + " 2>&1 &";
        ASSERT_EQ(std::system(command.c_str()), 0);
        ASSERT_TRUE(waitFor([&] {
            const std::string pid = Shell("pgrep -n -u " + std::string(kUser) + " -x systemd");
            _iManager = pid.empty() ? 0 : std::stoi(pid);
            return _iManager > 0 && fs::exists(_sRuntime + "/systemd/private");
        }))
            << TSandbox::ReadFile(ManagerLog());
    }

    std::map<std::string, std::string> Show() const {
        std::map<std::string, std::string> values;
        std::istringstream lines(AsUser("systemctl --user show -p MainPID,NRestarts,ActiveState,StatusText "
                                        "zelkotransfer"));
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return values;
    }
    std::string ManagerLog() const { return "/tmp/zelkosd-manager-" + std::to_string(getpid()) + ".log"; }
    std::string Path(const std::string& relative) const { return _sHome + "/" + relative; }

    uid_t _uid = 0;
    gid_t _gid = 0;
    std::string _sHome;
    std::string _sRuntime;
    std::string _sControlGroup;
    pid_t _iManager = 0;
};

TEST_F(SystemdServiceTest, TheUnitIsReadyShowsItsStatusAndAStoppedAgentIsRestartedLosingNothing) {
    TSandbox sandbox;
    TFilekeyPeer server(sandbox.Path("server"), {.lPlain = true});

    // The configuration, imported by the scratch user as the README says.
    const TEnvironment environment({}, sandbox.platform);
    TConfigurationData data(environment);
    TConfigurationDataRecord& d = data._rData;
    d.rHttpTransfer.rBase = {server.Url(), "", "agent", "secret", ""};
    d.rWatchingRules.slCRSTypes = {"Amadeus"};
    d.rWatchingRules.slDataDirs = {Path("data/ama")};
    d.rWatchingRules.slBakDirs = {Path("bak/ama")};
    d.rWatchingRules.slDataFileMask = {R"(.*\.txt$)"};
    d.rWatchingRules.iCollectorInterval = 1;
    d.rProgram.rNewVersion.sSiteCheck = server.Url();
    const std::string document = Path("agency.xml");
    std::ofstream(document) << ComposeConfigurationDocument(data);
    ASSERT_EQ(chown(document.c_str(), _uid, _gid), 0) << document;
    int status = -1;
    const std::string imported =
        AsUser("printf 'opalgrey\\n' | " + std::string(ZELKO_BINARY) + " /importconfig=" + Quoted(document), &status);
    ASSERT_EQ(status, 0) << imported;

    // The unit as packaged, with this build's program and a short watchdog for the test.
    std::string unit = TSandbox::ReadFile(std::string(ZELKO_SOURCE_DIR) + "/packaging/systemd/zelkotransfer.service.in");
    unit = std::regex_replace(unit, std::regex("@ZELKO_INSTALLED_PROGRAM@"), ZELKO_BINARY);
    unit = std::regex_replace(unit, std::regex("@ZELKO_IDENT_DROP_IN@"), "/dev/null");
    std::ofstream(Path(".config/systemd/user/zelkotransfer.service")) << unit;
    std::ofstream(Path(".config/systemd/user/zelkotransfer.service.d/test.conf"))
        << "[Service]\nWatchdogSec=3\nRestartSec=1\n";
    ASSERT_EQ(std::system(("chown -R " + std::string(kUser) + ": " + Quoted(Path(".config"))).c_str()), 0);

    StartManager();
    // Sandbox settings that a container may not let a user namespace apply (its /proc and
    // /sys have mounts the container locked): those the manager cannot apply here are
    // left out, and said so; the rest of the unit is as packaged.
    std::string leftOut;
    for (const char* setting : {"ProtectKernelTunables=yes", "ProtectKernelLogs=yes"}) {
        AsUser(std::string("systemd-run --user --wait -q -p PrivateUsers=yes -p ") + setting + " /bin/true", &status);
        if (status != 0) leftOut += std::string(setting, std::string(setting).find('=')) + "=no\n";
    }
    if (!leftOut.empty()) {
        std::cerr << "SystemdServiceTest: this machine cannot apply, and the test leaves out:\n" << leftOut;
        std::ofstream(Path(".config/systemd/user/zelkotransfer.service.d/container.conf")) << "[Service]\n" << leftOut;
        AsUser("systemctl --user daemon-reload");
    }
    const std::string started = AsUser("systemctl --user start zelkotransfer", &status);
    ASSERT_EQ(status, 0) << started << AsUser("systemctl --user status zelkotransfer") << TSandbox::ReadFile(ManagerLog());

    // Type=notify: started means ready, and the status line is there.
    const std::string shown = AsUser("systemctl --user status zelkotransfer");
    EXPECT_TRUE(Holds(shown, "Active: active (running)")) << shown;
    EXPECT_TRUE(std::regex_search(shown, std::regex(R"(Status: "(watching|idle), \d+ queued, 0 processed, 0 errors)")))
        << shown;
    ASSERT_TRUE(waitFor([&] { return Holds(Show()["StatusText"], "watching"); })) << Show()["StatusText"];
    const std::string firstPid = Show()["MainPID"];

    // Files go while it runs.
    std::map<std::string, std::string> inputs = {{"PNR0001.txt", "first booking\r\n"}};
    std::ofstream(Path("data/ama/PNR0001.txt")) << inputs["PNR0001.txt"];
    ASSERT_TRUE(waitFor([&] { return server.Files().size() == 1; }, kLongWait));
    ASSERT_TRUE(waitFor([&] { return Holds(Show()["StatusText"], "1 processed"); }, kLongWait));

    // Hung: no pings, so systemd kills it and starts it again; what came meanwhile is sent.
    kill(std::stoi(firstPid), SIGSTOP);
    for (const char* name : {"PNR0002.txt", "PNR0003.txt"}) {
        inputs[name] = std::string("booking ") + name + "\r\n";
        std::ofstream(Path(std::string("data/ama/") + name)) << inputs[name];
    }
    ASSERT_TRUE(waitFor(
        [&] {
            const auto values = Show();
            return values.at("NRestarts") == "1" && values.at("MainPID") != firstPid && values.at("MainPID") != "0";
        },
        kLongWait))
        << AsUser("systemctl --user status zelkotransfer") << TSandbox::ReadFile(ManagerLog());
    // Only the watchdog restarts a process that neither ended nor was asked to stop.
    EXPECT_FALSE(ProcessRuns(std::stoi(firstPid)));
    ASSERT_TRUE(waitFor([&] { return server.Files().size() == 3; }, kLongWait));
    EXPECT_TRUE(waitFor([&] { return Holds(Show()["StatusText"], "watching, 0 queued, 2 processed"); }, kLongWait))
        << Show()["StatusText"];
    EXPECT_TRUE(NothingLost(inputs, Path("data/ama"), Path("bak/ama"), {server.StoreDir()}, "ama"));
}

}  // namespace
