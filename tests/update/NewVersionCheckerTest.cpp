// The new version checker against the local update site (HTTPS, with a certificate the
// system trusts: a test authority put into its store for the run): the user agent and
// proxy it takes from the configuration, who may update from which site, the start-up
// calls with the installer's command line, and the background thread with its day and
// hour window (driven by an injected clock).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/OConfigurationData.h"
#include "foundation/MessagePoster.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/platform/Process.h"
#include "log/VeltStraightLogData.h"
#include "tests/support/FilekeyPeer.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LogLines.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/RecordingPoster.h"
#include "tests/support/UpdateSitePeer.h"
#include "tests/support/WaitFor.h"
#include "update/ONewVersionChecker.h"

namespace fs = std::filesystem;

namespace {

const std::string kSitePath = "/zelko";
// The descriptor and the archive both lie under the site path that the fixture configures as the
// check site.
const std::string kDescriptorPath = kSitePath + "/program_files/new_version/zelkotransfer.nvf";
const std::string kArchivePath = kSitePath + "/program_files/new_version/i_zelkotransfer.zip";
// The name carries the version 3.10.0 that the tests publish. FailedPreparationGivesAnEmptyCommand
// shows that an archive holding an installer for another version is reported as not found.
const std::string kInstallerName = "i_zelkotransfer_3_10_0";

// Writes its arguments next to itself, so the test sees that it ran and how.
const std::string kInstallerScript = "#!/bin/sh\nprintf '%s\\n' \"$*\" > \"$(dirname \"$0\")/installer-ran.txt\"\n";

// Only the year, weekday and hour are set, and everything else stays zero. The ISO weekday is
// mapped to tm_wday by taking it modulo 7, so 7 (Sunday) becomes 0, 6 is Saturday and 3 is
// Wednesday.
std::tm LocalTime(int isoWeekday, int hour) {
    std::tm time{};
    time.tm_year = 124;
    time.tm_wday = isoWeekday % 7;
    time.tm_hour = hour;
    return time;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    // The size check comes first, so the subtraction in compare cannot wrap when the suffix is
    // longer than the text.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The window allows days 1 to 5 and hours 9 to 15. A Saturday (day 6) and hour 16 both fall
// outside it, while the default clock of Wednesday at 10 falls inside.
class NewVersionCheckerTrustedSiteTest : public TEnvironmentTest {
protected:
    NewVersionCheckerTrustedSiteTest() : TEnvironmentTest(TemporaryFolder()) {
        configuration._rData.rProgram.rNewVersion.sSiteCheck = site.Url(kSitePath);
        configuration._rData.rProgram.rNewVersion.sLimitedCheckDays = "12345";
        configuration._rData.rProgram.rNewVersion.sLimitedCheckHours = "9-15";
    }

    // The permission callback counts each call and answers with lookAllowed, so the thread tests
    // use allowedCalls as a count of rounds. The clock returns the fixed time captured by value,
    // so time never moves during a test.
    std::unique_ptr<TNewVersionChecker> NewChecker(std::tm now = LocalTime(3, 10)) {
        return std::make_unique<TNewVersionChecker>(
            environment, &configuration, &logData,
            [this] {
                ++allowedCalls;
                return lookAllowed.load();
            },
            &poster, [now] { return now; });
    }
    void Publish(const std::string& major, const std::string& minor, const std::string& release) {
        site.PutFile(kDescriptorPath, MakeDescriptor(major, minor, release));
    }
    void PublishArchive(const std::vector<TZipEntry>& entries) { site.PutFile(kArchivePath, MakeZipArchive(entries)); }
    // The archive holds a setup directory entry and the installer stored with mode 0100644, a
    // regular file without execute bits. PreparedInstallerIsStartedByItsCommandLine relies on
    // this.
    void PublishInstaller() { PublishArchive({{"setup/", "", {}}, {"setup/" + kInstallerName, kInstallerScript, 0100644}}); }

    // Log lines written since the last call.
    std::vector<std::string> TakeLog() { return TakeLogLines(logData); }
    // The messages of the checker's own lines, stamp removed; reports of the lower layer as they are.
    std::vector<std::string> TakeMessages() {
        std::vector<std::string> messages;
        for (const std::string& line : TakeLog()) {
            // A line that starts with "[ " loses everything up to and including the first " ] ".
            // For example, "[ stamp ] checking for new version..." becomes "checking for new
            // version...". Any other line is kept whole.
            messages.push_back(line.rfind("[ ", 0) == 0 ? line.substr(line.find(" ] ") + 3) : line);
        }
        return messages;
    }

    // Two checks and a preparation, all refused; the reason logged once.
    void ExpectRefusedWithOneLine(TNewVersionChecker& checker, const std::string& message) {
        EXPECT_FALSE(checker.IsNewVersion());
        // The repeated check shows that the refusal reason is not logged a second time.
        EXPECT_FALSE(checker.IsNewVersion());
        EXPECT_EQ(checker.PrepareNewVersion({}, {}), "");
        EXPECT_EQ(TakeMessages(), std::vector<std::string>{message});
    }

    // The folder where a prepared installer is expected, below the sandbox's cache home.
    std::string StoreDir() const { return sandbox.CacheHome() + "/Temp/ZELKO KMR Transfer/ZELKO KMR Transfer"; }
    std::string ExpectedCommand() const {
        // The installer path, the components value and the target folder are each quoted, and the
        // folder ends in a slash.
        return "\"" + StoreDir() + "/" + kInstallerName + "\" /verysilent /nocancel /components=\"program\" /dir=\"" +
               sandbox.Path("bin") + "/\"";
    }

    TConfigurationData configuration{environment};
    TLogData logData{4096, 1024, 256, false};
    // The site serves with a certificate from the test authority, so HTTPS requests to it verify
    // without any extra trust setup in the checker.
    TUpdateSitePeer site{sandbox.Path("site"), TrustedSiteCertificate(sandbox.Path("tls"))};
    TRecordingPoster poster;
    std::atomic<int> allowedCalls{0};
    std::atomic<bool> lookAllowed{true};
};

TEST_F(NewVersionCheckerTrustedSiteTest, ConstructorNamesTheMissingCollaborator) {
    try {
        // Each collaborator is left null on its own, so each message names exactly one missing
        // collaborator.
        TNewVersionChecker(environment, nullptr, &logData, {});
        FAIL();
    } catch (const ENewVersionChecker& error) {
        EXPECT_STREQ(error.what(), "TNewVersionChecker error: cannot create object, configuration data not defined");
    }
    try {
        TNewVersionChecker(environment, &configuration, nullptr, {});
        FAIL();
    } catch (const ENewVersionChecker& error) {
        EXPECT_STREQ(error.what(), "TNewVersionChecker error: cannot create object, log data not defined");
    }
}

TEST_F(NewVersionCheckerTrustedSiteTest, UserAgentNamesProgramMachineAndLogin) {
    // Every case shares this prefix; only the final part in parentheses depends on the upload
    // protocol and its login.
    const std::string common = "Mozilla/4.0 (compatible; Synapse) ( zelkotransfer " +
                               environment.ProgramData().sProgramVersion + " ) ( 192.168.10.20 " +
                               environment.ProgramData().sProgramLicence + " ) ";
    // HTTP upload takes the HTTP login and FTP upload takes the FTP login. An empty login for the
    // active protocol leaves off the final part entirely, even when the other protocol has a
    // login.
    const struct {
        TProtocolType ptProtocol;
        std::string sHttpLogin, sFtpLogin, sEnd;
    } cases[] = {
        {tptHttp, "agent", "ftpuser", "( https agent )"},
        {tptHttp, "", "ftpuser", ""},
        {tptFtp, "agent", "ftpuser", "( ftp/ftps ftpuser )"},
        {tptFtp, "agent", "", ""},
    };
    for (const auto& c : cases) {
        configuration._rData.ptUploadProtocol = c.ptProtocol;
        configuration._rData.rHttpTransfer.rBase.sLogin = c.sHttpLogin;
        configuration._rData.rFtpTransfer.sLogin = c.sFtpLogin;
        const auto checker = NewChecker();
        EXPECT_EQ(checker->HttpAgentName(), common + c.sEnd);
        // Fixed at construction: later changes do not reach it.
        configuration._rData.rFtpTransfer.sLogin = "changed";
        configuration._rData.rHttpTransfer.rBase.sLogin = "changed";
        EXPECT_EQ(checker->HttpAgentName(), common + c.sEnd);
        // Only the first case fetches, to show that the site receives the same agent string in its
        // request.
        if (c.sEnd == "( https agent )") {
            Publish("3", "9", "28");
            checker->IsNewVersion();
            EXPECT_EQ(site.Requests().back(), "GET " + kDescriptorPath + " | ua: " + common + c.sEnd);
        }
    }
}

TEST_F(NewVersionCheckerTrustedSiteTest, ProxyChoiceOfTheConfiguration) {
    const std::string record = sandbox.Path("proxy.log");
    TPeerProcess proxy(TPeerProcess::PythonPeer("connect_proxy.py", {"--record", record}));
    Publish("3", "9", "28");
    auto& settings = configuration._rData.rProgram.rNewVersion;
    settings.sProxyHost = "127.0.0.1";
    settings.sProxyPort = std::to_string(proxy.Port());
    settings.sProxyLogin = "pxuser";
    settings.sProxyPassword = "pxpass";
    std::vector<std::string> asked;
    sandbox.platform.fProxiesForUrl = [&](const std::string& url) {
        asked.push_back(url);
        return std::vector<std::string>{"http://" + proxy.HostAndPort()};
    };
    // The tunnel request names the site's host and port. The recorded authorisation follows "auth:
    // ", and "-" stands for none.
    const std::string viaProxy = "CONNECT " + site.Url().substr(std::string("https://").size()) + " HTTP/1.1 | auth: ";
    const auto checker = NewChecker();

    // With the proxy off, the request goes straight to the site and the proxy records nothing.
    settings.lProxyActive = false;
    checker->IsNewVersion();
    EXPECT_EQ(site.Requests().size(), 1u);
    EXPECT_TRUE(ReadLines(record).empty());

    // The configured proxy is used with the configured login and password.
    settings.lProxyActive = true;
    checker->IsNewVersion();
    ASSERT_EQ(ReadLines(record).size(), 1u);
    EXPECT_EQ(ReadLines(record).back(), viaProxy + "pxuser:pxpass");

    // The system's proxy, never with the configured login.
    settings.lProxyIEType = true;
    checker->IsNewVersion();
    ASSERT_EQ(ReadLines(record).size(), 2u);
    EXPECT_EQ(ReadLines(record).back(), viaProxy + "-");
    // Asked for the address about to be fetched, and only when the configuration says so.
    EXPECT_EQ(asked, std::vector<std::string>{site.Url(kDescriptorPath)});
    // Through the tunnels, the site itself was asked each time.
    EXPECT_EQ(site.Requests().size(), 3u);
}

TEST_F(NewVersionCheckerTrustedSiteTest, IsNewVersionLogsItsVerdict) {
    const auto checker = NewChecker();
    Publish("3", "9", "28");
    EXPECT_FALSE(checker->IsNewVersion());
    EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"checking for new version...", "no new version or check impossible..."}));
    Publish("3", "10", "0");
    EXPECT_TRUE(checker->IsNewVersion());
    EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"checking for new version...", "new version information found..."}));
    // From here on, the site answers the descriptor with 404. The failure is logged with code and
    // text before the usual negative verdict.
    site.SetRule(kDescriptorPath, R"({"status": 404})");
    EXPECT_FALSE(checker->IsNewVersion());
    EXPECT_EQ(TakeMessages(),
              (std::vector<std::string>{"checking for new version...",
                                        "unexpected error (#02) while checking for new version\r\n>>error code:404\r\n"
                                        ">>error string:Not Found",
                                        "no new version or check impossible..."}));
}

