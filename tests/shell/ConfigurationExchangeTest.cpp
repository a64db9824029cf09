// Export and import of the configuration document: who may, with which password, and
// that a refused or failed import leaves the stored configuration exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "config/OConfigurationData.h"
#include "config/OConfigurationDocument.h"
#include "config/OConfigurator.h"
#include "foundation/VeltDigitalStamps.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/VeltStartupOneInstanceOnFile.h"
#include "shell/ConfigurationExchange.h"
#include "tests/support/Fixtures.h"

namespace fs = std::filesystem;

namespace {

// The administration password that works while no configuration is stored.
const std::string kDefaultPassword = "opalgrey";

// Each test starts with no stored configuration and an elevated user, which later tests switch off
// where needed.
class ConfigurationExchangeTest : public TElevatedTest {
protected:
    std::string ConfigurationFile() const { return environment.Paths().sCommonApplicationData + "zelkotransfer.cfg"; }
    // Returns empty text when the file is missing, so comparing snapshots catches both a rewrite
    // and a first creation.
    std::string StoredBytes() const {
        return fs::exists(ConfigurationFile()) ? TSandbox::ReadFile(ConfigurationFile()) : "";
    }

    // A document with one rule whose directories exist, and its own administration password.
    std::string Document(const std::string& password, const std::string& dataDir = "",
                         const std::function<void(TConfigurationDataRecord&)>& edit = {}) const {
        TConfigurationData data(environment);
        // The document carries its own password stamp. Once imported, that stamp becomes the
        // stored administration password.
        data._rData.sSetupAuthorization = StampMd5(password);
        data._rData.rHttpTransfer.rBase = {"https://filekey.test", "", "agent", "secret", ""};
        // Both directories are created so the rule passes its permission checks. A dataDir
        // argument can point at a missing directory to make the import fail.
        fs::create_directories(sandbox.Path("data"));
        fs::create_directories(sandbox.Path("bak"));
        data._rData.rWatchingRules.slCRSTypes = {"Amadeus"};
        data._rData.rWatchingRules.slDataDirs = {dataDir.empty() ? sandbox.Path("data") : dataDir};
        data._rData.rWatchingRules.slBakDirs = {sandbox.Path("bak")};
        data._rData.rWatchingRules.slDataFileMask = {".*"};
        // The edit hook runs last, so a test can change any field just before the document is
        // composed.
        if (edit) edit(data._rData);
        return ComposeConfigurationDocument(data);
    }
    // Clears both streams first. nullopt stands for no password given at all.
    int Import(const std::string& fileName, std::optional<std::string> password) {
        out.str("");
        err.str("");
        return ImportConfiguration(
            environment, fileName, [&] { return password; }, out, err);
    }
    int Export(const std::string& fileName, std::optional<std::string> password) {
        out.str("");
        err.str("");
        return ExportConfiguration(
            environment, fileName, [&] { return password; }, out, err);
    }
    // Reads back through the configurator, which proves the import was stored in a form it can
    // read.
    std::string StoredLogin() const {
        TConfigurator configurator(environment, nullptr, nullptr);
        configurator.ReadConfiguration();
        return configurator.ConfigurationData()._rData.rHttpTransfer.rBase.sLogin;
    }

    std::ostringstream out, err;
};

}  // namespace

