// The real program, headless, with its XDG homes in a sandbox: how it starts and ends
// (second copy, missing configuration, installers at start, SIGTERM, also in the middle
// of a slow upload, SIGHUP, SIGKILL while it copies) and its main job end to end against
// the local filekey server; the system's proxy as its environment sets it.
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <regex>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/OConfigurationData.h"
#include "config/OConfigurationDocument.h"
#include "foundation/VeltEnvironment.h"
#include "tests/app/AgentProcess.h"
#include "tests/support/FilekeyPeer.h"
#include "tests/support/NothingLost.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/Ports.h"
#include "tests/support/FileModes.h"
#include "tests/support/Sandbox.h"
#include "tests/support/UpdateSitePeer.h"
#include "tests/support/WaitFor.h"

namespace fs = std::filesystem;

namespace {

class HeadlessAgentTest : public TAgentFixture {};

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(HeadlessAgentTest, WithoutConfigurationItEndsWithStatusTwo) {
    TAgentProcess agent(sandbox, {"/headless"});
    ASSERT_EQ(agent.Wait(), 2);
    const std::string errors = agent.Errors();
    EXPECT_TRUE(Holds(errors, "No or bad configuration file found ( " + home.ConfigurationFile() +
                                  " )\n\n"
                                  "Setup configuration will start now\n(answered: help)"))
        << errors;
    const std::string log = home.Log();
    EXPECT_TRUE(Holds(log, "headless message box ( warning ): No or bad configuration file found"));
    EXPECT_FALSE(Holds(log, "checking for new version"));
    EXPECT_FALSE(fs::exists(home.LockFile()));
}

TEST_F(HeadlessAgentTest, UnknownSwitchesAreNamedOnStandardErrorAndTheProgramStillStarts) {
    const auto unknownLine = [](const std::string& word) {
        return "zelkotransfer: unknown switch \"" + word + "\" ignored; zelkotransfer --help lists the switches\n";
    };
    TAgentProcess version(sandbox, {"--bogus", "-h", "/?", "--version"}, "version");
    ASSERT_EQ(version.Wait(), 0);
    EXPECT_EQ(version.Errors(), unknownLine("--bogus") + unknownLine("-h") + unknownLine("/?"));
    EXPECT_TRUE(Holds(version.Output(), "ZELKO KMR Transfer ")) << version.Output();

    // The known words in the forms their readers take keep their meaning: headless, no
    // display question, and the missing configuration ends it as usual.
    TAgentProcess started(sandbox, {" /HEADLESS ", "/NoSplash", "--bogus", "start_watch"}, "started");
    ASSERT_EQ(started.Wait(), 2);
    const std::string errors = started.Errors();
    EXPECT_EQ(errors.rfind(unknownLine("--bogus"), 0), 0u) << errors;
    EXPECT_EQ(errors.find("unknown switch", unknownLine("--bogus").size()), std::string::npos) << errors;
    EXPECT_FALSE(Holds(errors, "no display can be opened")) << errors;
    EXPECT_TRUE(Holds(errors, "No or bad configuration file found")) << errors;
}

TEST_F(HeadlessAgentTest, SecondCopyIsRefusedAndTheFirstKeepsItsLock) {
    Import();
    // The server answers nowhere: watching does not start, the program stays idle.
    TAgentProcess first(sandbox, {"/headless", "start_watch"}, "first");
    ASSERT_TRUE(WaitForLog("] cannot start watching-error setting CRS encodings\r\n"));
    ASSERT_TRUE(waitFor([&] { return Holds(first.Errors(), "watching did not start"); }));
    const std::string lock = TSandbox::ReadFile(home.LockFile());
    ASSERT_TRUE(Holds(lock, "user:")) << lock;

    TAgentProcess second(sandbox, {"/headless"}, "second");
    EXPECT_EQ(second.Wait(), 1);
    const std::string refusal = second.Errors();
    EXPECT_TRUE(Holds(refusal, "Program is already running !")) << refusal;
    EXPECT_TRUE(Holds(refusal, lock)) << refusal;
    EXPECT_EQ(TSandbox::ReadFile(home.LockFile()), lock);

    // SIGTERM is the Exit button, and the question is answered Yes.
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_TRUE(home.LogHolds("] program stop (from idle)\r\n"));
    EXPECT_TRUE(Holds(first.Errors(), "Are you sure you want to exit ?"));
    EXPECT_FALSE(fs::exists(home.LockFile()));
}

namespace {

// Updates at start, by the program run as an ordinary user ("nobody"), to whom the test
// gives the sandbox: root never updates itself, nor a program whose folder its user may
// not write, so the program runs as a copy in the sandbox.
class TUnprivilegedAgentFixture : public TAgentFixture {
protected:
    static constexpr const char* kSetpriv = "/usr/bin/setpriv";
    static constexpr const char* kDescriptorPath = "/zelko/program_files/new_version/zelkotransfer.nvf";
    static constexpr const char* kArchivePath = "/zelko/program_files/new_version/i_zelkotransfer.zip";

