// The program's own folders and files are for their owner only, whatever the umask, and
// those an earlier version left open to others are closed when the program uses them.
#include "foundation/platform/PrivateFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/VeltEnvironment.h"
#include "foundation/platform/FileCopy.h"
#include "foundation/platform/StagedFile.h"
#include "tests/support/FileModes.h"
#include "tests/support/Sandbox.h"

namespace fs = std::filesystem;

namespace {

const mode_t kUmasks[] = {022, 0277, 0};

}  // namespace

TEST(PrivateFiles, TheProgramsFoldersAreForTheirOwnerWhateverTheUmask) {
    for (const mode_t mask : kUmasks) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        TSandbox sandbox;
        const TUmask umask(mask);
        // The data home exists and is the user's business; the cache home is made here.
        fs::permissions(sandbox.DataHome(), fs::perms(0755));
        sandbox.platform.sUserLocalAppDataBase = sandbox.Path("xdg/new-cache");
        TEnvironmentOptions options;
        options.lCreateCommonApplicationDataPath = true;
        options.lCreateUserLocalTempPath = true;
        const auto programFolders = [&] {
            const TEnvironment environment(options, sandbox.platform);
            const fs::path data = fs::path(environment.Paths().sCommonApplicationData).parent_path();
            const fs::path temp = fs::path(environment.Paths().sUserLocalTemp).parent_path();
            return std::vector<fs::path>{data, data.parent_path(), temp, temp.parent_path()};
        };
        for (const fs::path& folder : programFolders()) EXPECT_EQ(ModeOf(folder), 0700u) << folder;
        EXPECT_EQ(ModeOf(sandbox.Path("xdg/new-cache/Temp")), 0700u);
        EXPECT_EQ(ModeOf(sandbox.Path("xdg/new-cache")), 0700u);
        EXPECT_EQ(ModeOf(sandbox.DataHome()), 0755u);

        // Folders an earlier version made under a lenient umask are closed at the next start.
        for (const fs::path& folder : programFolders()) fs::permissions(folder, fs::perms(0755));
        for (const fs::path& folder : programFolders()) EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    }
}

TEST(PrivateFiles, FilesAreForTheirOwnerWhateverTheUmaskAndOldOnesAreTightened) {
    for (const mode_t mask : kUmasks) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        TSandbox sandbox;
        const TUmask umask(mask);
        const std::string source = sandbox.WriteFile("in/booking.txt", "booking");
        fs::permissions(source, fs::perms(0644));
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(existing ? "over an old 0644 file" : "new file");
            const auto path = [&](const std::string& name) {
                const std::string file = sandbox.Path(name);
                if (existing) {
                    sandbox.WriteFile(name, "old");
                    fs::permissions(file, fs::perms(0644));
                } else {
                    fs::remove(file);
                }
                return file;
            };
            const std::string written = path("written"), replaced = path("replaced"), appended = path("appended"),
                              tightened = path("tightened"), copy = sandbox.Path("copy");
            EXPECT_TRUE(platform::WritePrivateFile(written, "secret"));
            EXPECT_TRUE(platform::ReplacePrivateFile(replaced, "secret"));
            const int fd = platform::OpenPrivateFileForAppend(appended);
            ASSERT_GE(fd, 0);
            close(fd);
            EXPECT_TRUE(platform::TightenFileMode(tightened));
            fs::remove(copy);
            EXPECT_EQ(platform::CopyFileNoOverwrite(source, copy), platform::TCopyResult::Copied);
            for (const std::string& file : {written, replaced, appended, copy}) EXPECT_EQ(ModeOf(file), 0600u) << file;
            EXPECT_EQ(ModeOf(tightened), existing ? 0600u : 01000u);
            EXPECT_EQ(TSandbox::ReadFile(replaced), "secret");
            for (const auto& entry : fs::directory_iterator(sandbox.Root())) {
                EXPECT_FALSE(platform::IsStagingName(entry.path().filename().string())) << "left beside it";
            }
        }
        EXPECT_EQ(ModeOf(source), 0644u) << "the source of a copy is not ours";
    }
}

TEST(PrivateFiles, WhatIsNotAPlainFileIsLeftAsItIs) {
    TSandbox sandbox;
    const std::string pipe = sandbox.Path("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    fs::permissions(pipe, fs::perms(0644));
    const int fd = platform::OpenPrivateFileForAppend(pipe);  // a log sent into a pipe
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(platform::TightenOpenFile(fd));
    close(fd);
    EXPECT_FALSE(platform::TightenFileMode(pipe));
    EXPECT_EQ(ModeOf(pipe), 0644u);
}

// As an SSH server judges its user's files: a folder another account could change, or
// whose files it could replace, is named with the reason, and is not made to look safe.
TEST(PrivateFiles, AFolderAnotherAccountCouldChangeIsNamedWithTheReason) {
    constexpr uid_t kOther = 12345;
    const struct {
        std::string sName;
        std::function<void(const std::string& above, const std::string& own)> setUp;
        std::string sReason;  // "" for safe; "ABOVE" stands for the folder above
    } cases[] = {
        {"the user's own", [](auto&, auto&) {}, ""},
        {"another account's", [&](auto&, auto& own) { ASSERT_EQ(lchown(own.c_str(), kOther, kOther), 0); },
         "it belongs to another account, uid 12345"},
        {"writable by others", [](auto&, auto& own) { fs::permissions(own, fs::perms(0777)); },
         "it may be written by other accounts, mode 0777"},
        {"writable by a group not the user's own",
         [&](auto&, auto& own) {
             ASSERT_EQ(lchown(own.c_str(), geteuid(), kOther), 0);
             fs::permissions(own, fs::perms(0770));
         },
         "it may be written by its group, mode 0770"},
        {"under another account's folder",
         [&](auto& above, auto&) { ASSERT_EQ(lchown(above.c_str(), kOther, kOther), 0); },
         "the folder above it, ABOVE, belongs to another account, uid 12345"},
        {"under a folder others may write", [](auto& above, auto&) { fs::permissions(above, fs::perms(0777)); },
         "the folder above it, ABOVE, may be written by other accounts, mode 0777"},
        {"under a sticky folder others may write, as /tmp",
         [](auto& above, auto&) { fs::permissions(above, fs::perms(01777)); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sName);
        TSandbox sandbox;
        const std::string above = sandbox.Folder("above");
        const std::string own = sandbox.Folder("above/own");
        fs::permissions(own, fs::perms(0755));
        c.setUp(above, own);
        const unsigned mode = ModeOf(own);
        ASSERT_TRUE(platform::CreatePrivateDirectory(own + "/", true));
        std::string expected = c.sReason;
        if (const auto at = expected.find("ABOVE"); at != std::string::npos) expected.replace(at, 5, above);
        EXPECT_EQ(platform::UnsafeFolderReason(own + "/"), expected);
        // Made 0700 as the program's folder is, unless that would hide what is wrong with it.
        EXPECT_EQ(ModeOf(own), c.sReason.starts_with("it ") ? mode : 0700u);
    }
}
