// The controller on a real configuration file in a sandbox, with a scripted person: what
// it builds, the dialog after a failed read, the transitions with their questions, and
// the checks before watching starts (against the local filekey server where one is needed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "collect/OFileCollector.h"
#include "config/OConfigurationData.h"
#include "config/OConfigurationDocument.h"
#include "config/OConfigurationFile.h"
#include "config/OConfigurator.h"
#include "foundation/MessagePoster.h"
#include "foundation/VeltEnvironment.h"
#include "shell/MainWindowRole.h"
#include "shell/OController.h"
#include "shell/VeltStateManagerForProgram.h"
#include "tests/support/AgentConfiguration.h"
#include "tests/support/FilekeyPeer.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NothingLost.h"
#include "tests/support/Ports.h"
#include "tests/support/RecordingPoster.h"
#include "tests/support/ScriptedUserInterface.h"
#include "tests/support/WaitFor.h"
#include "transfer/OFileSender.h"

namespace fs = std::filesystem;

namespace {

// The exit question is compared as a whole, tabs and CRLF pairs included, so any change to the
// spacing of the controller's text fails these tests.
const std::string kQuestionExit = "Are you sure you want to exit ?\t\r\n\r\n( program will not longer run )\t";
// This text comes in an information box with only an OK button whenever Setup is asked for without
// elevation, both from idle and from "not configured".
const std::string kRerunAsAdministrator = "Please rerun program as administrator to enter program setup\t";
// The key has exactly 32 characters; the watching cases use it as is, one shorter and one longer,
// to show that only this length lets watching start.
const std::string kKey32 = "0123456789abcdef0123456789ABCDEF";

// Each test uses environment and sandbox, which this class does not declare, together with the
// scripted ui and the recording poster below.
class ControllerTest : public TElevatedTest {
protected:
    ControllerTest() : TElevatedTest(true) {}
    // The controller was given ui, poster and environment, so it is ended in the destructor body,
    // before any member or the base part goes away.
    ~ControllerTest() override { controller.reset(); }

    // The log and configuration names are appended with no separator, so the tests rely on
    // sCommonApplicationData ending in one.
    std::string AppDir() const { return environment.Paths().sCommonApplicationData; }
    std::string LogFile() const { return AppDir() + "zelkotransfer.log"; }
    std::string ConfigurationFile() const { return AppDir() + "zelkotransfer.cfg"; }
    std::string Dir(const std::string& relative) const { return sandbox.Folder(relative); }

    // An HTTPS configuration with one rule whose servers answer nowhere, changed by edit.
    void StoreConfiguration(const std::function<void(TConfigurationDataRecord&)>& edit = {}) {
        StoreAgentConfiguration(environment, sandbox, tptHttp, edit);
    }
    // This writes raw document text through TConfigurationFile, past the data record, so a test
    // can store what the record cannot hold, such as an unknown protocol code.
    void StoreDocument(const std::string& document) {
        TConfigurationFile file(ConfigurationFile(), "zelkotransfer", environment.ProgramData().sProgramLicenceb);
        file.XMLStream() = document;
        file.Write(true);
    }

    TController& NewController() {
        // The old controller is ended before the next one is built, so each case starts from a
        // fresh controller and never shares one with an earlier case.
        controller.reset();
        TControllerOptions options;
        // The process id makes the file queue mutex name differ between test processes running at
        // the same time.
        options.sFileQueueMutexName = "ZELKOTEST_CONTROLLER_" + std::to_string(getpid());
        controller = std::make_unique<TController>(environment, ui, &poster, options);
        return *controller;
    }
    // Ends the controller, so that its writer has put every line into the file.
    std::string FinalLog() {
        // After this the controller pointer is null, so a test calls FinalLog only once it needs
        // nothing more from the controller.
        controller.reset();
        return TSandbox::ReadFile(LogFile());
    }