    TUnprivilegedAgentFixture() {
        const passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr) throw std::runtime_error("no user nobody");
        _iUid = nobody->pw_uid;
        _iGid = nobody->pw_gid;
    }
    // The program's copy, run as nobody through setpriv.
    TAgentProcess* RunAsNobody(const std::vector<std::string>& arguments, const std::string& name,
                               const std::string& input = "") {
        if (!fs::exists(Program())) fs::copy_file(ZELKO_BINARY, Program());
        std::vector<std::string> words{"--reuid=" + std::to_string(_iUid), "--regid=" + std::to_string(_iGid),
                                       "--clear-groups", "--", Program()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        HandOverSandbox();
        _aProcesses.push_back(std::make_unique<TAgentProcess>(
            sandbox, words, name, input, std::vector<std::string>{"HOME=" + sandbox.Root().string()}, kSetpriv));
        return _aProcesses.back().get();
    }
    // Imports the configuration as nobody; what the import said on standard error.
    std::string ImportAsNobody(const std::string& updateSite) {
        const std::string file = sandbox.WriteFile(
            "agency.xml", Document([&](TConfigurationDataRecord& d) { d.rProgram.rNewVersion.sSiteCheck = updateSite; }));
        TAgentProcess* import = RunAsNobody({"/importconfig=" + file}, "import", "opalgrey\n");
        EXPECT_EQ(import->Wait(), 0) << import->Errors();
        return import->Errors();
    }
    // A site publishing version 3.10.0 with an installer that notes its arguments in Marker().
    void PublishInstaller(const TUpdateSitePeer& site) const {
        site.PutFile(kDescriptorPath, MakeDescriptor("3", "10", "0"));
        site.PutFile(kArchivePath, MakeZipArchive({{"i_zelkotransfer_3_10_0",
                                                    "#!/bin/sh\necho \"$@\" > '" + Marker() + "'\n", 0100755}}));
    }
    std::string Marker() const { return sandbox.Path("installer-ran"); }
    std::string Program() const { return sandbox.Path("bin/zelkotransfer"); }
    std::size_t Occurrences(const std::string& text, const std::string& part) const {
        std::size_t count = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
        return count;
    }

private:
    void HandOverSandbox() const {
        std::vector<fs::path> paths{sandbox.Root()};
        for (const auto& entry : fs::recursive_directory_iterator(sandbox.Root())) paths.push_back(entry.path());
        for (const fs::path& path : paths) {
            // A peer's file may be renamed meanwhile.
            if (lchown(path.c_str(), _iUid, _iGid) != 0 && errno != ENOENT) {
                throw std::runtime_error("cannot give away " + path.string());
            }
        }
    }

    uid_t _iUid = 0;
    gid_t _iGid = 0;
    std::vector<std::unique_ptr<TAgentProcess>> _aProcesses;
};

class HeadlessAgentUpdateTest : public TUnprivilegedAgentFixture {};
// The update site's certificate is one the system trusts: a test authority is put into its store.
class HeadlessAgentTrustedSiteTest : public TUnprivilegedAgentFixture {};

}  // namespace

TEST_F(HeadlessAgentUpdateTest, PlainHttpSitePublishingANewerVersionRunsNoInstaller) {
    TUpdateSitePeer site(sandbox.Path("site"));
    PublishInstaller(site);
    const std::string updateSite = site.Url("/zelko");
    // The import warns, and stores the site all the same.
    EXPECT_EQ(ImportAsNobody(updateSite),
              "zelkotransfer: warning: the new version site " + updateSite +
                  " does not begin with https://; new versions are downloaded only over verified HTTPS, so the "
                  "program will not update itself from it\n");

    TAgentProcess* agent = RunAsNobody({"/headless"}, "agent");
    ASSERT_TRUE(WaitForLog("] program start ( ZELKO KMR Transfer ")) << agent->Errors();
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(), 0);
    const std::string log = home.Log();
    EXPECT_EQ(Occurrences(log, "] warning-no new version check-new version site not https, nothing is downloaded "
                               "from it ( " + updateSite + " )\r\n"),
              1u)
        << log;
    EXPECT_FALSE(Holds(log, "installing new version")) << log;
    EXPECT_TRUE(site.Requests().empty());
    EXPECT_FALSE(fs::exists(Marker()));
}