TEST_F(NewVersionCheckerTrustedSiteTest, SitesNoUpdateMayComeFromAreNotAskedAndTheLogSaysWhyOnce) {
    TUpdateSitePeer plain(sandbox.Path("plain-site"));
    // Both sites publish a newer version and an installer, so a refusal cannot come from a missing
    // file.
    for (TUpdateSitePeer* published : {&site, &plain}) {
        published->PutFile(kDescriptorPath, MakeDescriptor("3", "10", "0"));
        published->PutFile(kArchivePath,
                           MakeZipArchive({{"setup/" + kInstallerName, kInstallerScript, 0100644}}));
    }
    const std::string plainSite = plain.Url(kSitePath);
    const struct {
        std::string sSite, sMessage;
    } cases[] = {
        {plainSite, "warning-no new version check-new version site not https, nothing is downloaded from it ( " +
                        plainSite + " )"},
        {"", "no new version check-no new version site configured"},
        {"ftp://127.0.0.1/zelko", "warning-no new version check-new version site not https, nothing is downloaded "
                                  "from it ( ftp://127.0.0.1/zelko )"},
    };
    // One checker goes through all the refused sites in turn, reading the site from the
    // configuration again at each call.
    const auto checker = NewChecker();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sSite);
        configuration._rData.rProgram.rNewVersion.sSiteCheck = c.sSite;
        ExpectRefusedWithOneLine(*checker, c.sMessage);
    }
    // Neither site received any request, and no installer was stored.
    EXPECT_TRUE(plain.Requests().empty());
    EXPECT_FALSE(fs::exists(StoreDir() + "/" + kInstallerName));
    EXPECT_TRUE(site.Requests().empty());

    // Back on the HTTPS site, the check goes on as ever.
    configuration._rData.rProgram.rNewVersion.sSiteCheck = site.Url(kSitePath);
    // A refusal does not stick: once the site is HTTPS again, the same checker finds the version
    // and prepares it.
    EXPECT_TRUE(checker->IsNewVersion());
    EXPECT_EQ(checker->PrepareNewVersion({}, {}), ExpectedCommand());
}

