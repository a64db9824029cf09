// Reading directories, moving without overwriting, files written never through a link
// planted under their name, and what staged copies leave behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "foundation/VeltUtilsMiscellaneous.h"
#include "foundation/platform/DirectoryListing.h"
#include "foundation/platform/File.h"
#include "foundation/platform/FileCopy.h"
#include "foundation/platform/LockFile.h"
#include "foundation/platform/PrivateFiles.h"
#include "foundation/platform/StagedFile.h"
#include "tests/support/FileModes.h"
#include "tests/support/Sandbox.h"

namespace fs = std::filesystem;

// The listing includes "." and "..", and IsPlainFile is true only for a regular file, not for a
// directory or for a symlink even when it leads to a plain file.
TEST(DirectoryReader, TellsEveryEntryWhetherItIsAPlainFileAndWhyAListingCannotBeHad) {
    TSandbox sandbox;
    const std::string file = sandbox.WriteFile("dir/plain.txt", "x");
    fs::create_directories(sandbox.Path("dir/sub"));
    fs::create_symlink(file, sandbox.Path("dir/link.txt"));

    platform::TDirectoryReader reader;
    ASSERT_EQ(reader.Open(sandbox.Path("dir")), 0);
    std::map<std::string, bool> plain;
    while (reader.Next()) {
        plain[reader.EntryName()] = reader.IsPlainFile();
        EXPECT_EQ(reader.EntryPath(), sandbox.Path("dir/" + reader.EntryName()));
    }
    // Next returning false with Error 0 means the listing ended normally rather than failing part
    // way.
    EXPECT_EQ(reader.Error(), 0) << "the end of a whole listing";
    EXPECT_EQ(plain, (std::map<std::string, bool>{
                         {".", false}, {"..", false}, {"plain.txt", true}, {"sub", false}, {"link.txt", false}}));

    // Open returns an errno value: ENOENT for a missing path, ENOTDIR for a file; after a failed
    // Open, Next yields nothing.
    EXPECT_EQ(reader.Open(sandbox.Path("missing")), ENOENT);
    EXPECT_FALSE(reader.Next());
    EXPECT_EQ(reader.Open(file), ENOTDIR);
}

TEST(MoveFileNoReplace, NeverOverwritesAndLeavesBothFilesWhenTheNameIsTaken) {
    TSandbox sandbox;
    const std::string source = sandbox.WriteFile("a.log", "new");
    const std::string taken = sandbox.WriteFile("a000000.log", "old");

    // A taken name gives TargetExists and both files keep their contents, so callers can try the
    // next numbered name.
    EXPECT_EQ(platform::MoveFileNoReplace(source, taken), platform::TMoveResult::TargetExists);
    EXPECT_EQ(TSandbox::ReadFile(taken), "old");
    EXPECT_EQ(TSandbox::ReadFile(source), "new");

    EXPECT_EQ(platform::MoveFileNoReplace(source, sandbox.Path("a000001.log")), platform::TMoveResult::Moved);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(TSandbox::ReadFile(sandbox.Path("a000001.log")), "new");
    // The source is gone after the successful move, so a further move reports Failed rather than
    // TargetExists.
    EXPECT_EQ(platform::MoveFileNoReplace(source, sandbox.Path("a000002.log")), platform::TMoveResult::Failed);
}

TEST(WrittenFiles, ALinkPlantedUnderTheNameIsReplacedOrRefusedNeverWrittenThrough) {
    TSandbox sandbox;
    // A zero umask lets the mode checks see exactly the mode passed in.
    const TUmask umask(0);
    const std::string victim = sandbox.WriteFile("victim", "precious");
    const std::string replaced = sandbox.Path("store/installer");
    const std::string written = sandbox.Path("store/archive.zip");
    fs::create_directories(sandbox.Path("store"));
    fs::create_symlink(victim, replaced);
    fs::create_symlink(victim, written);

    platform::TFile file;
    // Replace removes the link itself and creates a fresh file with mode 0750, so the write lands
    // in a new file and the victim is untouched.
    ASSERT_EQ(file.Replace(replaced, 0750), platform::TFileCreation::Created);
    EXPECT_EQ(file.Write("new", 3), 3u);
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ModeOf(replaced), 0750u);
    EXPECT_EQ(TSandbox::ReadFile(replaced), "new");

    int error = 0;
    // WriteWholeFile refuses to follow the link, reports ELOOP through error, and the victim keeps
    // "precious".
    EXPECT_FALSE(platform::WriteWholeFile(written, "archive", 0644, error));
    EXPECT_EQ(error, ELOOP);
    EXPECT_EQ(TSandbox::ReadFile(victim), "precious");

    // A folder under the name cannot be removed to make room.
    fs::create_directories(sandbox.Path("store/folder/inside"));
    // A non-empty directory under the name cannot be removed, and Replace reports NotRemoved.
    EXPECT_EQ(file.Replace(sandbox.Path("store/folder"), 0644), platform::TFileCreation::NotRemoved);
}