TEST_F(HeadlessAgentTrustedSiteTest, RunByRootItLeavesUpdatesToThePackageManager) {
    TUpdateSitePeer site(sandbox.Path("site"), TrustedSiteCertificate(sandbox.Path("tls")));
    PublishInstaller(site);
    Import([&](TConfigurationDataRecord& d) { d.rProgram.rNewVersion.sSiteCheck = site.Url("/zelko"); });
    TAgentProcess agent(sandbox, {"/headless"}, "root");
    ASSERT_TRUE(WaitForLog("] program start ( ZELKO KMR Transfer ")) << agent.Errors();
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(), 0);
    const std::string log = home.Log();
    EXPECT_EQ(Occurrences(log, "] no new version check-program runs as root, the package manager updates the "
                               "program\r\n"),
              1u)
        << log;
    EXPECT_TRUE(site.Requests().empty());
    EXPECT_FALSE(fs::exists(Marker()));
}

TEST_F(HeadlessAgentTrustedSiteTest, InstallerFoundAtStart) {
    TUpdateSitePeer site(sandbox.Path("site"), TrustedSiteCertificate(sandbox.Path("tls")));
    const std::string archivePath = kArchivePath;
    site.PutFile(kDescriptorPath, MakeDescriptor("3", "10", "0"));
    ImportAsNobody(site.Url("/zelko"));
    const std::string installer = home.sTempDir + "i_zelkotransfer_3_10_0";
    const std::string marker = Marker();

    // An installer that cannot start: the error box, three log lines, and the program goes on.
    site.PutFile(archivePath, MakeZipArchive({{"i_zelkotransfer_3_10_0", "#!/nonexistent/interpreter\n", 0100755}}));
    {
        TAgentProcess& agent = *RunAsNobody({"/headless"}, "broken");
        ASSERT_TRUE(WaitForLog("] program start ( ZELKO KMR Transfer ")) << agent.Errors();
        agent.Signal(SIGTERM);
        EXPECT_EQ(agent.Wait(), 0);
        EXPECT_TRUE(Holds(agent.Errors(),
                          "Error while installing new program version on startup\n\n"
                          "( new version not installed )"));
        const std::string log = home.Log();
        const std::string command = "\"" + installer + "\" /verysilent /nocancel /components=\"program\" /dir=\"" +
                                    sandbox.Path("bin") + "/\"";
        const std::size_t error = log.find("] installing new version on startup...\r\n");
        ASSERT_NE(error, std::string::npos) << log;
        EXPECT_NE(log.find("] error-executing new version installation file\r\n", error), std::string::npos) << log;
        EXPECT_NE(log.find("] command: " + command + "\r\n", error), std::string::npos) << log;
        EXPECT_NE(log.find("] error message: failed to execute:" + command + ", error code:2\r\n", error),
                  std::string::npos)
            << log;
        EXPECT_TRUE(Holds(log, "] program stop (from idle)\r\n"));
    }

    // An installer that starts: the program ends at once and leaves its lock file.
    fs::remove(home.LogFile());
    PublishInstaller(site);
    TAgentProcess& agent = *RunAsNobody({"/headless", "start_watch"}, "installing");
    EXPECT_EQ(agent.Wait(), 0);
    EXPECT_TRUE(fs::exists(home.LockFile()));
    ASSERT_TRUE(waitFor([&] { return Holds(TSandbox::ReadFile(marker), "/verysilent"); }));
    const std::string log = home.Log();
    EXPECT_TRUE(Holds(log, "] installing new version on startup...\r\n"));
    EXPECT_TRUE(Holds(log, "] stop current version\r\n"));
    EXPECT_FALSE(Holds(log, "program start"));
    EXPECT_FALSE(Holds(log, "start watching"));

    // The next start takes the lock file over.
    site.PutFile(kDescriptorPath, MakeDescriptor("3", "9", "28"));
    TAgentProcess& next = *RunAsNobody({"/headless"}, "next");
    ASSERT_TRUE(WaitForLog("] program start ( ZELKO KMR Transfer "));
    next.Signal(SIGINT);
    EXPECT_EQ(next.Wait(), 0);
    EXPECT_FALSE(fs::exists(home.LockFile()));
}

