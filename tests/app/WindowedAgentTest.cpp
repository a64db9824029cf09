// The real program with its windows, on an X server of the test's own driven by xdotool:
// the keys of the main window against the local filekey server, SIGTERM as Exit answered
// "Yes", also while the configuration window has a box open above it; minimising into a
// notification area and back, or, without one, into an ordinary minimised window; Help of the installed program through the desktop's opener; and the
// headless fallback where no display can be opened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/AgentProcess.h"
#include "tests/support/FilekeyPeer.h"
#include "tests/support/WaitFor.h"
#include "tests/support/XSession.h"

namespace {

const std::string kIdle = "ZELKO KMR Transfer - idle";
const std::string kWatching = "ZELKO KMR Transfer - watching";

class WindowedAgentTest : public TAgentFixture {
protected:
    std::unique_ptr<TAgentProcess> StartAgent(const TXSession& x, const std::vector<std::string>& arguments) {
        return std::make_unique<TAgentProcess>(sandbox, arguments, "windowed", "",
                                               std::vector<std::string>{"DISPLAY=" + x.Display(), "QT_QPA_PLATFORM="});
    }
    // Keys (separated by blanks) go to the window that has the focus, as a person's would:
    // in one go, since activating the window again between two keys may lose the second.
    static void Press(const TXSession& x, const std::string& window, const std::string& keys) {
        std::vector<std::string> command{"xdotool", "key", "--clearmodifiers"};
        for (std::size_t at = 0; at < keys.size();) {
            const std::size_t end = std::min(keys.find(' ', at), keys.size());
            command.push_back(keys.substr(at, end - at));
            at = end + 1;
        }
        ASSERT_TRUE(x.Run({"xdotool", "windowactivate", "--sync", window}));
        ASSERT_TRUE(x.Run(command));
    }
};

}  // namespace

TEST_F(WindowedAgentTest, KeysStartStopAndExitWhileFilesReachTheServer) {
    TXSession x({});
    TFilekeyPeer server(sandbox.Path("server"), {.lPlain = true});
    Import([&](TConfigurationDataRecord& d) { d.rHttpTransfer.rBase.sUrl = server.Url(); });
    auto agent = StartAgent(x, {"/nosplash"});
    const std::string window = x.AwaitWindow(kIdle);
    ASSERT_FALSE(window.empty()) << agent->Errors();

    Press(x, window, "alt+r");
    ASSERT_FALSE(x.AwaitWindow(kWatching).empty());
    ASSERT_TRUE(WaitForLog("] start watching\r\n"));
    sandbox.WriteFile("data/ama/PNR0001.txt", "amadeus booking\r\n");
    sandbox.WriteFile("data/sabre/S0001.txt", "sabre booking\r\n");
    ASSERT_TRUE(waitFor([&] { return server.Files().size() == 2; }, kLongWait));
    ASSERT_TRUE(waitFor(
        [&] { return FileCount(sandbox.Path("bak/ama")) == 1 && FileCount(sandbox.Path("bak/sabre")) == 1; },
        kLongWait));

    Press(x, window, "alt+p");
    ASSERT_FALSE(x.AwaitWindow(kIdle).empty());
    Press(x, window, "alt+x");
    const std::string question = x.AwaitWindow("ZELKO KMR Transfer");
    ASSERT_FALSE(question.empty());
    Press(x, question, "alt+y");
    EXPECT_EQ(agent->Wait(), 0) << agent->Errors();
    EXPECT_TRUE(home.LogHolds("] stop watching, now idle\r\n"));
    EXPECT_TRUE(home.LogHolds("] program stop (from idle)\r\n"));
}

TEST_F(WindowedAgentTest, SigtermWhileWatchingIsExitAnsweredYes) {
    TXSession x({});
    TFilekeyPeer server(sandbox.Path("server"), {.lPlain = true});
    Import([&](TConfigurationDataRecord& d) { d.rHttpTransfer.rBase.sUrl = server.Url(); });
    auto agent = StartAgent(x, {"start_watch"});
    ASSERT_FALSE(x.AwaitWindow(kWatching).empty()) << agent->Errors();
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(), 0) << agent->Errors();
    EXPECT_TRUE(home.LogHolds("] program stop (from watch)\r\n"));
    EXPECT_FALSE(std::filesystem::exists(home.LockFile()));
}

// Nobody is left to answer the refusal of a save: SIGTERM closes it and the configuration
// window with their cancelling answers, the program ends as Exit answered "Yes", and the
// stored configuration stays as it was.
TEST_F(WindowedAgentTest, SigtermWhileASaveRefusalIsOpenAboveTheConfigurationEndsTheProgram) {
    TXSession x({});
    Import();
    const std::string stored = TSandbox::ReadFile(home.ConfigurationFile());
    auto agent = StartAgent(x, {"/nosplash"});
    const std::string window = x.AwaitWindow(kIdle);
    ASSERT_FALSE(window.empty()) << agent->Errors();
    Press(x, window, "alt+u");
    const std::string configuration = x.AwaitWindow("Configuration");
    ASSERT_FALSE(configuration.empty()) << agent->Errors();
    // The password, the menu up to "Setup password", into its first field: a wrong old password.
    Press(x, configuration, "o p a l g r e y alt+o alt+m Up Return w r o n g alt+s");
    ASSERT_FALSE(x.AwaitWindow("ZELKO KMR Transfer").empty()) << agent->Errors();

    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(), 0) << agent->Errors();
    EXPECT_TRUE(home.LogHolds("] program stop (from idle)\r\n")) << home.Log();
    EXPECT_FALSE(home.LogHolds("] saving configuration\r\n"));
    EXPECT_EQ(TSandbox::ReadFile(home.ConfigurationFile()), stored);
}