    // The answers are scripted here (aAnswers, oScreen.iAnswer), and what the controller showed is
    // recorded here (aBoxes, aAnnounced, aOneLineTexts, aHelpFiles).
    TScriptedUserInterface ui;
    TRecordingPoster poster;
    std::unique_ptr<TController> controller;
};

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// With a valid file the controller goes straight to idle, asks nothing, builds all four workers
// without starting any, and creates the log; the log driver id stays 0 until a main window is
// created.
TEST_F(ControllerTest, ReadConfigurationReachesIdleWithEveryWorkerNoneRunning) {
    StoreConfiguration();
    TController& c = NewController();
    EXPECT_EQ(c.CurrentState(), stIdle);
    EXPECT_TRUE(ui.aBoxes.empty());
    ASSERT_NE(c.FileQueue(), nullptr);
    ASSERT_NE(c.FileCollector(), nullptr);
    ASSERT_NE(c.FileSender(), nullptr);
    ASSERT_NE(c.NewVersionChecker(), nullptr);
    EXPECT_FALSE(c.FileCollector()->Started());
    EXPECT_FALSE(c.FileSender()->Started());
    EXPECT_EQ(c.LogWriteDriverStringListId(), 0);
    EXPECT_TRUE(fs::exists(LogFile()));
}

TEST_F(ControllerTest, FailedReadAsksWhetherToConfigure) {
    // The expected text names the full path of the configuration file that was looked for.
    const std::string noFileText = "No or bad configuration file found ( " + ConfigurationFile() +
                                   " )\t\r\n\r\nSetup configuration will start now\t";
    // Each case gives how the file is stored, the scripted answer, the state expected after
    // construction and the box text expected.
    const struct {
        std::string sName;
        std::function<void()> store;
        TMessageButton answer;  // mbNone: the default button
        std::int32_t iState;
        std::string sText;  // empty: the no-file text
    } cases[] = {
        {"no file, default answer", [] {}, mbNone, stFinishing, ""},
        {"no file, cancelled", [] {}, mbCancel, stFinishing, ""},
        {"no file, accepted", [] {}, mbOK, stStart, ""},
        {"unknown protocol code",
         [&] {
             // The document is composed from default data, so it holds a valid protocol attribute
             // that can be swapped out.
             TConfigurationData data(environment);
             std::string document = ComposeConfigurationDocument(data);
             const std::string attribute = "upload_protocol=\"2\"";
             // If the composed document lacked this attribute, find would give npos and replace
             // would throw std::out_of_range, failing the case.
             document.replace(document.find(attribute), attribute.size(), "upload_protocol=\"7\"");
             StoreDocument(document);
         },
         mbCancel, stFinishing, ""},
        {"data directory missing",
         [&] {
             // The data directory points at a sandbox path that is never created, so the read
             // fails with the per-user problem text instead of the no-file text.
             StoreConfiguration(
                 [&](TConfigurationDataRecord& d) { d.rWatchingRules.slDataDirs = {sandbox.Path("gone")}; });
         },
         mbCancel, stFinishing,
         "Configuration problem for current user\r\n\r\n( for CRS type: Amadeus no read/write permission in data "
         "directory: " +
             sandbox.Path("gone") + " )\t\r\n\r\nSetup configuration will start now\t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sName);
        controller.reset();
        // An earlier case may have stored a file, so it is removed before each case stores its own
        // or none.
        fs::remove(ConfigurationFile());
        c.store();
        ui = TScriptedUserInterface();
        // With mbNone nothing is scripted, and the box falls back to its default button, mbHelp,
        // which leads to stFinishing.
        if (c.answer != mbNone) ui.aAnswers = {c.answer};
        TController& made = NewController();

        EXPECT_EQ(made.CurrentState(), c.iState);
        ASSERT_EQ(ui.aBoxes.size(), 1u);
        const TMessageBoxRequest& box = ui.aBoxes[0];
        EXPECT_EQ(box.sText, c.sText.empty() ? noFileText : c.sText);
        EXPECT_EQ(box.kind, TMessageKind::Warning);
        EXPECT_EQ(box.buttons, mbOK | mbCancel | mbHelp);
        // Help is the default button, so a bare Enter never starts setup; only an explicit OK
        // leads to stStart.
        EXPECT_EQ(box.defaultButton, mbHelp);
        EXPECT_EQ(box.iHelpContext, 110000);
        // Two help file settings are recorded for the box: the program's English help file, then
        // an empty one.
        EXPECT_EQ(ui.aHelpFiles, (std::vector<std::string>{sandbox.Path("bin/zelkotransfer") + "_en.html", ""}));
        // Ending right away: nothing is built that would have to be torn down.
        const bool workers = c.iState != stFinishing;
        // For example, "no file, accepted" ends in stStart, so all four workers exist; every other
        // case ends in stFinishing and builds none.
        EXPECT_EQ(made.FileQueue() != nullptr, workers);
        EXPECT_EQ(made.FileCollector() != nullptr, workers);
        EXPECT_EQ(made.FileSender() != nullptr, workers);
        EXPECT_EQ(made.NewVersionChecker() != nullptr, workers);
    }
}

TEST_F(ControllerTest, StartWatchingChecksInOrder) {
    // This local filekey server lives in the sandbox; each case sets its control text, and the
    // stored URL points at it.
    TFilekeyPeer server(sandbox.Path("server"), {.lPlain = true});
    const struct {
        std::string sName;
        std::function<void(TConfigurationDataRecord&)> edit;
        std::string sFailure;  // empty: watching starts
        bool lOneLineWindow;   // "connecting to filekey host..." shown
        // An empty control text leaves the server's default behaviour; only the dictionary cases
        // set one.
        std::string sServerControl = "";
    } cases[] = {
        {"another machine's address", [](auto& d) { d.rProgram.sPermittedIP = "192.168.10.21"; },
         "cannot start watching-this machine has not permitted IP, please check configuration", false},
        {"this machine's address, key of 32",
         [&](auto& d) {
             // This differs from the failing case above only in its last number; together with a
             // 32-character key, watching starts and the connecting line is shown.
             d.rProgram.sPermittedIP = "192.168.10.20";
             d.rHttpTransfer.rBase.sEncryptionKey = kKey32;
         },
         "", true},
        {"key of 31", [](auto& d) { d.rHttpTransfer.rBase.sEncryptionKey = kKey32.substr(1); },
         "cannot start watching-encryption key not set, please configure program", false},
        {"key of 33", [](auto& d) { d.rHttpTransfer.rBase.sEncryptionKey = kKey32 + "x"; },
         "cannot start watching-encryption key not set, please configure program", false},
        {"server checked and verified", [](auto& d) { d.rHttpTransfer.rCheck.lValidCertOnWatchAndUpload = true; }, "",
         true},
        {"server refuses the login",
         [](auto& d) {
             d.rHttpTransfer.rCheck.lValidCertOnWatchAndUpload = true;
             // The certificate check is on, so the server is asked, and it refuses this password.
             d.rHttpTransfer.rBase.sPassword = "wrong";
         },
         "cannot start watching-bad configuration ( bad user or password ), please check configuration", false},
        // Watching would pass over every rule on every pass, with a line for each.
        {"a dictionary without entries", [](auto&) {},
         "cannot start watching-the encoding dictionary has no encoding for the CRS types of the watching rules", true,
         R"({"encoding": {"encodings": []}})"},
        {"a dictionary for other CRS types only", [](auto&) {},
         "cannot start watching-the encoding dictionary has no encoding for the CRS types of the watching rules", true,
         R"({"encoding": {"encodings": [["sabre", "utf8"]]}})"},
        {"FTP still checks the HTTPS host",
         [](auto& d) {
             // Under FTP with the HTTPS check on, the HTTPS URL is still contacted; the closed
             // port makes it fail with "unable to connect".
             d.ptUploadProtocol = tptFtp;
             d.rHttpTransfer.rCheck.lValidCertOnWatchAndUpload = true;
             d.rHttpTransfer.rBase.sUrl = "http://127.0.0.1:" + std::to_string(ClosedPort());
         },
         "cannot start watching-bad configuration ( unable to connect ), please check configuration", false},
        {"FTP without the check asks no server",
         [](auto& d) {
             d.ptUploadProtocol = tptFtp;
             // Without the check nothing is contacted, so the same closed port does not stop
             // watching and no connecting line appears.
             d.rHttpTransfer.rBase.sUrl = "http://127.0.0.1:" + std::to_string(ClosedPort());
         },
         "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sName);
        controller.reset();
        // The log is removed so that its checks see only this case's lines.
        fs::remove(LogFile());
        server.SetControl(c.sServerControl);
        // The server URL is set first, so an edit that sets sUrl itself overrides it.
        StoreConfiguration([&](TConfigurationDataRecord& d) {
            d.rHttpTransfer.rBase.sUrl = server.Url();
            c.edit(d);
        });
        ui = TScriptedUserInterface();
        TController& made = NewController();
        ASSERT_EQ(made.CurrentState(), stIdle);
        // The document keeps only the section of the protocol in use: what FTP does with the
        // HTTPS settings shows with the data in memory.
        c.edit(made.ConfigurationData()._rData);
        made.RunChangeState("003-001", stWatching, true);

        const bool started = c.sFailure.empty();
        EXPECT_EQ(made.CurrentState(), started ? stWatching : stIdle);
        EXPECT_EQ(made.FileCollector()->Started(), started);
        EXPECT_EQ(made.FileSender()->Started(), started);
        // A failed start announces nothing and leaves the state at idle.
        EXPECT_EQ(ui.aAnnounced, started ? std::vector<std::int32_t>{stWatching} : std::vector<std::int32_t>{});
        EXPECT_EQ(ui.aOneLineTexts, c.lOneLineWindow ? std::vector<std::string>{"connecting to filekey host..."}
                                                     : std::vector<std::string>{});
        // No case shows a box: a failure reaches the person only through the log line checked
        // below.
        EXPECT_TRUE(ui.aBoxes.empty());
        if (started) {
            // Nothing is being sent: stopping asks no question.
            made.RunChangeState("004-001", stIdle, true);
            EXPECT_EQ(made.CurrentState(), stIdle);
            EXPECT_FALSE(made.FileCollector()->Started());
            EXPECT_FALSE(made.FileSender()->Started());
            EXPECT_TRUE(ui.aBoxes.empty());
            // Stopping leaves its own one-line text after the connecting one.
            EXPECT_EQ(ui.aOneLineTexts.back(), "stopping on user request...");
        }
        const std::string log = FinalLog();
        if (started) {
            EXPECT_TRUE(Holds(log, "] start watching\r\n"));
            EXPECT_TRUE(Holds(log, "] stop watching, now idle\r\n"));
        } else {
            EXPECT_TRUE(Holds(log, "] " + c.sFailure + "\r\n")) << log;
            // The failure text is followed by CRLF, and no start line appears, so a failed check
            // writes no start line.
            EXPECT_FALSE(Holds(log, "start watching\r\n"));
        }
    }
}

TEST_F(ControllerTest, SetupFromIdleNeedsElevation) {
    StoreConfiguration();
    const struct {
        std::string sName;
        bool lElevated;
        int iScreenAnswer;
        std::vector<std::string> aLines;  // in the log, in this order
    } cases[] = {
        {"not elevated", false, TConfigurationScreenPort::kSaved, {}},
        {"elevated, cancelled", true, TConfigurationScreenPort::kCancelled, {"] entering configuration"}},
        {"elevated, saved",
         true,
         TConfigurationScreenPort::kSaved,
         {"] entering configuration", "] saving configuration"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sName);
        // Each case sets elevation on the sandbox platform before the controller is built.
        sandbox.platform.lRunningElevated = c.lElevated;
        ui = TScriptedUserInterface();
        ui.oScreen.iAnswer = c.iScreenAnswer;
        controller.reset();
        fs::remove(LogFile());
        NewController().RunChangeState("005-001", stConfiguration, true);

        // Every case ends in idle, whether setup was refused, cancelled or saved.
        EXPECT_EQ(controller->CurrentState(), stIdle);
        // The configuration screen is shown only when running elevated.
        EXPECT_EQ(ui.oScreen.iShown, c.lElevated ? 1 : 0);
        if (c.lElevated) {
            EXPECT_TRUE(ui.aBoxes.empty());
        } else {
            ASSERT_EQ(ui.aBoxes.size(), 1u);
            EXPECT_EQ(ui.aBoxes[0].sText, kRerunAsAdministrator);
            EXPECT_EQ(ui.aBoxes[0].kind, TMessageKind::Information);
            EXPECT_EQ(ui.aBoxes[0].buttons, mbOK);
        }
        // The nested step back to idle is announced, and so is the outer one.
        EXPECT_EQ(ui.aAnnounced, (std::vector<std::int32_t>{stIdle, stIdle}));
        const std::string log = FinalLog();
        std::size_t at = 0;
        for (const std::string& line : c.aLines) {
            // Each line is searched from where the previous one was found, so the order is
            // checked; once a line is missing, at stays npos and every later search fails too.
            at = log.find(line, at);
            EXPECT_NE(at, std::string::npos) << line;
        }
        if (c.aLines.empty()) {
            // Not elevated, the log has no "entering configuration" at all, not just fewer lines.
            EXPECT_FALSE(Holds(log, "entering configuration"));
        }
    }
}

TEST_F(ControllerTest, FirstStartConfigurationEndsConfiguredOrNotConfigured) {
    const struct {
        std::string sName;
        bool lElevated;
        int iScreenAnswer;
        std::int32_t iState;
        std::size_t iBoxes;  // the configuration error box, then the elevation info box
    } cases[] = {
        {"saved", true, TConfigurationScreenPort::kSaved, stIdle, 1},
        {"cancelled", true, TConfigurationScreenPort::kCancelled, stNotConfigured, 1},
        {"not elevated", false, TConfigurationScreenPort::kSaved, stNotConfigured, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sName);
        sandbox.platform.lRunningElevated = c.lElevated;
        controller.reset();
        fs::remove(ConfigurationFile());
        ui = TScriptedUserInterface();
        // There is no file, so the first box is the configuration error; OK takes the controller
        // to stStart.
        ui.aAnswers = {mbOK};
        ui.oScreen.iAnswer = c.iScreenAnswer;
        TController& made = NewController();
        ASSERT_EQ(made.CurrentState(), stStart);
        // From stStart the configuration step ends in idle only when saved; a cancel or a missing
        // elevation leaves stNotConfigured.
        made.RunChangeState("001-001", stConfiguration, true);
        EXPECT_EQ(made.CurrentState(), c.iState);
        EXPECT_EQ(ui.aBoxes.size(), c.iBoxes);
        // The first announced state is the one that configuration ended in.
        EXPECT_EQ(ui.aAnnounced.front(), c.iState);
    }
    // From "not configured", Setup without elevation stays there.
    ui.aAnnounced.clear();
    controller->RunChangeState("005-001", stConfiguration, true);
    EXPECT_EQ(controller->CurrentState(), stNotConfigured);
    EXPECT_EQ(ui.aBoxes.back().sText, kRerunAsAdministrator);

    // Ending without a configuration says so in the log, as every other end does.
    controller->RunChangeState("002-010", stFinishing, true);
    EXPECT_EQ(controller->CurrentState(), stFinishing);
    // The stop line names the state it was left from, here not configured.
    EXPECT_TRUE(Holds(FinalLog(), "] program stop (from not configured)\r\n"));
}

TEST_F(ControllerTest, ExitFromIdleIsConfirmed) {
    StoreConfiguration();
    TController& c = NewController();
    TMainWindowRole mainWindow(c, &poster, {});
    mainWindow.Create();
    ui.aAnswers = {mbNo};
    // The scripted No keeps the program in idle, and RequestClose reports false.
    EXPECT_FALSE(mainWindow.RequestClose());
    EXPECT_EQ(c.CurrentState(), stIdle);
    ASSERT_EQ(ui.aBoxes.size(), 1u);
    EXPECT_EQ(ui.aBoxes[0].sText, kQuestionExit);
    EXPECT_EQ(ui.aBoxes[0].buttons, mbYes | mbNo);

    // No answer is scripted for the second request, and this one closes the window and finishes
    // the program.
    EXPECT_TRUE(mainWindow.RequestClose());
    EXPECT_EQ(c.CurrentState(), stFinishing);
    const std::string log = FinalLog();
    EXPECT_TRUE(
        Holds(log, "] program start ( ZELKO KMR Transfer " + environment.ProgramData().sProgramVersion + " )"));
    EXPECT_TRUE(Holds(log, "] program stop (from idle)\r\n"));
}

TEST_F(ControllerTest, MainWindowRoleCountsAndReportsRefusedRequests) {
    StoreConfiguration();
    TController& c = NewController();
    TMainWindowRole mainWindow(c, &poster, {});
    mainWindow.Create();
    // Creating the main window logs in as "agent", sets the help file and registers a log driver,
    // which makes the id non-zero.
    EXPECT_EQ(ui.aLogins, std::vector<std::string>{"agent"});
    EXPECT_EQ(ui.sHelpFile, sandbox.Path("bin/zelkotransfer") + "_en.html");
    EXPECT_NE(c.LogWriteDriverStringListId(), 0);

    mainWindow.HandleMessage(WM_FILEQUEUED, 0, 0);
    mainWindow.HandleMessage(WM_FILEQUEUED, 0, 0);
    // Each WM_FILEQUEUED adds one to the queue count, so two give 2; WM_FILESPROCESSED with 3 and
    // 1 sets processed to 3 and errors to 1.
    mainWindow.HandleMessage(WM_FILESPROCESSED, 3, 1);
    EXPECT_EQ(mainWindow.Counters().iFilesQueue, 2);
    EXPECT_EQ(mainWindow.Counters().iFilesProcessed, 3);
    EXPECT_EQ(mainWindow.Counters().iFilesErrors, 1);

    // Stop while idle: refused by the state manager, told to the person, the program goes on.
    mainWindow.Stop();
    EXPECT_EQ(c.CurrentState(), stIdle);
    ASSERT_EQ(ui.aBoxes.size(), 1u);
    EXPECT_EQ(ui.aBoxes[0].kind, TMessageKind::Error);
    // The refusal comes back as an error box whose text carries the state manager's code and
    // message as they stand.
    EXPECT_EQ(ui.aBoxes[0].sText, "TProgramStateManager error: [004-001] cannot run action-same states ( 4 )");

    // The session ends while idle: no question, the log says why the program stopped.
    EXPECT_TRUE(mainWindow.EndSession());
    EXPECT_EQ(c.CurrentState(), stLogOffFromIdle);
    const std::string log = FinalLog();
    EXPECT_TRUE(Holds(log, "error-[004-001] cannot run action-same states ( 4 )\r\n"));
    EXPECT_TRUE(Holds(log, "] program stop (user logs off from idle)\r\n"));
}

TEST_F(ControllerTest, AConfigurationThatCannotBeWrittenIsNotSavedAndTheProgramGoesOn) {
    const struct {
        std::string sName;
        bool lConfigured;
        std::int32_t iBefore, iAfter;
    } cases[] = {
        {"setup from idle", true, stIdle, stIdle},
        {"first start", false, stStart, stNotConfigured},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sName);
        controller.reset();
        fs::remove(LogFile());
        fs::remove(ConfigurationFile());
        // Only the setup-from-idle case has a configuration to start from; the first-start case
        // starts without one.
        if (c.lConfigured) StoreConfiguration();
        ui = TScriptedUserInterface();
        ui.aAnswers = {mbOK};  // a first start: yes, configure
        ui.oScreen.iAnswer = TConfigurationScreenPort::kSaved;
        TController& made = NewController();
        ASSERT_EQ(made.CurrentState(), c.iBefore);
        TMainWindowRole mainWindow(made, &poster, {});
        mainWindow.Create();
        // The new file cannot take the name, as in a read-only folder or on a full disk.
        fs::remove(ConfigurationFile());
        // A directory with content now holds the file's name, so the configuration file cannot be
        // created there.
        fs::create_directories(ConfigurationFile() + "/in-the-way");
        // Boxes from construction are cleared, so the check below covers only the failed save.
        ui.aBoxes.clear();
        if (c.lConfigured) {
            mainWindow.Setup();
        } else {
            // On a first start, Activate opens the first-start configuration, and the screen
            // answers "saved".
            mainWindow.Activate();
        }

        // The screen was told why; the program goes on as a cancelled configuration leaves it.
        const std::string failure = "TConfigurationFile cannot create configuration file (" + ConfigurationFile() + "): ";
        // rfind with position 0 checks only that the message starts with the failure text; the
        // rest of it is not checked.
        EXPECT_EQ(ui.oScreen.sStoreFailure.rfind(failure, 0), 0u) << ui.oScreen.sStoreFailure;
        EXPECT_EQ(made.CurrentState(), c.iAfter);
        EXPECT_TRUE(ui.aBoxes.empty());
        EXPECT_EQ(ui.aAnnounced.back(), c.iAfter);
        // Yes confirms the exit question that idle and not-configured both ask here.
        ui.aAnswers = {mbYes};
        EXPECT_TRUE(mainWindow.RequestClose());
        EXPECT_EQ(made.CurrentState(), stFinishing);
        const std::string log = FinalLog();
        EXPECT_TRUE(Holds(log, "] error-configuration not saved ( " + failure)) << log;
        EXPECT_FALSE(Holds(log, "] saving configuration\r\n")) << log;
        // A plain fs::remove at the start of the next case would not delete a non-empty directory,
        // so it is removed here.
        fs::remove_all(ConfigurationFile());
    }
}

TEST_F(ControllerTest, SplitLogFilesAreKeptWithinTheConfiguredMaximumLogSize) {
    // The maximum is 5, which the log line below reports as 5 MB.
    StoreConfiguration([](TConfigurationDataRecord& d) { d.rProgram.iLogMaxSize = 5; });
    // The name is padded for one-digit numbers only, giving zelkotransfer000000.log up to
    // zelkotransfer000005.log.
    const auto splitFile = [&](int number) { return AppDir() + "zelkotransfer00000" + std::to_string(number) + ".log"; };
    for (int number = 0; number < 6; ++number) {
        std::ofstream(splitFile(number), std::ios::binary) << std::string(1048576, 'o');
        // File n is dated 10 - n hours ago, so file 0 is the oldest: six files of 1 MiB each are
        // over the 5 MB limit, and removing the oldest leaves five.
        fs::last_write_time(splitFile(number), fs::file_time_type::clock::now() - std::chrono::hours(10 - number));
    }
    // Nothing else runs, so the old split files are pruned while the controller starts up.
    NewController();
    const std::string log = FinalLog();
    EXPECT_FALSE(fs::exists(splitFile(0)));
    for (int number = 1; number < 6; ++number) EXPECT_TRUE(fs::exists(splitFile(number))) << number;
    EXPECT_TRUE(Holds(log, "] old log file " + splitFile(0) + " removed-split log files exceed max.log size ( 5 MB )\r\n"))
        << log;
}

TEST_F(ControllerTest, NewVersionMessageWhileNotConfiguredOnlyCloses) {
    // There is no configuration file, so this OK takes the controller to stStart before the window
    // is created.
    ui.aAnswers = {mbOK};
    TController& c = NewController();
    TMainWindowRole mainWindow(c, &poster, {});
    mainWindow.Create();
    mainWindow.Activate();  // the first-start configuration, cancelled
    ASSERT_EQ(c.CurrentState(), stNotConfigured);
    // In stNotConfigured the new-version message just finishes the program, with no exit question.
    EXPECT_TRUE(mainWindow.HandleMessage(WM_NEWVERSIONFOUND, 0, 0));
    EXPECT_EQ(c.CurrentState(), stFinishing);
    EXPECT_EQ(ui.aBoxes.size(), 1u);  // the configuration error only: no exit question here
}

TEST_F(ControllerTest, LeavingWatchingDuringTransmissionIsConfirmed) {
    TFilekeyPeer server(sandbox.Path("server"), {.lPlain = true});
    // Longer than the test takes: the transmission is still in progress when it stops.
    server.SetControl(R"({"upload": {"delay": 10}})");
    StoreConfiguration([&](TConfigurationDataRecord& d) {
        d.rHttpTransfer.rBase.sUrl = server.Url();
        // An interval of 1 makes the collector pick the written file up soon.
        d.rWatchingRules.iCollectorInterval = 1;
    });
    TController& c = NewController();
    c.RunChangeState("003-001", stWatching, true);
    ASSERT_EQ(c.CurrentState(), stWatching);
    sandbox.WriteFile("data/ama/PNR0001.txt", "booking");
    // This waits up to 20 seconds until the sender is busy with the file, so both questions below
    // see a transmission in progress.
    ASSERT_TRUE(waitFor([&] { return c.FileSender()->NowSending(); }, std::chrono::seconds(20)));

    // Both the stop and the exit question are answered No, so neither step happens.
    ui.aAnswers = {mbNo, mbNo};
    c.RunChangeState("004-001", stIdle, true);
    c.RunChangeState("002-001", stFinishing, false);
    EXPECT_EQ(c.CurrentState(), stWatching);
    EXPECT_TRUE(c.FileCollector()->Started());
    // Each confirmation calls ProcessMessages once, which gives two calls for the two questions.
    EXPECT_EQ(ui.iProcessMessagesCalls, 2);
    ASSERT_EQ(ui.aBoxes.size(), 2u);
    EXPECT_EQ(
        ui.aBoxes[0].sText,
        "Are you sure you want stop watching now ?\t\r\n\r\n( transmission in progress, confirmation required )\t");
    EXPECT_EQ(ui.aBoxes[1].sText,
              "Are you sure you want to exit ?\t\r\n\r\n( program will not longer run and now transmission is in "
              "progress )\t");

    // Yes: the transmission is broken off, and the file stays to be sent the next time.
    c.RunChangeState("002-001", stFinishing, false);
    EXPECT_EQ(c.CurrentState(), stFinishing);
    EXPECT_FALSE(c.FileSender()->Started());
    EXPECT_EQ(ui.aOneLineTexts.back(), "stopping...");
    // NothingLost checks the data folder, the backup folder and the server store for this file, so
    // a broken-off transmission loses nothing.
    EXPECT_TRUE(NothingLost({{"PNR0001.txt", "booking"}}, sandbox.Path("data/ama"), sandbox.Path("bak/ama"),
                            {server.StoreDir()}, "ama"));
    EXPECT_TRUE(fs::exists(sandbox.Path("data/ama/PNR0001.txt")));
    const std::string log = FinalLog();
    const std::size_t stop = log.find("] stop watching, exiting program\r\n");
    ASSERT_NE(stop, std::string::npos);
    // The program stop line is searched only after the stop-watching line, so the order of the two
    // is checked.
    EXPECT_NE(log.find("] program stop (from watch)\r\n", stop), std::string::npos);
}