TEST_F(HeadlessAgentTest, WatchesTwoRulesSendsBacksUpAndStopsOnSignals) {
    TFilekeyPeer server(sandbox.Path("server"), {.lPlain = true});
    Import([&](TConfigurationDataRecord& d) { d.rHttpTransfer.rBase.sUrl = server.Url(); });
    TAgentProcess agent(sandbox, {"/headless", "start_watch"}, "watch");
    ASSERT_TRUE(WaitForLog("] start watching\r\n")) << agent.Errors();
    sandbox.WriteFile("data/ama/PNR0001.txt", "amadeus booking\r\n");
    sandbox.WriteFile("data/sabre/S0001.txt", "sabre booking\r\n");
    sandbox.WriteFile("data/sabre/notes.doc", "not a booking");

    ASSERT_TRUE(waitFor([&] { return server.Files().size() == 2; }, kLongWait));
    ASSERT_TRUE(
        waitFor([&] { return FileCount(sandbox.Path("bak/ama")) == 1 && FileCount(sandbox.Path("bak/sabre")) == 1; },
                kLongWait));
    // Inputs go once they are backed up; the mask leaves one file out.
    EXPECT_TRUE(waitFor(
        [&] { return FileCount(sandbox.Path("data/ama")) == 0 && FileCount(sandbox.Path("data/sabre")) == 1; }));
    const std::vector<std::string> files = server.Files();
    EXPECT_TRUE(Holds(files[0] + files[1], " ama_PNR0001")) << files[0] << files[1];
    EXPECT_TRUE(Holds(files[0] + files[1], " sabre_S0001")) << files[0] << files[1];

    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(), 0);
    const std::string log = home.Log();
    const char* lines[] = {"] start watching\r\n", "] end file send session\r\n",
                           "] stop watching, exiting program\r\n", "] program stop (from watch)\r\n"};
    std::size_t at = 0;
    for (const char* line : lines) {
        at = log.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    }
    // The log lines the main window would show went to standard output, its counters to
    // standard error at the end.
    EXPECT_TRUE(Holds(agent.Output(), "] start watching"));
    EXPECT_TRUE(Holds(agent.Errors(), "ZELKO KMR Transfer: queued 2, processed 2, errors 0\n")) << agent.Errors();
    EXPECT_FALSE(fs::exists(home.LockFile()));

    // SIGHUP: the session ends while watching.
    fs::remove(home.LogFile());
    TAgentProcess again(sandbox, {"/headless", "start_watch"}, "again");
    ASSERT_TRUE(WaitForLog("] start watching\r\n"));
    again.Signal(SIGHUP);
    EXPECT_EQ(again.Wait(), 0);
    const std::string logOff = home.Log();
    EXPECT_TRUE(Holds(logOff, "] program stop (user logs off from watch)\r\n")) << logOff;
    EXPECT_TRUE(Holds(logOff, "] program stop before logs off from watch...\r\n")) << logOff;
    EXPECT_TRUE(Holds(again.Errors(), "stopping, user logs off detected..."));
}

