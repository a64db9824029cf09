// The real program on an X server of the test's own, configured from nothing by keyboard
// alone, as an administrator without a mouse would: the prompt, FTP with two hosts, two
// watching rules, the certificate of the local FTPS server; then watching delivers a
// dropped file to that server. The windows are photographed on the way into
// <build>/tests/screenshots/keyboard-configuration/.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/AgentProcess.h"
#include "tests/support/FtpPeer.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/WaitFor.h"
#include "tests/support/XSession.h"

namespace fs = std::filesystem;

namespace {

const std::string kShots = std::string(ZELKO_BUILD_DIR) + "/tests/screenshots/keyboard-configuration";

class KeyboardConfigurationTest : public ::testing::Test {
protected:
    KeyboardConfigurationTest() { fs::create_directories(kShots); }

    // Keys to the window that has the keyboard now, as a person's would go.
    void Keys(const std::vector<std::string>& keys) const {
        std::vector<std::string> command{"xdotool", "key", "--clearmodifiers", "--delay", "80"};
        command.insert(command.end(), keys.begin(), keys.end());
        ASSERT_TRUE(x.Run(command));
    }
    void Type(const std::string& text) const { ASSERT_TRUE(x.Run({"xdotool", "type", "--delay", "30", text})); }
    std::string Await(const std::string& name) const {
        const std::string window = x.AwaitWindow(name);
        EXPECT_FALSE(window.empty()) << "no window \"" << name << "\"\n" << home.Log();
        return window;
    }
    // Waits for the window that holds the keyboard to be the one of that name (message
    // boxes share theirs with the main window at times).
    bool AwaitActive(const std::string& name) const {
        const bool active = waitFor([&] {
            return x.Run({"xdotool", "getactivewindow", "getwindowname"}).value_or("") == name + "\n";
        });
        EXPECT_TRUE(active) << "\"" << name << "\" does not hold the keyboard\n" << home.Log();
        return active;
    }
    void Shoot(const std::string& name) const { x.Run({"scrot", "--overwrite", kShots + "/" + name + ".png"}); }
    // The directory dialog that an empty directory cell opens: the folder typed, Enter.
    void ChooseDirectory(const std::string& directory) const {
        ASSERT_TRUE(AwaitActive("Select directory"));
        Keys({"ctrl+a"});
        Type(directory);
        Keys({"Return"});
        ASSERT_TRUE(AwaitActive("Configuration"));
    }
    // One rule from its CRS type cell on: the type from its list by its first letter,
    // both folders from the dialog, the offered mask, "include".
    void FillRule(const std::string& crsTypeKey, const std::string& data, const std::string& backup) const {
        Keys({"Return", crsTypeKey, "Return", "Return", "Right", "Return"});
        ChooseDirectory(data);
        Keys({"Return", "Right", "Return"});
        ChooseDirectory(backup);
        Keys({"Return", "Right", "Return", "Return", "Right", "Return", "i", "Return", "Return"});
    }

    TSandbox sandbox;
    TAgentHome home{sandbox};
    TXSession x{{}};
};

}  // namespace

