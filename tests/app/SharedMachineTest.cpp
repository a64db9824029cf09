// The real program on a machine it shares with another account, which may write into the
// rules' folders (the booking system's account) and into /dev/shm and /tmp, and plays
// the attacker: what it plants must never make the agent write, read or stop for it.
// The agent runs as one unprivileged account, the other one plants as a second.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/AgentProcess.h"
#include "tests/support/FilekeyPeer.h"
#include "tests/support/TwoAccounts.h"

namespace fs = std::filesystem;

namespace {

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Names and contents of every file below the folder, links by where they lead.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        files[path.string()] = fs::is_symlink(path) ? "-> " + fs::read_symlink(path).string()
                               : fs::is_regular_file(path) ? TSandbox::ReadFile(path.string())
                                                           : "(folder)";
    }
    return files;
}

class SharedMachineTest : public TAgentFixture {
protected:
    SharedMachineTest() {
        // Any account may pass through the sandbox, as through /home; the XDG homes are the
        // agent's, the rules' folders the booking system's, open to the agent's account.
        fs::permissions(sandbox.Root(), fs::perms(0755));
        for (const std::string& xdgHome : {sandbox.DataHome(), sandbox.ConfigHome(), sandbox.CacheHome()}) {
            TTwoAccounts::Give(xdgHome, accounts.iAgent, 0700);
        }
        // Its named mutexes in a runtime folder of its own, unless a test says otherwise.
        sRuntime = TAgentProcess::RuntimeDir(sandbox);
        TTwoAccounts::Give(sRuntime, accounts.iAgent, 0700);
        sDocument = Document();
        for (const char* folder : {"data", "data/ama", "data/sabre", "bak", "bak/ama", "bak/sabre"}) {
            TTwoAccounts::Give(Dir(folder), accounts.iOther, 0777);
        }
    }

    // The program, run as the agent's account.
    std::unique_ptr<TAgentProcess> Agent(const std::vector<std::string>& arguments, const std::string& name,
                                         const std::string& input = "") {
        std::vector<std::string> words = TTwoAccounts::RunAs(accounts.iAgent);
        words.push_back(ZELKO_BINARY);
        words.insert(words.end(), arguments.begin(), arguments.end());
        return std::make_unique<TAgentProcess>(sandbox, words, name, input, std::vector<std::string>{},
                                               TTwoAccounts::kSetpriv);
    }
    std::unique_ptr<TAgentProcess> ImportAsAgent(const std::string& document, const std::string& name = "import") {
        const std::string file = sandbox.WriteFile(name + ".xml", document);
        fs::permissions(file, fs::perms(0644));
        auto import = Agent({"/importconfig=" + file}, name, "opalgrey\n");
        import->Wait();
        return import;
    }
    // The other account puts a link under the name in the folder.
    void PlantLink(const std::string& folder, const std::string& name, const std::string& target) const {
        ASSERT_EQ(TTwoAccounts::Run(accounts.iOther, "ln -sfn '" + target + "' '" + folder + "/" + name + "'"), 0);
    }

    TTwoAccounts accounts;
    std::string sRuntime;
    std::string sDocument;
};

// The objects the other account put into /dev/shm, removed whatever the test's outcome.
struct TPlantedObjects {
    ~TPlantedObjects() {
        for (const std::string& path : aPaths) fs::remove(path);
    }
    std::vector<std::string> aPaths;
};

}  // namespace