TEST_F(HeadlessAgentTest, ItsFilesAndFoldersAreForItsUserOnlyUnderTheUsualUmask) {
    const TUmask usual(022);
    TFilekeyPeer server(sandbox.Path("server"), {.lPlain = true});
    Import([&](TConfigurationDataRecord& d) { d.rHttpTransfer.rBase.sUrl = server.Url(); });
    // As an earlier version left it: readable by every local user.
    fs::permissions(home.ConfigurationFile(), fs::perms(0644));

    TAgentProcess agent(sandbox, {"/headless", "start_watch"}, "private");
    ASSERT_TRUE(WaitForLog("] start watching\r\n")) << agent.Errors();
    EXPECT_EQ(ModeOf(home.LockFile()), 0600u);
    sandbox.WriteFile("data/ama/PNR0001.txt", "amadeus booking\r\n");
    ASSERT_TRUE(waitFor([&] { return server.Files().size() == 1; }, kLongWait)) << home.Log();
    agent.Signal(SIGTERM);
    ASSERT_EQ(agent.Wait(), 0);

    const std::string exported = sandbox.Path("exported.xml");
    TAgentProcess exporting(sandbox, {"/exportconfig=" + exported}, "export", "opalgrey\n");
    ASSERT_EQ(exporting.Wait(), 0) << exporting.Errors();

    const fs::path data = fs::path(home.sAppDir).parent_path();
    const fs::path temp = fs::path(home.sTempDir).parent_path();
    const struct {
        std::string sPath;
        unsigned iMode;
    } expected[] = {
        {data.string(), 0700},
        {data.parent_path().string(), 0700},
        {temp.string(), 0700},
        {temp.parent_path().string(), 0700},
        {home.ConfigurationFile(), 0600},
        {home.LogFile(), 0600},
        {exported, 0600},
    };
    for (const auto& e : expected) EXPECT_EQ(ModeOf(e.sPath), e.iMode) << e.sPath;
    // Everything the program left in its folders is its user's alone.
    for (const fs::path& folder : {data, temp}) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            EXPECT_EQ(ModeOf(entry.path().string()) & 077, 0u) << entry.path();
        }
    }
}

TEST_F(HeadlessAgentTest, AFileNameCannotWriteLinesOfItsOwnIntoTheLog) {
    Import([&](TConfigurationDataRecord& d) {
        d.ptUploadProtocol = tptFtp;
        d.rFtpTransfer.slHostNames = {"127.0.0.1"};
        d.rFtpTransfer.slHostPorts = {std::to_string(ClosedPort())};
        d.rWatchingRules.slDataFileMask = {R"((?s).*\.txt)", R"((?s).*\.txt)"};  // "." takes line breaks too
    });
    TAgentProcess agent(sandbox, {"/headless", "start_watch"}, "forged");
    ASSERT_TRUE(WaitForLog("] start watching\r\n")) << agent.Errors();
    const std::string forged = "1234         [ 2024.01.01 12:00:00 ] files uploaded correctly";
    const std::string name = "evil\n" + forged + "\r" + forged + "\r\n" + forged + "\x0b\x0c\x1c\xC2\x85.txt";
    sandbox.WriteFile("data/ama/" + name, "booking");
    ASSERT_TRUE(WaitForLog("skipped-file name holds control characters")) << home.Log();
    agent.Signal(SIGTERM);
    ASSERT_EQ(agent.Wait(), 0);

    // One entry, one physical line: each starts with its number field, or with the ">>"
    // of a designed continuation line.
    const std::string log = home.Log();
    const std::regex lineStart(R"(\d+ {2,}\S.*|>>.*)");
    std::size_t lines = 0;
    for (std::size_t start = 0; start < log.size(); ++lines) {
        const std::size_t end = log.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "the log ends inside a line";
        const std::string line = log.substr(start, end - start);
        EXPECT_EQ(line.find_first_of(std::string("\r\n\x0b\x0c\x1c", 5)), std::string::npos) << line;
        EXPECT_TRUE(std::regex_match(line, lineStart)) << line;
        start = end + 2;
    }
    EXPECT_GT(lines, 5u);
    EXPECT_TRUE(Holds(log, "skipped-file name holds control characters\r\n"));
    EXPECT_TRUE(Holds(log, "/evil\\n1234 "));
}