TEST_F(NewVersionCheckerTrustedSiteTest, RootAndThePackageManagersProgramDownloadNothingAndSayWhyOnce) {
    Publish("3", "10", "0");
    PublishInstaller();
    const struct {
        bool lRoot, lFolderWritable;
        std::string sMessage;
    } cases[] = {
        {true, true, "no new version check-program runs as root, the package manager updates the program"},
        {false, false, "no new version check-program folder not writable, the package manager updates the program ( " +
                           sandbox.Path("bin") + " )"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sMessage);
        // The platform reports either root or a program folder that is not writable. Each case
        // builds a new checker under those conditions.
        sandbox.platform.lRunningAsRoot = c.lRoot;
        sandbox.platform.lDirectoryWritable = c.lFolderWritable;
        const auto checker = NewChecker();
        ExpectRefusedWithOneLine(*checker, c.sMessage);
    }
    EXPECT_TRUE(site.Requests().empty());
    EXPECT_FALSE(fs::exists(StoreDir() + "/" + kInstallerName));
}

TEST_F(NewVersionCheckerTrustedSiteTest, PreparedInstallerIsStartedByItsCommandLine) {
    Publish("3", "10", "0");
    PublishInstaller();
    configuration._rData.rProgram.rNewVersion.lProxyActive = true;
    configuration._rData.rProgram.rNewVersion.lProxyIEType = true;
    std::vector<std::string> asked;
    sandbox.platform.fProxiesForUrl = [&](const std::string& url) {
        asked.push_back(url);
        return std::vector<std::string>{"direct://"};
    };
    const auto checker = NewChecker();
    ASSERT_TRUE(checker->IsNewVersion());
    // Drops the check's log lines, so only the preparation's messages are compared.
    TakeLog();
    std::vector<std::string> downloadProgress, unpackProgress;
    const std::string command = checker->PrepareNewVersion(
        [&](const std::string& text) { downloadProgress.push_back(text); },
        [&](const std::string& text) { unpackProgress.push_back(text); });

    EXPECT_EQ(command, ExpectedCommand());
    EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"downloading new version...", "new version downloaded, unpacking...",
                                                        "new version unpacked"}));
    // The platform is asked once for each fetched address, first the descriptor and then the
    // archive.
    EXPECT_EQ(asked, (std::vector<std::string>{site.Url(kDescriptorPath), site.Url(kArchivePath)}));
    EXPECT_EQ(downloadProgress.back(), "ready");
    EXPECT_EQ(unpackProgress.back(), "ready");
    // The downloaded archive is gone from the store folder after unpacking; only the unpacked
    // contents remain.
    EXPECT_FALSE(fs::exists(StoreDir() + "/i_zelkotransfer.zip"));
    const std::string installer = StoreDir() + "/" + kInstallerName;
    // Splitting removes the quotes, giving the installer path and four separate arguments.
    EXPECT_EQ(platform::SplitCommandLine(command),
              (std::vector<std::string>{installer, "/verysilent", "/nocancel", "/components=program",
                                        "/dir=" + sandbox.Path("bin") + "/"}));

    // Stored without execute bit, yet it runs.
    ASSERT_EQ(platform::StartDetachedProcess(command), 0);
    const std::string ran = StoreDir() + "/installer-ran.txt";
    // The script ends its output with a newline, so waiting for the trailing newline means the
    // file is complete before its contents are compared.
    ASSERT_TRUE(waitFor([&] { return EndsWith(TSandbox::ReadFile(ran), "\n"); }));
    EXPECT_EQ(TSandbox::ReadFile(ran), "/verysilent /nocancel /components=program /dir=" + sandbox.Path("bin") + "/\n");
}