TEST_F(ConfigurationExchangeTest, ImportChecksPasswordAndDocumentAndKeepsTheStoredOneOnFailure) {
    const std::string first = sandbox.WriteFile("first.xml", Document("first-password"));

    // Without a configuration only the default password opens the door.
    EXPECT_EQ(Import(first, "first-password"), 2);
    EXPECT_EQ(err.str(), "zelkotransfer: bad administration password\n");
    EXPECT_FALSE(fs::exists(ConfigurationFile()));
    // The default password with surrounding spaces and a newline is accepted: the answer is
    // trimmed.
    EXPECT_EQ(Import(first, "  " + kDefaultPassword + "\n"), 0);
    EXPECT_EQ(out.str(), "zelkotransfer: configuration imported from " + first + "\n");
    EXPECT_EQ(StoredLogin(), "agent");
    const std::string stored = StoredBytes();

    // From now on the stored configuration's password counts.
    const struct {
        std::string sName;
        std::string sFile;
        std::optional<std::string> sPassword;
        std::string sError;  // the start of the message
    } refused[] = {
        {"default password", first, kDefaultPassword, "zelkotransfer: bad administration password"},
        {"no password", first, std::nullopt, "zelkotransfer: no administration password given"},
        {"missing file", sandbox.Path("none.xml"), "first-password",
         "zelkotransfer: cannot read " + sandbox.Path("none.xml")},
        {"not a document", sandbox.WriteFile("bad.xml", "<configuration program=\"OTHER\"/>"), "first-password",
         "zelkotransfer: bad configuration document: "},
        {"data directory missing", sandbox.WriteFile("gone.xml", Document("x", sandbox.Path("gone"))), "first-password",
         "zelkotransfer: configuration not imported: for CRS type: Amadeus no read/write permission in data "
         "directory: " +
             sandbox.Path("gone")},
        // The configuration window would refuse them at every Save: refused here at once.
        {"upgrade days", sandbox.WriteFile("days.xml", Document("x", "", [](auto& d) {
             d.rProgram.rNewVersion.sLimitedCheckDays = "8";
         })),
         "first-password",
         "zelkotransfer: bad configuration document: new version days \"8\" ( only single digits 1..7, each once )"},
        {"upgrade hours", sandbox.WriteFile("hours.xml", Document("x", "", [](auto& d) {
             // 25 breaks the rule 0 <= first < last <= 24 given in the message.
             d.rProgram.rNewVersion.sLimitedCheckHours = "9-25";
         })),
         "first-password",
         "zelkotransfer: bad configuration document: new version hour ranges \"9-25\" ( first-last, separated by "
         "commas, 0 <= first < last <= 24 )"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.sName);
        EXPECT_EQ(Import(r.sFile, r.sPassword), 2);
        // rfind at position 0 only matches at the start, so this is a prefix test.
        EXPECT_EQ(err.str().rfind(r.sError, 0), 0u) << err.str();
        EXPECT_EQ(StoredBytes(), stored);
    }

    const std::string second = sandbox.WriteFile("second.xml", Document("second-password"));
    // The second document's own password is not checked. The password of the stored configuration,
    // now first-password, is what opens the import.
    EXPECT_EQ(Import(second, "first-password"), 0);
    EXPECT_NE(StoredBytes(), stored);
}

TEST_F(ConfigurationExchangeTest, ImportSaysWhatTheConfigurationWindowCannotShow) {
    const std::string many = sandbox.WriteFile("many.xml", Document(kDefaultPassword, "", [](auto& d) {
        d.ptUploadProtocol = tptFtp;
        d.rFtpTransfer.slHostNames = {"a.example", "b.example", "c.example", "d.example"};
        d.rFtpTransfer.slHostPorts = {"21", "21", "21", "21"};
    }));
    // Four FTP hosts against a window that shows three: the import still succeeds, and a note goes
    // to out ahead of the success line.
    EXPECT_EQ(Import(many, kDefaultPassword), 0);
    EXPECT_EQ(out.str(),
              "zelkotransfer: note: the configuration window shows the first 3 of the 4 FTP hosts; saving there asks "
              "before it removes the others\nzelkotransfer: configuration imported from " +
                  many + "\n");
}

TEST_F(ConfigurationExchangeTest, ImportRefusedWhileAnotherCopyRunsOrWithoutElevation) {
    const std::string document = sandbox.WriteFile("c.xml", Document("pw1234"));
    StartupOneInstanceOnFile(environment.Paths().sCommonApplicationData + "zelkotransfer.lck", "jdoe");
    // A running copy that holds the lock gives exit code 1, unlike the 2 of the other refusals.
    EXPECT_EQ(Import(document, kDefaultPassword), 1);
    EXPECT_NE(err.str().find("Program is already running !"), std::string::npos) << err.str();
    ShutdownOneInstanceOnFile();
    // No copy runs, but the lock file cannot be made: said as it is.
    const std::string lockFile = environment.Paths().sCommonApplicationData + "zelkotransfer.lck";
    // A directory in place of the lock file makes the lock fail to be created, and the system's
    // reason is passed on.
    fs::create_directories(lockFile);
    EXPECT_EQ(Import(document, kDefaultPassword), 2);
    EXPECT_NE(err.str().find("configuration not imported:\nCannot create lock file ( " + lockFile +
                             " )\n\n( Is a directory )"),
              std::string::npos)
        << err.str();
    // Removed so the next import gets past the lock and reaches the elevation check.
    fs::remove(lockFile);

    sandbox.platform.lRunningElevated = false;
    // Without elevation, import and export both exit with 2 and write nothing.
    EXPECT_EQ(Import(document, kDefaultPassword), 2);
    EXPECT_NE(err.str().find("needs an elevated user"), std::string::npos);
    EXPECT_EQ(Export(sandbox.Path("out.xml"), kDefaultPassword), 2);
    EXPECT_FALSE(fs::exists(ConfigurationFile()));
    EXPECT_FALSE(fs::exists(sandbox.Path("out.xml")));
}

