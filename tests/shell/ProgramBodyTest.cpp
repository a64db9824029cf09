// The program body with a scripted front end: what it does after the message loop,
// by the state the loop left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "config/OConfigurationData.h"
#include "config/OConfigurator.h"
#include "foundation/MessagePoster.h"
#include "foundation/VeltEnvironment.h"
#include "shell/HeadlessFrontEnd.h"
#include "shell/MainLoopRequests.h"
#include "shell/MainWindowRole.h"
#include "shell/OController.h"
#include "shell/ProgramBody.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Ports.h"
#include "tests/support/RecordingPoster.h"
#include "tests/support/ScriptedUserInterface.h"
#include "tests/support/UpdateSitePeer.h"

namespace fs = std::filesystem;

namespace {

// The main window's part is played by a function of the test.
class TScriptedFrontEnd : public TFrontEnd {
public:
    using TLoop = std::function<int(TMainWindowRole&, TController&)>;
    explicit TScriptedFrontEnd(TLoop loop) : _fLoop(std::move(loop)) {}

    TUserInterface& UserInterface() override { return ui; }
    TMessagePoster* Poster() override { return &poster; }
    // When sWindowsFailure is set, it throws before any window exists and iWindowsCreated stays 0.
    // Otherwise it keeps the controller and creates a main window that posts to the recording
    // poster.
    void CreateWindows(TController& controller) override {
        if (!sWindowsFailure.empty()) throw std::runtime_error(sWindowsFailure);
        _oController = &controller;
        _ocMainWindow = std::make_unique<TMainWindowRole>(controller, &poster, std::vector<std::string>{});
        _ocMainWindow->Create();
        ++iWindowsCreated;
    }
    // The test's function returns the loop's exit code. CreateWindows must have succeeded first,
    // or the window pointer is null.
    int RunMessageLoop() override { return _fLoop(*_ocMainWindow, *_oController); }

