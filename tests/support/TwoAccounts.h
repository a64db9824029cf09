#pragma once
// Two unprivileged accounts for one test process: the agent's user, and another local
// account that shares folders with it (the booking system's, say) and plays the
// attacker. They are user and group ids that no entry of /etc/passwd names; setpriv runs
// a program as such an id all the same, so no account is created. Both are derived from
// the test process's id: tests running at the same time never share them, and named
// objects in /dev/shm, which carry their user's id, never meet those of another test.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

struct TTwoAccounts {
    static constexpr const char* kSetpriv = "/usr/bin/setpriv";

    TTwoAccounts() : iAgent(kFirstId + 2 * (static_cast<uid_t>(getpid()) % kProcesses)), iOther(iAgent + 1) {}

    // setpriv's words that run the program named after them as the account (its own id as
    // user and group, no supplementary groups, no capabilities left).
    static std::vector<std::string> RunAs(uid_t account) {
        const std::string id = std::to_string(account);
        return {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    }

    // Gives the file or folder to the account with the mode; a link itself is given, not
    // what it leads to, and keeps its mode.
    static void Give(const std::string& path, uid_t account, mode_t mode) {
        if (lchown(path.c_str(), account, account) != 0) throw std::runtime_error("cannot give " + path);
        struct stat status {};
        if (lstat(path.c_str(), &status) == 0 && !S_ISLNK(status.st_mode) && chmod(path.c_str(), mode) != 0) {
            throw std::runtime_error("cannot set the mode of " + path);
        }
    }

    // Runs a shell command as the account and waits for it; its exit status.
    static int Run(uid_t account, const std::string& command) {
        std::vector<std::string> words = {kSetpriv};
        for (const std::string& word : RunAs(account)) words.push_back(word);
        words.insert(words.end(), {"/bin/sh", "-c", command});
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, kSetpriv, nullptr, nullptr, argv.data(), environ) != 0) return -1;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    uid_t iAgent;
    uid_t iOther;

private:
    static constexpr uid_t kFirstId = 3000000;
    static constexpr uid_t kProcesses = 400000;
};