TEST(WrittenFiles, OnlyPlainFilesOpenForReadingAndReadsStopAtTheEnd) {
    TSandbox sandbox;
    const std::string path = sandbox.WriteFile("upload.txt", "0123456789");
    const std::string pipe = sandbox.Path("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

    platform::TFile file;
    // A FIFO, a directory and a missing path are all refused; only a regular file opens.
    EXPECT_FALSE(file.OpenForReading(pipe));
    EXPECT_FALSE(file.OpenForReading(sandbox.Root().string()));
    EXPECT_FALSE(file.OpenForReading(sandbox.Path("missing")));
    ASSERT_TRUE(file.OpenForReading(path));
    EXPECT_EQ(file.Size(), 10);
    char buffer[8] = {};
    // Reading 8 bytes at offset 6 of a 10-byte file returns just the 4 bytes left, "6789", with no
    // error.
    EXPECT_EQ(file.ReadAt(6, buffer, sizeof buffer), 4u);
    EXPECT_EQ(file.Error(), 0);
    EXPECT_EQ(std::string(buffer, 4), "6789");
}

// Another account that may write into a folder puts links there under the names the
// program uses, each leading to a file of the program's user.
TEST(WrittenFiles, TheProgramsOwnFilesAndTheFolderWriteTestNeverGoThroughALink) {
    TSandbox sandbox;
    const std::string victim = sandbox.WriteFile("victim", "precious");
    fs::permissions(victim, fs::perms(0644));
    const std::string folder = sandbox.Folder("shared");
    const auto planted = [&](const std::string& name) {
        fs::create_symlink(victim, folder + "/" + name);
        return folder + "/" + name;
    };

    // Each private-file call below refuses the planted link except ReplacePrivateFile, which swaps
    // the link for a real file of its own.
    EXPECT_FALSE(platform::WritePrivateFile(planted("written"), "secret"));
    // Refusal shows as a negative descriptor.
    EXPECT_LT(platform::OpenPrivateFileForAppend(planted("appended")), 0);
    int error = 0;
    EXPECT_FALSE(platform::ReadPrivateFile(planted("read"), error));
    EXPECT_EQ(error, ELOOP);
    int fd = -1;
    EXPECT_EQ(platform::TryLockFile(planted("locked"), fd, error), platform::TLockAttempt::Failed);
    const std::string replaced = planted("replaced");
    EXPECT_TRUE(platform::ReplacePrivateFile(replaced, "secret"));
    EXPECT_FALSE(fs::is_symlink(replaced));
    EXPECT_EQ(TSandbox::ReadFile(replaced), "secret");
    // The name the write test of a folder has always used.
    const std::string probe = planted("_0123456789_.tmp");
    // The write test succeeds without removing or writing through the link planted under its probe
    // name.
    EXPECT_TRUE(IsDirectoryWritable(folder));
    EXPECT_TRUE(fs::is_symlink(probe)) << "not ours to remove";

    // Finally, the victim keeps its content and mode, and the folder still holds the same six
    // names, so only "replaced" changed kind.
    EXPECT_EQ(TSandbox::ReadFile(victim), "precious");
    EXPECT_EQ(ModeOf(victim), 0644u);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"written", "appended", "read", "locked", "replaced", "_0123456789_.tmp"}));
}

// A run killed while it copied leaves a staged file; only what surely is one goes.
TEST(StagedFiles, LeftoversAreRemovedOnlyWhenTheirNameAndOwnerSaySo) {
    TSandbox sandbox;
    const std::string folder = sandbox.Folder("bak");
    platform::TStagedFile staged;
    ASSERT_TRUE(staged.Create(folder));
    // Create leaves exactly one entry, which passes IsStagingName and has mode 0600.
    ASSERT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    const std::string leftover = fs::directory_iterator(folder)->path().filename().string();
    EXPECT_TRUE(platform::IsStagingName(leftover)) << leftover;
    EXPECT_EQ(ModeOf(folder + "/" + leftover), 0600u);

    const std::string link = ".zelkotransfer-1111111111111111.part";
    const std::string others = ".zelkotransfer-2222222222222222.part";
    fs::create_symlink(sandbox.WriteFile("elsewhere", "x"), folder + "/" + link);
    sandbox.WriteFile("bak/" + others, "x");
    // The file is handed to another uid, so its owner alone, not its name, must keep it.
    ASSERT_EQ(lchown((folder + "/" + others).c_str(), 12345, 12345), 0);
    // Apart from the link and the foreign-owned file, each kept name differs from a staging name
    // in one respect: upper-case digits, fifteen or seventeen digits, no leading dot, another
    // extension, or a wholly unrelated name.
    const std::set<std::string> kept = {link,
                                        others,
                                        ".zelkotransfer-0123456789ABCDEF.part",
                                        ".zelkotransfer-0123456789abcde.part",
                                        ".zelkotransfer-0123456789abcdef0.part",
                                        "zelkotransfer-0123456789abcdef.part",
                                        ".zelkotransfer-0123456789abcdef.tmp",
                                        "ama_PNR0001_20240102030405.txt"};
    for (const std::string& name : kept) {
        if (name != link && name != others) sandbox.WriteFile("bak/" + name, "x");
    }

    // The count returned is the number removed; only the genuine staged file qualifies.
    EXPECT_EQ(platform::RemoveStagingLeftovers(folder), 1);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, kept);
    EXPECT_FALSE(staged.Discard()) << "gone already";
}
