#pragma once
// An X server of the test's own (Xvfb on a free display number), with a window manager
// (openbox) and a panel with a notification area (trayer) where asked for, and the
// commands that drive and inspect it (xdotool, xprop). Everything it started ends with it.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class TXSession {
public:
    struct TOptions {
        bool lWindowManager = true;
        bool lNotificationArea = false;
    };

    explicit TXSession(TOptions options);
    ~TXSession();
    TXSession(const TXSession&) = delete;
    TXSession& operator=(const TXSession&) = delete;

    // ":N"
    const std::string& Display() const { return _sDisplay; }
    // The standard output of a command run on this display; none when it failed.
    std::optional<std::string> Run(const std::vector<std::string>& command) const;
    // The first visible window whose name is exactly name; empty when there is none.
    std::string VisibleWindow(const std::string& name) const;
    // Waits (10 s at most) for the visible window of that name; its id, or empty.
    std::string AwaitWindow(const std::string& name) const;

private:
    void StartDesktop(TOptions options);
    // Starts a client of the display and waits until it is ready.
    void StartAndAwait(const std::vector<std::string>& command, const std::function<bool()>& ready);
    void EndAll();
    pid_t Start(const std::vector<std::string>& command, int outputFd = -1) const;

    std::string _sDisplay;
    std::vector<pid_t> _aStarted;
};
