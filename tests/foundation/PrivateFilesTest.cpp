// The program's own folders and files are for their owner only, whatever the umask, and
// those an earlier version left open to others are closed when the program uses them.
#include "foundation/platform/PrivateFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/VeltEnvironment.h"
#include "foundation/platform/FileCopy.h"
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
            EXPECT_FALSE(fs::exists(replaced + ".new"));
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