// The three cases run in order on one checker: a 404 for the archive, a file that is not a zip,
// and an archive holding an installer for another version. Each case gives an empty command and
// its own closing error line.
TEST_F(NewVersionCheckerTrustedSiteTest, FailedPreparationGivesAnEmptyCommand) {
    const std::string installer = StoreDir() + "/" + kInstallerName;
    const struct {
        std::string sArchive;  // empty: the site has none
        std::vector<std::string> aMessages;
    } cases[] = {
        {"",
         {"downloading new version...",
          "unexpected (#02) error while downloading new version\r\n>>error code:404\r\n>>error string:Not Found",
          "error-new version not downloaded"}},
        {"not a zip file",
         {"downloading new version...", "new version downloaded, unpacking...",
          "error-while unpacking new version\r\n>>error message:Not a zip archive", "error-new version not unpacked"}},
        {MakeZipArchive({{"setup/i_zelkotransfer_3_9_99", kInstallerScript, 0100755}}),
         {"downloading new version...", "new version downloaded, unpacking...", "new version unpacked",
          "error-new version installation file not found (" + installer + ")"}},
    };
    Publish("3", "10", "0");
    const auto checker = NewChecker();
    ASSERT_TRUE(checker->IsNewVersion());
    for (const auto& c : cases) {
        if (c.sArchive.empty()) {
            site.SetRule(kArchivePath, R"({"status": 404})");
        } else {
            // Removes the 404 rule left by the first case, so the newly put archive is actually
            // served.
            site.ClearRules();
            site.PutFile(kArchivePath, c.sArchive);
        }
        TakeLog();
        EXPECT_EQ(checker->PrepareNewVersion({}, {}), "");
        EXPECT_EQ(TakeMessages(), c.aMessages);
    }
}