TEST_F(HeadlessAgentTest, ALockFileThatCannotBeCreatedIsToldAsSuchWithStatusTwo) {
    // The data folder cannot exist: a plain file is where it would go.
    fs::remove_all(sandbox.DataHome());
    sandbox.WriteFile("xdg/data", "not a folder");
    TAgentProcess agent(sandbox, {"/headless"}, "nolock");
    EXPECT_EQ(agent.Wait(), 2);
    const std::string errors = agent.Errors();
    EXPECT_TRUE(Holds(errors, "Cannot create lock file ( " + home.LockFile() + " )\n\n( Not a directory )")) << errors;
    EXPECT_FALSE(Holds(errors, "already running")) << errors;
}

// The server trickles its answer to the upload for minutes: SIGTERM still ends the
// program, and the file, not known to have arrived, stays to be sent again.
TEST_F(HeadlessAgentTest, SigtermDuringASlowAnswerEndsTheProgramAndLosesNothing) {
    TFilekeyPeer server(sandbox.Path("server"), {.lPlain = true});
    server.SetControl(R"({"upload": {"trickle": 2}})");
    Import([&](TConfigurationDataRecord& d) { d.rHttpTransfer.rBase.sUrl = server.Url(); });
    TAgentProcess agent(sandbox, {"/headless", "start_watch"}, "slow");
    ASSERT_TRUE(WaitForLog("] start watching\r\n")) << agent.Errors();
    const std::map<std::string, std::string> inputs = {{"PNR0001.txt", "amadeus booking\r\n"}};
    sandbox.WriteFile("data/ama/PNR0001.txt", inputs.at("PNR0001.txt"));
    const auto uploading = [&] {
        for (const auto& entry : fs::directory_iterator(server.RecordDir())) {
            if (entry.path().filename().string().ends_with("-upload.body")) return true;
        }
        return false;
    };
    ASSERT_TRUE(waitFor(uploading, kLongWait)) << home.Log();

    agent.Signal(SIGTERM);
    const std::optional<int> status = agent.Wait(std::chrono::seconds(15));
    if (!status) server.Pause();  // lets the program end at last
    EXPECT_EQ(status, 0) << home.Log();
    EXPECT_TRUE(NothingLost(inputs, sandbox.Path("data/ama"), sandbox.Path("bak/ama"), {server.StoreDir()}, "ama"));
}

