/*
 * Runs a private X desktop for a test. StartDesktop starts Xvfb and learns its display number
 * through a pipe. It then starts openbox and trayer when asked for, each polled by a readiness
 * check through Run until it answers. Every started process id goes into _aStarted, and EndAll
 * stops them in reverse order, from the destructor or when construction fails. Each child gets the
 * parent's environment with DISPLAY replaced by this session's display, stdin from /dev/null and
 * stderr discarded.
 */
#include "tests/support/XSession.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>

#include "tests/support/WaitFor.h"

extern char** environ;

namespace {

// The pointers point into the strings themselves, so words must stay unchanged while they are
// used. The trailing nullptr is the terminator that spawn expects.
std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    // The loop stops at end of file or on an error. End of file comes only once every write end is
    // closed.
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

}  // namespace

TXSession::TXSession(TOptions options) {
    try {
        // The work is done in StartDesktop so that a throw can be caught here and the processes
        // already started can be ended.
        StartDesktop(options);
    } catch (...) {
        // No destructor runs for a half-made session: end what it started.
        EndAll();
        throw;
    }
}

void TXSession::StartDesktop(TOptions options) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("XSession: no pipe");
    // Xvfb picks a free display number itself and writes it to the descriptor.
    _aStarted.push_back(Start({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "1024x640x24",
                               "-nolisten", "tcp"},
                              pipeFds[1]));
    // The parent closes its write end, so the read below ends if Xvfb exits without writing a
    // number.
    close(pipeFds[1]);
    std::string number;
    char c;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipeFds[0]);
    // An empty number means Xvfb ended or wrote nothing before closing.
    if (number.empty()) throw std::runtime_error("XSession: Xvfb did not start");
    // If Xvfb writes 99 followed by a newline, the display is :99.
    _sDisplay = ":" + number;
    if (options.lWindowManager) {
        StartAndAwait({"openbox", "--sm-disable"}, [this] {
            // openbox counts as up once the root window's _NET_SUPPORTING_WM_CHECK property reads
            // as a window id in xprop's output.
            return Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).value_or("").find("window id") !=
                   std::string::npos;
        });
    }
    if (options.lNotificationArea) {
        StartAndAwait({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "28"},
                      [this] { return Run({"xdotool", "search", "--classname", "panel"}).has_value(); });
    }
}

// On a machine busy with other tests a client may take long to come up, or give up on a
// display that was not ready for it yet: wait generously and start it again if it ended.
void TXSession::StartAndAwait(const std::vector<std::string>& command, const std::function<bool()>& ready) {
    // There are at most three starts, each waited for up to 30 seconds.
    constexpr int kStarts = 3;
    for (int start = 1; start <= kStarts; ++start) {
        const pid_t pid = Start(command);
        _aStarted.push_back(pid);
        bool ended = false;
        const bool up = waitFor(
            [&] {
                // WNOHANG reaps a child that has already exited without blocking. An ended client
                // counts as stopping the wait, not as ready.
                ended = waitpid(pid, nullptr, WNOHANG) == pid;
                return ended || ready();
            },
            std::chrono::seconds(30));
        // The client is accepted only when it is ready and still running.
        if (up && !ended) return;
        // A reaped process id is dropped, so EndAll never signals an id that may since belong to
        // another process.
        if (ended) _aStarted.pop_back();
        // A client that is still running but not ready after 30 seconds is not started again. It
        // stays in _aStarted so EndAll ends it. A client that exited on its third start also ends
        // the loop, and the throw follows.
        if (!ended || start == kStarts) break;
    }
    throw std::runtime_error("XSession: " + command[0] + " did not start on " + _sDisplay);
}

TXSession::~TXSession() { EndAll(); }

void TXSession::EndAll() {
    // The panel and the window manager first, the server last.
    for (auto it = _aStarted.rbegin(); it != _aStarted.rend(); ++it) {
        kill(*it, SIGTERM);
        // The wait blocks until the process has exited, so no zombie is left, and the server ends
        // only after its clients.
        waitpid(*it, nullptr, 0);
    }
    _aStarted.clear();
}

pid_t TXSession::Start(const std::vector<std::string>& command, int outputFd) const {
    std::vector<std::string> words = command;
    std::vector<std::string> variables;
    // DISPLAY is copied from the parent only to be replaced. Xvfb itself starts while _sDisplay is
    // still empty, so it gets no DISPLAY at all.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        if (variable.rfind("DISPLAY=", 0) != 0) variables.push_back(variable);
    }
    if (!_sDisplay.empty()) variables.push_back("DISPLAY=" + _sDisplay);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // A given descriptor becomes stdout, -1 sends stdout to /dev/null, and STDOUT_FILENO keeps the
    // parent's stdout.
    if (outputFd >= 0 && outputFd != STDOUT_FILENO) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    } else if (outputFd < 0) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // The temporary pointer vectors live until the end of this full expression, so they stay valid
    // through the spawn. posix_spawnp looks the program up on PATH.
    const int error = posix_spawnp(&pid, words[0].c_str(), &actions, nullptr, Pointers(words).data(),
                                   Pointers(variables).data());
    posix_spawn_file_actions_destroy(&actions);
    // The file actions are destroyed before the throw, so they are released in both outcomes.
    if (error != 0) throw std::runtime_error("XSession: cannot start " + words[0] + " (run scripts/setup)");
    return pid;
}

std::optional<std::string> TXSession::Run(const std::vector<std::string>& command) const {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return std::nullopt;
    const pid_t pid = Start(command, pipeFds[1]);
    // The parent's write end must be closed, or ReadAll would never reach end of file.
    close(pipeFds[1]);
    std::string output = ReadAll(pipeFds[0]);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A non-zero exit or a death by signal both give no value.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

std::string TXSession::VisibleWindow(const std::string& name) const {
    // The name goes into a pattern, and the anchors ^ and $ make it match a window's whole name.
    const std::optional<std::string> found = Run({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"});
    if (!found) return "";
    // Only the first line, the first window id, is returned.
    return found->substr(0, found->find('\n'));
}

std::string TXSession::AwaitWindow(const std::string& name) const {
    std::string window;
    // The last value found is returned, so a wait that times out gives an empty string.
    waitFor([&] { return !(window = VisibleWindow(name)).empty(); });
    return window;
}
