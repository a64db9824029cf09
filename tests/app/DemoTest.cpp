// scripts/demo as a person runs it, without a terminal: it must show the files arriving
// at the server and in the backup directories, and Ctrl+C (SIGINT to its process group)
// must end it cleanly with nothing left running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Sandbox.h"
#include "tests/support/WaitFor.h"

// Read to pass the test's own environment on to the demo, less the variables replaced below.
extern char** environ;

namespace {

// Restarts each search one past the last hit, so overlapping matches count: "aa" occurs twice in
// "aaa".
std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

TEST(DemoTest, ShowsTheMainJobAndEndsCleanlyOnCtrlC) {
    TSandbox sandbox;
    const std::string output = sandbox.Path("demo.out");
    std::vector<std::string> words = {"/bin/bash", std::string(ZELKO_SOURCE_DIR) + "/scripts/demo"};
    std::vector<std::string> variables = {std::string("ZELKO_BINARY=") + ZELKO_BINARY, "ZELKO_DEMO_HEADLESS=1",
                                          "TMPDIR=" + sandbox.Root().string()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        // The test's own ZELKO_ and TMPDIR settings are dropped, so the script sees only the ones
        // set above; TMPDIR in the sandbox is where the final leftover check looks.
        if (variable.rfind("ZELKO_", 0) != 0 && variable.rfind("TMPDIR=", 0) != 0) variables.push_back(variable);
    }
    // Null-terminated pointers into the list's strings; the list must stay alive and unchanged
    // while the pointers are used, as words and variables do here.
    const auto pointers = [](std::vector<std::string>& list) {
        std::vector<char*> result;
        for (std::string& item : list) result.push_back(item.data());
        result.push_back(nullptr);
        return result;
    };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Errors go to the same file as output, so the assertions can show both in the order written.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Its own process group, with Ctrl+C acting as in a terminal.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the child's own pid the group id, which is why kill(-pid, ...) later reaches
    // the script and everything it starts.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    // Resets SIGINT and SIGTERM to their default action in the child, so an ignored disposition
    // inherited from the test runner cannot stop Ctrl+C from working.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    auto argv = pointers(words);
    auto envp = pointers(variables);
    ASSERT_EQ(posix_spawn(&pid, words[0].c_str(), &actions, &attributes, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    int status = 0;
    // Three backup lines show that files went through; the wait gives up after 90 seconds.
    const bool arrived =
        waitFor([&] { return Occurrences(TSandbox::ReadFile(output), "backup ") >= 3; }, std::chrono::seconds(90));
    kill(-pid, SIGINT);
    const bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(60));
    // A group that outlives 60 seconds is force-killed and reaped before any assertion can return
    // early.
    if (!ended) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    const std::string shown = TSandbox::ReadFile(output);
    ASSERT_TRUE(arrived) << shown;
    ASSERT_TRUE(ended) << shown;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;

    for (const char* line : {"server     server/files/ama_PNR0001", "server     server/files/ama_PNR0002",
                             "server     server/files/gali_GAL0001", "backup     bak/ama/ama_PNR0001",
                             "backup     bak/galileo/gali_GAL0001", "] program stop (from watch)"}) {
        EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
    }
    // Nothing of the demo is left: no process of its group, no temporary folder.
    EXPECT_TRUE(waitFor([&] { return kill(-pid, 0) != 0 && errno == ESRCH; }, std::chrono::seconds(5)));
    std::size_t leftovers = 0;
    // The script's temporary folders start with zelko-demo- and sit under TMPDIR, the sandbox
    // root.
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.Root())) {
        leftovers += entry.path().filename().string().rfind("zelko-demo-", 0) == 0;
    }
    EXPECT_EQ(leftovers, 0u);
}