// Killed (SIGKILL) at the moment a copy begins, a temporary one or a backup, again and
// again: no file under a real name ever holds other bytes than its input (an empty or
// cut backup would stand for a file deleted from its data folder), and in the end every
// input is on the server and in the backup folder.
TEST_F(HeadlessAgentTest, KilledAgainAndAgainAsItCopiesItLeavesNoCutCopyAndLosesNothing) {
    TFilekeyPeer server(sandbox.Path("server"), {.lPlain = true});
    Import([&](TConfigurationDataRecord& d) {
        d.rHttpTransfer.rBase.sUrl = server.Url();
        d.rWatchingRules.iCollectorPackageMaxSize = 2048;
    });
    // As large as one pass admits, so that a copy takes a while.
    std::map<std::string, std::string> inputs;
    for (int n = 1; n <= 5; ++n) {
        const std::string name = "PNR000" + std::to_string(n) + ".txt";
        std::string content;
        for (int line = 0; content.size() < 2000000; ++line) {
            content += "booking " + std::to_string(n) + " line " + std::to_string(line) + "\r\n";
        }
        content.resize(2000000);
        inputs[name] = content;
        sandbox.WriteFile("data/ama/" + name, content);
    }
    const std::string bak = Dir("bak/ama");
    fs::create_directories(home.sTempDir);
    // Every file under a name of the program's copies holds the bytes of its input.
    const auto noCutCopy = [&](const std::string& folder) -> ::testing::AssertionResult {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".")) continue;  // a staging name: no real one
            bool whole = false;
            for (const auto& [input, content] : inputs) {
                const std::string stem = "ama_" + input.substr(0, input.rfind('.'));
                if (name.starts_with(stem)) whole = TSandbox::ReadFile(entry.path().string()) == content;
            }
            if (!whole) return ::testing::AssertionFailure() << name << " in " << folder << " is not its input";
        }
        return ::testing::AssertionSuccess();
    };

    // A session's temporary copy comes first, its backup copy after the upload; the write
    // test of the folders at start makes a file there too, before any session.
    const auto watch = [](const std::string& folder) {
        const int events = inotify_init1(IN_CLOEXEC);
        if (events >= 0 && inotify_add_watch(events, folder.c_str(), IN_CREATE) < 0) close(events);
        return events;
    };
    const auto created = [](int events) {
        pollfd ready{events, POLLIN, 0};
        return poll(&ready, 1, 30000) == 1;
    };
    for (int round = 0; round < 6; ++round) {
        const bool atBackup = round % 2 == 1;
        SCOPED_TRACE("round " + std::to_string(round) + (atBackup ? ": a backup copy" : ": a temporary copy"));
        const int temporary = watch(home.sTempDir);
        ASSERT_GE(temporary, 0);
        TAgentProcess agent(sandbox, {"/headless", "start_watch"}, "killed");
        bool copying = created(temporary);
        if (atBackup && copying) {
            const int backup = watch(bak);
            copying = backup >= 0 && created(backup);
            close(backup);
        }
        agent.Signal(SIGKILL);
        agent.Wait();
        close(temporary);
        ASSERT_TRUE(copying) << home.Log();
        EXPECT_TRUE(noCutCopy(home.sTempDir));
        EXPECT_TRUE(noCutCopy(bak));
    }

    TAgentProcess agent(sandbox, {"/headless", "start_watch"}, "finishing");
    EXPECT_TRUE(waitFor([&] { return FileCount(Dir("data/ama")) == 0; }, std::chrono::seconds(60))) << home.Log();
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(), 0);
    EXPECT_TRUE(noCutCopy(bak));
    EXPECT_TRUE(NothingLost(inputs, Dir("data/ama"), bak, {server.StoreDir()}, "ama"));
}

// "settings of the system" for the proxy: the program asks, for each address, what its
// environment sets (no desktop here), and reaches an address listed in no_proxy directly.
TEST_F(HeadlessAgentTest, TheSystemProxyIsAskedForEachAddressAndNoProxyIsHonoured) {
    TFilekeyPeer server(sandbox.Path("server"), {.lPlain = true});
    const std::string record = sandbox.Path("proxy.log");
    TPeerProcess proxy(TPeerProcess::PythonPeer("connect_proxy.py", {"--record", record}));
    Import([&](TConfigurationDataRecord& d) {
        d.rHttpTransfer.rBase.sUrl = server.Url();
        d.rHttpTransfer.rProxy.lProxyActive = true;
        d.rHttpTransfer.rProxy.lProxyIEType = true;
    });
    const auto environment = [&](const std::string& noProxy) {
        return std::vector<std::string>{"http_proxy=http://" + proxy.HostAndPort(), "HTTP_PROXY=", "https_proxy=",
                                        "HTTPS_PROXY=", "no_proxy=" + noProxy, "NO_PROXY="};
    };
    {
        // The proxy only tunnels: the encodings cannot be had through it.
        TAgentProcess agent(sandbox, {"/headless", "start_watch"}, "proxied", "", environment(""));
        ASSERT_TRUE(WaitForLog("] cannot start watching-error setting CRS encodings\r\n")) << agent.Errors();
        agent.Signal(SIGTERM);
        EXPECT_EQ(agent.Wait(), 0);
    }
    const std::vector<std::string> proxied = ReadLines(record);
    ASSERT_FALSE(proxied.empty());
    for (const std::string& line : proxied) EXPECT_EQ(line, "POST " + server.Url("/encoding.php") + " HTTP/1.1 | auth: -");

    fs::remove(home.LogFile());
    TAgentProcess agent(sandbox, {"/headless", "start_watch"}, "direct", "", environment("127.0.0.1"));
    ASSERT_TRUE(WaitForLog("] start watching\r\n")) << agent.Errors() << home.Log();
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(), 0);
    EXPECT_EQ(ReadLines(record), proxied);
}