TEST_F(ConfigurationExchangeTest, ExportWritesAPrivateDocumentThatImportsAgain) {
    const std::string target = sandbox.Path("exported.xml");
    EXPECT_EQ(Export(target, kDefaultPassword), 2);  // nothing stored yet
    EXPECT_FALSE(fs::exists(target));

    ASSERT_EQ(Import(sandbox.WriteFile("c.xml", Document("pw1234")), kDefaultPassword), 0);
    // After the import, the default password no longer opens export; only the stored pw1234 does.
    EXPECT_EQ(Export(target, kDefaultPassword), 2);
    EXPECT_FALSE(fs::exists(target));
    ASSERT_EQ(Export(target, "pw1234"), 0);
    struct stat status {};
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    // Only the owner may read and write the exported file.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // The export equals a freshly composed document byte for byte, so nothing is lost on the round
    // trip.
    EXPECT_EQ(TSandbox::ReadFile(target), Document("pw1234"));

    EXPECT_EQ(Import(target, "pw1234"), 0);
    EXPECT_EQ(StoredLogin(), "agent");

    // A link put under the name leads to a file of ours: the link is replaced, the file
    // behind it stays as it was.
    const std::string victim = sandbox.WriteFile("victim.txt", "mine");
    fs::remove(target);
    // A link at the target name pointing to another file, to show that export writes a new file
    // instead of following the link.
    fs::create_symlink(victim, target);
    ASSERT_EQ(Export(target, "pw1234"), 0);
    EXPECT_EQ(TSandbox::ReadFile(victim), "mine");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(TSandbox::ReadFile(target), Document("pw1234"));
}

TEST_F(ConfigurationExchangeTest, ImportWarnsOfAnUpdateSiteNoUpdateWouldComeFromAndStoresItAllTheSame) {
    const auto warning = [](const std::string& site) {
        return "zelkotransfer: warning: the new version site " + site +
               " does not begin with https://; new versions are downloaded only over verified HTTPS, so the program "
               "will not update itself from it\n";
    };
    // http and ftp sites get the warning. Upper-case HTTPS does not, so the scheme is compared
    // without regard to case.
    const struct {
        std::string sSite, sErrors;
    } cases[] = {
        {"http://updates.test/zelkotransfer", warning("http://updates.test/zelkotransfer")},
        {"ftp://updates.test/zelkotransfer", warning("ftp://updates.test/zelkotransfer")},
        {"HTTPS://updates.test/zelkotransfer", ""},
        // No site switches updates off; nothing to warn of.
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sSite);
        // The same file name is rewritten for each case.
        const std::string file = sandbox.WriteFile("site.xml", Document(kDefaultPassword, "", [&](auto& d) { d.rProgram.rNewVersion.sSiteCheck = c.sSite; }));
        // Every case imports with 0, warning or not, and out carries only the success line.
        ASSERT_EQ(Import(file, kDefaultPassword), 0) << err.str();
        EXPECT_EQ(err.str(), c.sErrors);
        EXPECT_EQ(out.str(), "zelkotransfer: configuration imported from " + file + "\n");
        TConfigurator configurator(environment, nullptr, nullptr);
        configurator.ReadConfiguration();
        // The site is stored exactly as given, even when the program will not update from it.
        EXPECT_EQ(configurator.ConfigurationData()._rData.rProgram.rNewVersion.sSiteCheck, c.sSite);
    }
}
