// A configuration saved in the window while the program's data folder is full: the
// program is told why it was not saved and runs on, and watches, with the configuration
// it had; the file and the start at login stay as they were. The data folder is a small
// file system of the test's own (tmpfs), which needs root, as the tests have.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/OConfigurationData.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/platform/Autostart.h"
#include "shell/OController.h"
#include "tests/support/AgentConfiguration.h"
#include "tests/support/FilekeyPeer.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RecordingPoster.h"
#include "tests/support/ScriptedConfigurationForm.h"
#include "tests/support/ScriptedUserInterface.h"
#include "tests/support/WaitFor.h"

namespace fs = std::filesystem;

namespace {

using C = TConfigurationControl;
using G = TConfigurationGrid;
using TForm = TScriptedConfigurationForm;

// A tmpfs over the folder for the test's time.
class TSmallFileSystem {
public:
    explicit TSmallFileSystem(const std::string& folder) : _sFolder(folder) {
        _lMounted = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") == 0;
        if (!_lMounted) sError = std::strerror(errno);
    }
    ~TSmallFileSystem() {
        if (_lMounted) umount2(_sFolder.c_str(), MNT_DETACH);
    }
    TSmallFileSystem(const TSmallFileSystem&) = delete;
    TSmallFileSystem& operator=(const TSmallFileSystem&) = delete;
    bool Mounted() const { return _lMounted; }
    // Fills it all but for a few pages, less than a configuration file needs.
    void FillAllButAFewPages() const {
        const std::string reserve = _sFolder + "reserve";
        std::ofstream(reserve, std::ios::binary) << std::string(8192, 'r');
        std::ofstream filler(_sFolder + "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) {
        }
        filler.close();
        fs::remove(reserve);
    }

    std::string sError;

private:
    std::string _sFolder;
    bool _lMounted = false;
};

class ConfigurationNotSavedTest : public TElevatedTest {
protected:
    ConfigurationNotSavedTest() : TElevatedTest(true) {}
    std::string AppDir() const { return environment.Paths().sCommonApplicationData; }
};

}  // namespace

TEST_F(ConfigurationNotSavedTest, OnAFullFileSystemTheProgramGoesOnWithThePreviousConfiguration) {
    TSmallFileSystem dataFolder(AppDir());
    if (!dataFolder.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs for the data folder: " << dataFolder.sError;
    TFilekeyPeer server(sandbox.Path("server"));
    StoreAgentConfiguration(environment, sandbox, tptHttp, [&](TConfigurationDataRecord& d) {
        d.rHttpTransfer.rBase = {"https://127.0.0.1", std::to_string(server.Port()), "agent", "secret", ""};
        d.rWatchingRules.iCollectorInterval = 5;
    });
    TScriptedUserInterface ui;
    TForm window;
    ui.oForm = &window;
    ui.lAcceptCertificates = true;
    TRecordingPoster poster;
    TControllerOptions options;
    options.sFileQueueMutexName = "ZELKOTEST_NOTSAVED_" + std::to_string(getpid());
    TController controller(environment, ui, &poster, options);
    ASSERT_EQ(controller.CurrentState(), stIdle);
    // A first save pins the server's certificate, while there is room.
    window.fSession = [](TForm& f) {
        f.LogIn("opalgrey");
        f.Press(C::btnSave);
    };
    controller.RunChangeState("005-001", stConfiguration, true);
    ASSERT_EQ(controller.CurrentState(), stIdle);
    ASSERT_FALSE(controller.ConfigurationData()._rData.rHttpTransfer.rCert.sKnownCert.empty());

    dataFolder.FillAllButAFewPages();
    const std::string configurationFile = AppDir() + "zelkotransfer.cfg";
    const std::string stored = TSandbox::ReadFile(configurationFile);
    const TConfigurationDataRecord before = controller.ConfigurationData()._rData;
    std::string told;
    window.fSession = [&](TForm& f) {
        f.LogIn("opalgrey");
        f.EditCell(G::rxgDirs, 0, kRuleFileMask, "^only-this$");
        f.Toggle(C::chbWinStart);
        f.Press(C::btnSave);
        told = ui.aBoxes.empty() ? "" : ui.aBoxes.back().sText;
        f.Press(C::btnCancel);
    };
    controller.RunChangeState("005-001", stConfiguration, true);

    EXPECT_EQ(told.rfind("Configuration not saved !\t\r\n\r\n( TConfigurationFile cannot create configuration file (" +
                             configurationFile + "): No space left on device )\t",
                         0),
              0u)
        << told;
    EXPECT_EQ(controller.CurrentState(), stIdle);
    EXPECT_EQ(controller.ConfigurationData()._rData, before);
    EXPECT_EQ(TSandbox::ReadFile(configurationFile), stored);
    EXPECT_FALSE(platform::AutostartEnabled(sandbox.platform));

    // It watches by the mask it had, not by the one that was not saved.
    controller.RunChangeState("003-001", stWatching, true);
    ASSERT_EQ(controller.CurrentState(), stWatching);
    sandbox.WriteFile("data/ama/PNR0001.txt", "booking");
    EXPECT_TRUE(waitFor([&] { return server.Files().size() == 1; }, std::chrono::seconds(30)));
    controller.RunChangeState("004-001", stIdle, true);
    const std::string log = TSandbox::ReadFile(AppDir() + "zelkotransfer.log");
    EXPECT_NE(log.find("] error-configuration not saved ( TConfigurationFile cannot create configuration file ("),
              std::string::npos)
        << log;
}