// ---- the background thread -------------------------------------------------------------

class NewVersionCheckerTrustedSiteConcurrencyTest : public NewVersionCheckerTrustedSiteTest {};

// None of the three cases may send any request: two fall outside the day or hour window, and one
// is refused by the permission callback. At least three calls to the callback show that the thread
// kept running rounds, and an empty log shows that staying outside the window is not logged.
TEST_F(NewVersionCheckerTrustedSiteConcurrencyTest, OutsideTheWindowNothingIsRequested) {
    Publish("3", "10", "0");
    PublishInstaller();
    const struct {
        const char* sWhy;
        bool lAllowed;
        std::tm tNow;
    } cases[] = {
        {"Saturday with days 12345", true, LocalTime(6, 10)},
        {"after the hours", true, LocalTime(3, 16)},
        {"not allowed, in the configuration state", false, LocalTime(3, 10)},
    };
    for (const auto& c : cases) {
        lookAllowed = c.lAllowed;
        allowedCalls = 0;
        const auto checker = NewChecker(c.tNow);
        // Shortens the pause between rounds; by default it is five minutes, as
        // StopEndsAThreadBetweenChecksPromptly notes.
        checker->SetNapsBetweenChecks(1);
        checker->Start();
        ASSERT_TRUE(waitFor([&] { return allowedCalls >= 3; })) << c.sWhy;
        checker->Stop();
        EXPECT_TRUE(site.Requests().empty()) << c.sWhy;
        EXPECT_FALSE(checker->ThereIsNewVersion());
        EXPECT_EQ(checker->UpdateCommand(), "");
    }
    EXPECT_EQ(poster.Count(WM_NEWVERSIONFOUND), 0u);
    EXPECT_TRUE(TakeLog().empty());
}

