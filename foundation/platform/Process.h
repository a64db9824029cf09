#pragma once
#include <string>
#include <vector>

namespace platform {

// Splits a command line as a shell would: blanks separate words, double quotes group,
// no expansion.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Starts the command line without waiting for it; nothing is left behind as a zombie.
// Returns 0 on success, else the errno value (a missing program gives 2).
int StartDetachedProcess(const std::string& commandLine);

// Starts a helper program of ours: the file itself (no search, no shell) with the
// arguments and an empty environment, `standardInput` as its standard input and our
// standard output and error, nothing else of ours. 0 with `pid` set, else the errno value.
int StartHelperProcess(const std::string& programFile, const std::vector<std::string>& arguments, int standardInput,
                       int& pid);
// Waits until the helper has ended, killing it first when stopFirst; its exit status, or
// -1 when it did not exit by itself.
int EndHelperProcess(int pid, bool stopFirst);

}  // namespace platform