// The write test of a folder used a fixed name, opened with truncation: a link planted
// under it emptied whatever it led to, at every import, start and save.
TEST_F(SharedMachineTest, TheFolderWriteTestFollowsNoLinkTheOtherAccountPutUnderItsName) {
    const std::string notes = sandbox.WriteFile("xdg/config/notes.txt", "the agent's own notes");
    TTwoAccounts::Give(notes, accounts.iAgent, 0600);
    PlantLink(Dir("data/ama"), "_0123456789_.tmp", notes);
    PlantLink(Dir("bak/ama"), "_0123456789_.tmp", notes);
    const auto import = ImportAsAgent(sDocument);
    ASSERT_EQ(import->Wait(), 0) << import->Errors();
    EXPECT_EQ(TSandbox::ReadFile(notes), "the agent's own notes");

    const std::string configuration = TSandbox::ReadFile(home.ConfigurationFile());
    PlantLink(Dir("data/sabre"), "_0123456789_.tmp", home.ConfigurationFile());
    PlantLink(Dir("bak/sabre"), "_0123456789_.tmp", home.ConfigurationFile());
    const auto agent = Agent({"/headless"}, "start");
    ASSERT_TRUE(WaitForLog("] program start ( ZELKO KMR Transfer ")) << agent->Errors();
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(), 0);

    EXPECT_EQ(TSandbox::ReadFile(home.ConfigurationFile()), configuration);
    EXPECT_EQ(TSandbox::ReadFile(notes), "the agent's own notes");
    for (const char* folder : {"data/ama", "bak/ama", "data/sabre", "bak/sabre"}) {
        EXPECT_TRUE(fs::is_symlink(Dir(folder) + "/_0123456789_.tmp")) << folder << ": not the agent's to remove";
    }
}

// As an SSH server refuses its user's files: another account that could replace the
// program's files could make it read its own server address or write where it chooses.
TEST_F(SharedMachineTest, AProgramFolderAnotherAccountCouldChangeIsRefusedAndLeftAsItIs) {
    const std::string dataLeaf = fs::path(home.sAppDir).parent_path().string();
    const std::string dataAbove = fs::path(dataLeaf).parent_path().string();
    const std::string tempLeaf = fs::path(home.sTempDir).parent_path().string();
    const std::string other = std::to_string(accounts.iOther);
    const struct {
        std::string sName;
        std::function<void()> setUp;
        std::string sFolder;  // the one named in the refusal
        std::string sReason;
    } cases[] = {
        {"the data folder is the other account's", [&] { TTwoAccounts::Give(dataLeaf, accounts.iOther, 0777); },
         home.sAppDir, "it belongs to another account, uid " + other},
        {"the data folder lets others write", [&] { TTwoAccounts::Give(dataLeaf, accounts.iAgent, 0777); },
         home.sAppDir, "it may be written by other accounts, mode 0777"},
        {"the folder above it is the other account's",
         [&] { TTwoAccounts::Give(dataAbove, accounts.iOther, 0755); }, home.sAppDir,
         "the folder above it, " + dataAbove + ", belongs to another account, uid " + other},
        {"the temporary folder is the other account's",
         [&] { TTwoAccounts::Give(tempLeaf, accounts.iOther, 0777); }, home.sTempDir,
         "it belongs to another account, uid " + other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sName);
        fs::remove_all(dataAbove);
        fs::remove_all(sandbox.CacheHome() + "/Temp");
        for (const std::string& folder : {dataAbove, dataLeaf, sandbox.CacheHome() + "/Temp",
                                          fs::path(tempLeaf).parent_path().string(), tempLeaf}) {
            fs::create_directories(folder);
            TTwoAccounts::Give(folder, accounts.iAgent, 0700);
        }
        c.setUp();
        // What the other account put there: a configuration of its choosing.
        const std::string planted = sandbox.WriteFile(
            fs::relative(c.sFolder + "zelkotransfer.cfg", sandbox.Root()).string(), "the other account's");
        TTwoAccounts::Give(planted, accounts.iOther, 0644);
        const auto before = Snapshot(sandbox.Path("xdg"));

        const auto agent = Agent({"/headless"}, "refused");
        EXPECT_EQ(agent->Wait(), 2);
        EXPECT_TRUE(Holds(agent->Errors(),
                          "Program folder not safe to use ( " + c.sFolder + " )\n\n( " + c.sReason + " )"))
            << agent->Errors();
        EXPECT_EQ(Snapshot(sandbox.Path("xdg")), before) << "nothing touched";
    }
}