// A window that cannot be read skips the check in every round. At least two identical lines show
// that it is logged each round while the thread keeps going.
TEST_F(NewVersionCheckerTrustedSiteConcurrencyTest, MalformedWindowIsLoggedAndTheThreadGoesOn) {
    configuration._rData.rProgram.rNewVersion.sLimitedCheckHours = "9-x";
    Publish("3", "10", "0");
    const auto checker = NewChecker();
    checker->SetNapsBetweenChecks(1);
    checker->Start();
    ASSERT_TRUE(waitFor([&] { return allowedCalls >= 3; }));
    checker->Stop();
    const std::vector<std::string> messages = TakeMessages();
    ASSERT_GE(messages.size(), 2u);
    for (const std::string& message : messages) {
        EXPECT_EQ(message, "error-new version check skipped, bad check days or hours (12345 / 9-x)");
    }
    EXPECT_TRUE(site.Requests().empty());
}

TEST_F(NewVersionCheckerTrustedSiteConcurrencyTest, FoundVersionIsPreparedPostedOnceAndKept) {
    Publish("3", "10", "0");
    PublishInstaller();
    const auto checker = NewChecker(LocalTime(3, 10));
    checker->SetNapsBetweenChecks(1);
    checker->Start();
    // Waits for the single posted message; by then the installer has been prepared and its command
    // is available.
    ASSERT_TRUE(waitFor([&] { return poster.Count(WM_NEWVERSIONFOUND) == 1; }));
    EXPECT_TRUE(checker->ThereIsNewVersion());
    EXPECT_EQ(checker->UpdateCommand(), ExpectedCommand());
    const auto posted = poster.Posted();
    EXPECT_EQ(posted[0].wParam, 0);
    EXPECT_EQ(posted[0].lParam, 0);

    // Later rounds still ask, but look no further.
    const int rounds = allowedCalls;
    ASSERT_TRUE(waitFor([&] { return allowedCalls >= rounds + 3; }));
    checker->Stop();
    // Two requests in all, the descriptor and the archive, show that later rounds no longer reach
    // the site.
    EXPECT_EQ(site.Requests().size(), 2u);
    EXPECT_EQ(poster.Count(WM_NEWVERSIONFOUND), 1u);
    EXPECT_EQ(checker->UpdateCommand(), ExpectedCommand());
}

TEST_F(NewVersionCheckerTrustedSiteConcurrencyTest, PlainHttpSiteIsNeverAskedAndNamedOnceAcrossRounds) {
    TUpdateSitePeer plain(sandbox.Path("plain-site"));
    plain.PutFile(kDescriptorPath, MakeDescriptor("3", "10", "0"));
    plain.PutFile(kArchivePath, MakeZipArchive({{kInstallerName, kInstallerScript, 0100755}}));
    configuration._rData.rProgram.rNewVersion.sSiteCheck = plain.Url(kSitePath);
    const auto checker = NewChecker(LocalTime(3, 10));
    checker->SetNapsBetweenChecks(1);
    checker->Start();
    // Four rounds pass, yet the plain HTTP site is named only once in the log and is never asked.
    ASSERT_TRUE(waitFor([&] { return allowedCalls >= 4; }));
    checker->Stop();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"warning-no new version check-new version site not https, "
                                                       "nothing is downloaded from it ( " +
                                                       plain.Url(kSitePath) + " )"});
    EXPECT_TRUE(plain.Requests().empty());
    EXPECT_FALSE(checker->ThereIsNewVersion());
    EXPECT_EQ(poster.Count(WM_NEWVERSIONFOUND), 0u);
}

TEST_F(NewVersionCheckerTrustedSiteConcurrencyTest, StopEndsAThreadBetweenChecksPromptly) {
    lookAllowed = false;
    auto checker = NewChecker();
    // The thread starts its first round right away; the callback refuses, and the thread then
    // waits between checks.
    checker->Start();  // five minutes between checks
    ASSERT_TRUE(waitFor([&] { return allowedCalls >= 1; }));
    const auto started = std::chrono::steady_clock::now();
    // Destroying the checker stops its thread. The short time limit shows that the wait between
    // checks is cut off, and a single callback call shows that no second round began.
    checker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(allowedCalls, 1);
}

}  // namespace