    TScriptedUserInterface ui;
    TRecordingPoster poster;
    int iWindowsCreated = 0;
    std::string sWindowsFailure;  // not empty: the windows cannot be made

private:
    TLoop _fLoop;
    TController* _oController = nullptr;
    std::unique_ptr<TMainWindowRole> _ocMainWindow;
};

class ProgramBodyTest : public TElevatedTest {
protected:
    std::string AppDir() const { return sandbox.DataHome() + "/ZELKO KMR Transfer/ZELKO KMR Transfer/"; }
    std::string Log() const { return TSandbox::ReadFile(AppDir() + "zelkotransfer.log"); }
    // Writes a configuration with one CRS type, data and backup folders made in the sandbox and a
    // mask matching every name. The update site points at a closed local port, so the check at
    // start finds no server. edit runs last, so it can override any of these, such as sSiteCheck.
    void StoreConfiguration(const std::function<void(TConfigurationDataRecord&)>& edit = {}) {
        TConfigurator configurator(environment, nullptr, nullptr);
        TConfigurationDataRecord& data = configurator.ConfigurationData()._rData;
        fs::create_directories(sandbox.Path("data"));
        fs::create_directories(sandbox.Path("bak"));
        data.rWatchingRules.slCRSTypes = {"Amadeus"};
        data.rWatchingRules.slDataDirs = {sandbox.Path("data")};
        data.rWatchingRules.slBakDirs = {sandbox.Path("bak")};
        data.rWatchingRules.slDataFileMask = {".*"};
        data.rProgram.rNewVersion.sSiteCheck = "https://127.0.0.1:" + std::to_string(ClosedPort());
        if (edit) edit(data);
        configurator.WriteConfiguration();
    }
};

// True when part occurs anywhere in text.
bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(ProgramBodyTest, EndSequenceFollowsTheFinalState) {
    StoreConfiguration();
    const struct {
        std::string sName;
        TScriptedFrontEnd::TLoop loop;
        std::string sLine;  // logged after the loop
        bool lErrorBox;
    } cases[] = {
        {"new version found while idle",
         [](TMainWindowRole& window, TController&) {
             EXPECT_TRUE(window.HandleMessage(WM_NEWVERSIONFOUND, 0, 0));
             return kExitNormal;
         },
         "] installing new version from idle...\r\n", true},
        {"session ends while idle",
         [](TMainWindowRole& window, TController&) {
             EXPECT_TRUE(window.EndSession());
             return kExitNormal;
         },
         "] program stop before user logs off from idle...\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sName);
        // The log is removed before each case, so a line written by the previous case cannot
        // satisfy this one.
        fs::remove(AppDir() + "zelkotransfer.log");
        TScriptedFrontEnd frontEnd(c.loop);
        EXPECT_EQ(RunProgramBody(frontEnd, sandbox.platform), kExitNormal);
        EXPECT_EQ(frontEnd.iWindowsCreated, 1);
        // Each run shows the same three splash texts: the update check at start sits between two
        // "Initializing...".
        EXPECT_EQ(frontEnd.ui.aSplashTexts,
                  (std::vector<std::string>{"Initializing...", "Checking for new version...", "Initializing..."}));
        // The lock file must be gone after every run, whatever ended it.
        EXPECT_FALSE(fs::exists(AppDir() + "zelkotransfer.lck"));
        const std::string log = Log();
        EXPECT_TRUE(Holds(log, c.sLine)) << log;
        if (c.lErrorBox) {
            // Nothing was prepared, so there is no installer to start.
            ASSERT_EQ(frontEnd.ui.aBoxes.size(), 1u);
            // The installer command is logged empty because no new version was downloaded, and the
            // failure is shown as an error box.
            EXPECT_EQ(frontEnd.ui.aBoxes[0].sText,
                      "Error while installing new program version from idle\t\r\n\r\n( new version not installed )\t");
            EXPECT_EQ(frontEnd.ui.aBoxes[0].kind, TMessageKind::Error);
            EXPECT_TRUE(Holds(log, "] error-executing new version installation file\r\n"));
            EXPECT_TRUE(Holds(log, "] command: \r\n"));
        } else {
            EXPECT_TRUE(frontEnd.ui.aBoxes.empty());
        }
    }
}

// The update site's certificate is one the system trusts: a test authority is put into its store.
class ProgramBodyTrustedSiteTest : public ProgramBodyTest {};

TEST_F(ProgramBodyTrustedSiteTest, TheSplashFollowsTheDownloadAndTheUnpackingOfANewVersionFoundAtStart) {
    // The site's certificate comes from an authority placed in the system store, so the download
    // is accepted as trusted.
    TUpdateSitePeer site(sandbox.Path("site"), TrustedSiteCertificate(sandbox.Path("tls")));
    site.PutFile("/zelko/program_files/new_version/zelkotransfer.nvf", MakeDescriptor("3", "10", "0"));
    // An installer that cannot start, so that the program goes on to its window.
    site.PutFile("/zelko/program_files/new_version/i_zelkotransfer.zip",
                 MakeZipArchive({{"i_zelkotransfer_3_10_0", "#!/nonexistent/interpreter\n", 0100755}}));
    StoreConfiguration([&](TConfigurationDataRecord& d) { d.rProgram.rNewVersion.sSiteCheck = site.Url("/zelko"); });
    TScriptedFrontEnd frontEnd([](TMainWindowRole&, TController&) { return kExitNormal; });
    EXPECT_EQ(RunProgramBody(frontEnd, sandbox.platform), kExitNormal);

    const std::vector<std::string>& texts = frontEnd.ui.aSplashTexts;
    // Gives the first occurrence of text, or end when it is missing. Only unpacked is asserted
    // present; a missing downloaded would equal end and fail the comparison with unpacked.
    const auto position = [&](const std::string& text) { return std::find(texts.begin(), texts.end(), text); };
    const auto checking = position("Checking for new version...");
    const auto downloaded = position("Downloading new version file...ready");
    const auto unpacked = position("Unpacking new version file...ready");
    ASSERT_NE(unpacked, texts.end()) << ::testing::PrintToString(texts);
    EXPECT_LT(checking, downloaded);
    EXPECT_LT(downloaded, unpacked);
    // Every text between the check and the finished download must be a percentage, such as
    // "Downloading new version file...42%".
    for (auto text = checking + 1; text < downloaded; ++text) {
        EXPECT_TRUE(std::regex_match(*text, std::regex(R"(Downloading new version file\.\.\.\d+%)"))) << *text;
    }
    for (auto text = downloaded + 1; text < unpacked; ++text) {
        EXPECT_TRUE(std::regex_match(*text, std::regex(R"(Unpacking new version file\.\.\.\d+%)"))) << *text;
    }
    // The last progress text before "ready" must report the unpacking complete.
    EXPECT_EQ(*(unpacked - 1), "Unpacking new version file...100%");
    EXPECT_TRUE(Holds(Log(), "] installing new version on startup...\r\n"));
}

// No configuration is stored. The scripted answer mbCancel declines creating one, so the body ends
// with kExitNeedsConfigurationWindow, creates no window, shows only two splash texts and never
// checks for a new version.
TEST_F(ProgramBodyTest, DeclinedConfigurationEndsBeforeAnyWindow) {
    TScriptedFrontEnd frontEnd([](TMainWindowRole&, TController&) {
        ADD_FAILURE() << "no message loop expected";
        return kExitNormal;
    });
    frontEnd.ui.aAnswers = {mbCancel};
    EXPECT_EQ(RunProgramBody(frontEnd, sandbox.platform), kExitNeedsConfigurationWindow);
    EXPECT_EQ(frontEnd.iWindowsCreated, 0);
    EXPECT_EQ(frontEnd.ui.aSplashTexts, (std::vector<std::string>{"Initializing...", "Finalizing..."}));
    EXPECT_FALSE(fs::exists(AppDir() + "zelkotransfer.lck"));
    EXPECT_FALSE(Holds(Log(), "checking for new version"));
}

TEST_F(ProgramBodyTest, TheReasonOfAStartThatFailsWhileTheLogIsPausedReachesTheLogFile) {
    StoreConfiguration();
    TScriptedFrontEnd frontEnd([](TMainWindowRole&, TController&) {
        ADD_FAILURE() << "no message loop expected";
        return kExitNormal;
    });
    // The failure is raised while the windows are being created, after the update check has run.
    frontEnd.sWindowsFailure = "cannot open the display";
    EXPECT_THROW(RunProgramBody(frontEnd, sandbox.platform), std::runtime_error);

    const std::string log = Log();
    // The check's line was written while the log was paused and must still reach the file,
    // together with the reason the program stopped.
    EXPECT_TRUE(Holds(log, "] checking for new version...\r\n")) << "a line of the paused time is lost:\n" << log;
    EXPECT_TRUE(Holds(log, "] error-program stops after an unexpected error ( cannot open the display )\r\n")) << log;
    EXPECT_FALSE(fs::exists(AppDir() + "zelkotransfer.lck"));
}

namespace {

// A machine whose network settings can no longer be read once the program has started
// (the update check at start asks for the address first).
class TPlatformLosingItsAddress : public TFakePlatform {
public:
    // Copies the given platform, so every answer except the address stays the same.
    explicit TPlatformLosingItsAddress(const TFakePlatform& platform) : TFakePlatform(platform) {}
    std::string LocalIPv4Address() const override {
        // The first call answers; every later one throws. The counter is mutable because the
        // override is const, and it also goes up on a call that throws.
        if (_iAnswers++ == 0) return TFakePlatform::LocalIPv4Address();
        throw std::runtime_error("network settings unreadable");
    }

private:
    mutable int _iAnswers = 0;
};

}  // namespace

TEST_F(ProgramBodyTest, HeadlessAFailingStartOfWatchingLeavesTheProgramIdleAndTryingAgain) {
    // A permitted address is configured, and the platform can read its own address only once.
    StoreConfiguration([](TConfigurationDataRecord& d) { d.rProgram.sPermittedIP = "192.168.10.20"; });
    const TPlatformLosingItsAddress platform(sandbox.platform);
    std::ostringstream out, err;
    THeadlessFrontEnd frontEnd({"/headless", "start_watch"}, out, err);
    // The Exit button, pressed once the start has failed.
    frontEnd.Poster()->Post(WM_EXIT_REQUESTED, 0, 0);
    EXPECT_EQ(RunProgramBody(frontEnd, platform), kExitNormal);

    // The headless front end writes a message box to standard error along with the answer it gave,
    // here ok.
    EXPECT_TRUE(Holds(err.str(), "network settings unreadable\n(answered: ok)")) << err.str();
    EXPECT_TRUE(Holds(err.str(), "watching did not start (the log tells why); next attempt in 60 seconds"));
    const std::string log = Log();
    // The start action from state 4 to state 7, marker 001-002, failed, and the state went back to
    // 4 with the reason in parentheses.
    EXPECT_TRUE(Holds(log, "] lib.programstatemanager error-[001-002] action failed ( 4,7 )-state back to 4 ( "
                           "network settings unreadable )\r\n"))
        << log;
    EXPECT_FALSE(Holds(log, "] start watching\r\n"));
    EXPECT_TRUE(Holds(log, "] program stop (from idle)\r\n")) << log;
}

namespace {

// Standard error of the headless program that posts the exit request the moment it shows
// the given text, as a SIGTERM arriving just then would.
class TPostingStream : public std::stringbuf {
public:
    // Output reaches the buffer either one character at a time, through overflow, or as a block,
    // through xsputn. Both paths go through Note, then store the text as a plain stringbuf would.
    TPostingStream(std::string trigger, TMessagePoster& poster) : _sTrigger(std::move(trigger)), _oPoster(poster) {}
    std::string Seen() const { return _sSeen; }

protected:
    int overflow(int c) override {
        if (c != traits_type::eof()) Note(std::string(1, static_cast<char>(c)));
        return std::stringbuf::overflow(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        Note(std::string(s, static_cast<std::size_t>(n)));
        return std::stringbuf::xsputn(s, n);
    }

private:
    void Note(const std::string& text) {
        std::lock_guard lock(_mSeen);
        _sSeen += text;
        // The whole text seen so far is searched, so the trigger is also found when it is split
        // across writes. _lPosted makes sure the exit request is posted only once.
        if (!_lPosted && _sSeen.find(_sTrigger) != std::string::npos) {
            _lPosted = true;
            _oPoster.Post(WM_EXIT_REQUESTED, 0, 0);
        }
    }

    const std::string _sTrigger;
    TMessagePoster& _oPoster;
    std::mutex _mSeen;
    std::string _sSeen;
    bool _lPosted = false;
};

}  // namespace

// The exit request arrives while the automatic start waits for the server: it waits for
// the start to end, then ends the program, without a further message to wake the loop.
TEST_F(ProgramBodyTest, HeadlessExitRequestedWhileWatchingStartsEndsTheProgram) {
    StoreConfiguration([](TConfigurationDataRecord& d) {
        // HTTP to a closed local port, so the automatic start tries to connect and waits.
        d.ptUploadProtocol = tptHttp;
        d.rHttpTransfer.rBase.sUrl = "http://127.0.0.1:" + std::to_string(ClosedPort());
    });
    std::ostringstream out;
    std::unique_ptr<TPostingStream> errBuffer;
    // The stream starts with no buffer because the buffer needs the front end's poster, and the
    // front end needs the stream. rdbuf attaches the buffer once both exist. errBuffer is declared
    // first, so it outlives both err and the front end.
    std::ostream err(nullptr);
    THeadlessFrontEnd frontEnd({"/headless", "start_watch"}, out, err);
    errBuffer = std::make_unique<TPostingStream>("connecting to filekey host", *frontEnd.Poster());
    err.rdbuf(errBuffer.get());

    // The body runs on another thread so the test can limit its wait to 30 seconds.
    auto body = std::async(std::launch::async, [&] { return RunProgramBody(frontEnd, sandbox.platform); });
    const bool ended = body.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // A loop left waiting is woken, so that the test fails instead of hanging.
    if (!ended) frontEnd.Poster()->Post(WM_NEWLOGLINES, 0, 0);
    // get waits for the body to end before the assertion on ended, so the thread has finished
    // before the test returns.
    EXPECT_EQ(body.get(), kExitNormal);
    ASSERT_TRUE(ended) << errBuffer->Seen();
    EXPECT_TRUE(Holds(Log(), "] program stop (from idle)\r\n")) << Log();
}