// An import that fails puts the stored configuration back; one it could not even read
// (left by an import as root, say) it could not put back, so it must not replace it.
TEST_F(SharedMachineTest, AFailedImportNeverRemovesAStoredConfigurationItCannotRead) {
    ASSERT_EQ(ImportAsAgent(sDocument)->Wait(), 0);
    TTwoAccounts::Give(home.ConfigurationFile(), 0, 0600);
    const std::string stored = TSandbox::ReadFile(home.ConfigurationFile());

    // Its rule names a data folder that is not there: the check after writing fails.
    const auto import = ImportAsAgent(
        Document([&](TConfigurationDataRecord& d) { d.rWatchingRules.slDataDirs[0] = sandbox.Path("missing"); }),
        "failing");
    EXPECT_EQ(import->Wait(), 2);
    EXPECT_TRUE(Holds(import->Errors(), "configuration not imported: the stored configuration cannot be read "
                                        "( Permission denied ); it stays as it is"))
        << import->Errors();
    EXPECT_EQ(TSandbox::ReadFile(home.ConfigurationFile()), stored);
}

// The other account pre-creates the named mutexes' objects in /dev/shm: one its own and
// private, one open to all and full of rubbish. The agent cannot remove them (the folder
// is sticky), so it works with mutexes of its own and says why. With a runtime folder of
// its user's own, the objects live where no other account can put anything.
TEST_F(SharedMachineTest, ObjectsTheOtherAccountPutUnderTheMutexNamesDoNotStopTheAgent) {
    TFilekeyPeer server(sandbox.Path("server"), {.lPlain = true});
    const std::string agentId = std::to_string(accounts.iAgent);
    const std::string other = std::to_string(accounts.iOther);
    TPlantedObjects planted;
    planted.aPaths = {"/dev/shm/ZELKOTRANSFER." + agentId, "/dev/shm/ZELKOTRANSFER_FILEQUEUE_AWAY_." + agentId};
    for (const std::string& path : planted.aPaths) fs::remove(path);  // a program of the account made them first
    ASSERT_EQ(TTwoAccounts::Run(accounts.iOther, "umask 0; head -c 64 /dev/zero | tr '\\0' '\\377' > " +
                                                     planted.aPaths[0] + "; umask 077; : > " + planted.aPaths[1]),
              0);
    ASSERT_EQ(ImportAsAgent(Document([&](TConfigurationDataRecord& d) { d.rHttpTransfer.rBase.sUrl = server.Url(); }))
                  ->Wait(),
              0);

    // No runtime folder of its own: the objects are looked for in /dev/shm.
    TTwoAccounts::Give(sRuntime, 0, 0700);
    const auto agent = Agent({"/headless", "start_watch"}, "watch");
    ASSERT_TRUE(waitFor([&] { return home.LogHolds("] start watching\r\n") || agent->Ended(); }, kLongWait));
    ASSERT_FALSE(agent->Ended()) << agent->Errors();
    ASSERT_EQ(TTwoAccounts::Run(accounts.iOther, "printf 'booking' > '" + Dir("data/ama") + "/PNR0001.txt'"), 0);
    EXPECT_TRUE(waitFor([&] { return server.Files().size() == 1; }, kLongWait)) << home.Log();
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(), 0);
    const std::string log = home.Log();
    for (const std::string& warning :
         {"] warning-named mutex ZELKOTRANSFER not shared: " + planted.aPaths[0],
          "] warning-file queue mutex not shared: " + planted.aPaths[1] + " belongs to another account, uid " + other +
              ", and it cannot be replaced ( Operation not permitted ): the mutex serves this process alone\r\n"}) {
        EXPECT_TRUE(Holds(log, warning)) << warning << "\n" << log;
    }

    fs::remove(home.LogFile());
    TTwoAccounts::Give(sRuntime, accounts.iAgent, 0700);
    const auto again = Agent({"/headless", "start_watch"}, "again");
    ASSERT_TRUE(WaitForLog("] start watching\r\n")) << again->Errors();
    again->Signal(SIGTERM);
    EXPECT_EQ(again->Wait(), 0);
    EXPECT_FALSE(Holds(home.Log(), "not shared")) << home.Log();
    EXPECT_TRUE(fs::exists(sRuntime + "/ZELKOTRANSFER.mutex"));
    EXPECT_TRUE(fs::exists(sRuntime + "/ZELKOTRANSFER_FILEQUEUE_AWAY_.mutex"));
}