TEST_F(WindowedAgentTest, MinimisedIntoTheNotificationAreaAndBackByAClick) {
    TXSession x({.lWindowManager = true, .lNotificationArea = true});
    Import();
    auto agent = StartAgent(x, {"/nosplash"});
    const std::string window = x.AwaitWindow(kIdle);
    ASSERT_FALSE(window.empty()) << agent->Errors();
    ASSERT_TRUE(x.Run({"xdotool", "windowminimize", window}));
    ASSERT_TRUE(waitFor([&] { return x.VisibleWindow(kIdle).empty(); }));
    // The icon is the program's small window inside the panel.
    std::string icon;
    ASSERT_TRUE(waitFor([&] {
        const std::string panel = x.Run({"xdotool", "search", "--classname", "panel"}).value_or("");
        const std::string tree = x.Run({"xwininfo", "-tree", "-id", panel.substr(0, panel.find('\n'))}).value_or("");
        const std::size_t at = tree.find("zelkotransfer");
        if (at == std::string::npos) return false;
        const std::size_t id = tree.rfind("0x", at);
        icon = tree.substr(id, tree.find(' ', id) - id);
        return true;
    }));
    ASSERT_TRUE(x.Run({"xdotool", "mousemove", "--window", icon, "8", "8", "click", "1"}));
    EXPECT_FALSE(x.AwaitWindow(kIdle).empty());
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(), 0);
}

TEST_F(WindowedAgentTest, WithoutNotificationAreaMinimisingLeavesAMinimisedWindow) {
    TXSession x({});
    Import();
    auto agent = StartAgent(x, {"/nosplash"});
    const std::string window = x.AwaitWindow(kIdle);
    ASSERT_FALSE(window.empty()) << agent->Errors();
    ASSERT_TRUE(x.Run({"xdotool", "windowminimize", window}));
    EXPECT_TRUE(waitFor([&] {
        return x.Run({"xprop", "-id", window, "WM_STATE"}).value_or("").find("Iconic") != std::string::npos;
    }));
    // Still there, waiting to be brought back.
    EXPECT_TRUE(x.Run({"xdotool", "search", "--name", "^" + kIdle + "$"}).has_value());
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(), 0);
}

TEST_F(WindowedAgentTest, HelpOfTheInstalledProgramOpensItsHelpAtTheMainWindowTopic) {
    const std::string root = sandbox.Path("root");
    const std::string install = "DESTDIR='" + root + "' '" ZELKO_CMAKE "' --install '" ZELKO_BUILD_DIR
                                "' --prefix /usr >'" + sandbox.Path("install.log") + "' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << TSandbox::ReadFile(sandbox.Path("install.log"));

    // A bare desktop: xdg-open finds no desktop environment and no program for HTML files,
    // and falls back to $BROWSER, the stand-in that notes the address it was given.
    const std::string received = sandbox.Path("browser-received.txt");
    const std::string bin = sandbox.Path("bin");
    const auto script = [&](const std::string& name, const std::string& body) {
        const std::string file = sandbox.WriteFile("bin/" + name, "#!/bin/sh\n" + body);
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        return file;
    };
    const std::string browser = script("stand-in-browser", "printf '%s\\n' \"$1\" > '" + received + "'\n");
    script("run-mailcap", "exit 1\n");
    script("mimeopen", "exit 1\n");
    std::filesystem::create_directories(sandbox.Path("xdg/dirs"));
    TXSession x({});
    Import();
    TAgentProcess agent(sandbox, {"/nosplash"}, "installed", "",
                        {"DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=", "BROWSER=" + browser,
                         "PATH=" + bin + ":" + std::getenv("PATH"), "XDG_DATA_DIRS=" + sandbox.Path("xdg/dirs"),
                         "XDG_CONFIG_DIRS=" + sandbox.Path("xdg/dirs"), "DESKTOP_SESSION=", "KDE_FULL_SESSION=",
                         "GNOME_DESKTOP_SESSION_ID=", "MATE_DESKTOP_SESSION_ID=", "DBUS_SESSION_BUS_ADDRESS="},
                        root + "/usr/bin/zelkotransfer");
    const std::string window = x.AwaitWindow(kIdle);
    ASSERT_FALSE(window.empty()) << agent.Errors();

    Press(x, window, "alt+h");
    ASSERT_TRUE(waitFor([&] { return TSandbox::ReadFile(received).find('\n') != std::string::npos; }, kLongWait))
        << agent.Errors();
    EXPECT_EQ(TSandbox::ReadFile(received), "file://" + root + "/usr/share/zelkotransfer/zelkotransfer_en.html#topic-200000\n");
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(), 0) << agent.Errors();
}

TEST_F(WindowedAgentTest, WithoutADisplayItRunsHeadlessAndSaysSo) {
    TAgentProcess agent(sandbox, {}, "nodisplay", "", {"DISPLAY=:99999", "QT_QPA_PLATFORM="});
    EXPECT_EQ(agent.Wait(), 2);
    EXPECT_NE(agent.Errors().find("zelkotransfer: no display can be opened, running headless"), std::string::npos)
        << agent.Errors();
    EXPECT_TRUE(home.LogHolds("] no display can be opened, running headless\r\n"));
}