TEST_F(KeyboardConfigurationTest, FtpFromNothingByKeysAloneThenADroppedFileReachesTheServer) {
    // Two servers of one certificate: the second host is known once the first is accepted.
    const TTestCertificate certificate = MakeSelfSignedCertificate(sandbox.Folder("pki"), "ftps");
    TFtpPeer first(sandbox.Path("ftps1"), {.lTls = true, .rCertificate = certificate});
    TFtpPeer second(sandbox.Path("ftps2"), {.lTls = true, .rCertificate = certificate});
    const std::string galiData = sandbox.Folder("data/gali"), galiBackup = sandbox.Folder("bak/gali");
    const std::string sabreData = sandbox.Folder("data/sabre"), sabreBackup = sandbox.Folder("bak/sabre");
    TAgentProcess agent(sandbox, {"/nosplash"}, "windowed", "",
                        {"DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=", "XDG_CURRENT_DESKTOP="});

    // No configuration yet: configure now.
    ASSERT_TRUE(AwaitActive("ZELKO KMR Transfer")) << agent.Errors();
    Keys({"alt+o"});
    ASSERT_TRUE(AwaitActive("Configuration"));
    Type("opalgrey");
    Keys({"Return"});
    ASSERT_TRUE(waitFor([&] { return home.LogHolds("] entering configuration\r\n"); }));

    // FTP: user, ident, password, two hosts; the second host's port still in its editor
    // when Alt+S saves. The save goes as far as the watching rules, none yet.
    Keys({"alt+f", "alt+u"});
    Type("agent");
    Keys({"alt+i"});
    Type("agency");
    Keys({"alt+w"});
    Type("secret");
    Keys({"alt+d"});
    Type("127.0.0.1");
    Keys({"Tab", "Right"});
    Type(first.PortText());
    Keys({"Return", "Down", "Left"});
    Type("127.0.0.1");
    Keys({"Tab", "Right"});
    Type(second.PortText());
    Shoot("1-ftp-hosts");
    Keys({"alt+s"});
    ASSERT_TRUE(AwaitActive("ZELKO KMR Transfer"));
    Shoot("2-no-rules-yet");
    Keys({"Return"});
    ASSERT_TRUE(AwaitActive("Configuration"));

    // The refusal left the focus on the first rule's CRS type.
    FillRule("g", galiData, galiBackup);
    Keys({"Down", "Left", "Left", "Left", "Left"});
    FillRule("s", sabreData, sabreBackup);
    // The shortest interval, so that the dropped file is taken soon.
    Keys({"alt+i", "ctrl+a"});
    Type("5");
    Shoot("3-rules");
    Keys({"alt+s"});
    ASSERT_TRUE(AwaitActive("ZELKO KMR Transfer - certificate confirmation for filekeys host"));
    Shoot("4-certificate");
    Keys({"Return"});
    const std::string main = Await("ZELKO KMR Transfer - idle");
    ASSERT_FALSE(main.empty()) << home.Log();
    EXPECT_TRUE(home.LogHolds("] saving configuration\r\n"));

    ASSERT_TRUE(x.Run({"xdotool", "windowactivate", "--sync", main}));
    Keys({"alt+r"});
    ASSERT_FALSE(Await("ZELKO KMR Transfer - watching").empty()) << home.Log();
    Shoot("5-watching");
    sandbox.WriteFile("data/sabre/S0001.txt", "sabre booking\r\n");
    ASSERT_TRUE(waitFor([&] { return !fs::is_empty(sabreBackup) && fs::is_empty(sabreData); }, kLongWait))
        << home.Log();
    bool stored = false;
    for (const auto& entry : fs::recursive_directory_iterator(first.RootDir())) {
        stored = stored || entry.path().filename().string().find("S0001") != std::string::npos;
    }
    EXPECT_TRUE(stored) << home.Log();
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(), 0) << agent.Errors();
    EXPECT_TRUE(home.LogHolds("] program stop (from watch)\r\n"));

    // What was saved: both hosts with the ports typed, the second one's included.
    const std::string exported = sandbox.Path("exported.xml");
    TAgentProcess exporter(sandbox, {"/exportconfig=" + exported}, "export", "opalgrey\n");
    ASSERT_EQ(exporter.Wait(), 0) << exporter.Errors();
    const std::string document = TSandbox::ReadFile(exported);
    for (const TFtpPeer* server : {&first, &second}) {
        EXPECT_NE(document.find("<port>" + server->PortText() + "</port>"), std::string::npos) << document;
    }
    EXPECT_NE(document.find("<ident>agency</ident>"), std::string::npos);
    EXPECT_NE(document.find("<crs_type>Galileo</crs_type>"), std::string::npos);
    EXPECT_NE(document.find("<crs_type>Sabre</crs_type>"), std::string::npos);
}
