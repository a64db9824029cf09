// The autostart entry of the desktop session, written into the sandbox's config home.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/platform/Autostart.h"
#include "tests/support/Sandbox.h"

namespace fs = std::filesystem;

TEST(AutostartTest, EntryStartsTheProgramFile) {
    EXPECT_EQ(platform::AutostartEntryText("/usr/bin/zelkotransfer"),
              "[Desktop Entry]\nType=Application\nName=ZELKO KMR Transfer\nExec=/usr/bin/zelkotransfer\n"
              "Terminal=false\n");
    // Reserved characters are quoted for Exec, then the backslashes escaped once more for
    // the entry's string value; "%" would be a field code.
    const std::string text = platform::AutostartEntryText("/opt/My Tools/100%/a$b\\c");
    EXPECT_NE(text.find("\nExec=\"/opt/My Tools/100%%/a\\\\$b\\\\\\\\c\"\n"), std::string::npos) << text;
}

TEST(AutostartTest, WrittenToEnableDeletedToDisable) {
    TSandbox sandbox;
    const std::string entry = sandbox.ConfigHome() + "/autostart/zelkotransfer.desktop";
    EXPECT_EQ(platform::AutostartEntryFile(sandbox.platform), entry);

    EXPECT_EQ(platform::SetAutostart(true, sandbox.platform), platform::arDone);
    EXPECT_EQ(TSandbox::ReadFile(entry), platform::AutostartEntryText(sandbox.platform.sProgramFile));
    // Enabled again from another program file: the entry follows it.
    sandbox.platform.sProgramFile = "/usr/bin/zelkotransfer";
    EXPECT_EQ(platform::SetAutostart(true, sandbox.platform), platform::arDone);
    EXPECT_EQ(TSandbox::ReadFile(entry), platform::AutostartEntryText("/usr/bin/zelkotransfer"));
    EXPECT_EQ(fs::directory_iterator(sandbox.ConfigHome() + "/autostart")->path(), entry);

    EXPECT_EQ(platform::SetAutostart(false, sandbox.platform), platform::arDone);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(platform::SetAutostart(false, sandbox.platform), platform::arDone);

    // Without a config home there is nowhere to put it.
    sandbox.platform.sUserAppDataBase.reset();
    EXPECT_EQ(platform::SetAutostart(true, sandbox.platform), platform::arDirectoryFailed);
}
