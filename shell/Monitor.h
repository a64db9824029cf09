#pragma once
// Keeps the people who run the agent informed without their reading logs. One timer
// thread ("THREADMONITOR") takes what the controller and the workers report and:
//  - writes the status file (and, when asked, the metrics file) after every change, a
//    burst of changes coalesced into one write a second (metrics: one every 5 seconds);
//  - under systemd, says READY=1 once the main loop runs, keeps STATUS= to one line, and
//    sends WATCHDOG=1 only while the main loop and the workers make progress;
//  - decides the desktop notices and hands them to the user-interface thread.
// The user-interface thread talks to it through Start, ProgramChanged, the two messages
// below and Stop; the workers through their report observers.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/VeltPassThread.h"
#include "foundation/VeltProgressHeart.h"
#include "shell/AgentStatus.h"
#include "shell/DesktopNotices.h"
#include "shell/PinnedCertificate.h"

class TController;
class TEnvironment;
class TMessagePoster;

// Posted by the monitor to the main window; handled by TMainWindowRole.
enum TMonitorMessage : unsigned {
    WM_MONITORBEAT = 11903,    // the main loop answers by beating its heart
    WM_DESKTOPNOTICE = 11904,  // notices wait: TakeNotices
};

// What the program itself knows of its run; the controller fills it on the
// user-interface thread. Times are Unix seconds.
struct TProgramFacts {
    std::int32_t iState = 0;
    std::int64_t iWatchingSince = 0;
    // An automatic start of watching that keeps failing, and its reason.
    std::int64_t iStartFailingSince = 0;
    std::int64_t iLastStartFailure = 0;
    std::string sStartFailure;
    // The filekey server's certificate refused at the last start, as the log said it.
    std::string sCertificateRefused;
    std::int64_t iStartsDone = 0;
    TPinnedCertificateSummary rCertificate;

    bool operator==(const TProgramFacts&) const = default;
};

struct TMonitorOptions {
    std::string sStatusFile;
    std::string sMetricsFile;  // empty: none
    std::string sLockFile;     // unused by the writer; the reader checks it
    std::chrono::milliseconds iStatusSpacing{1000};
    std::chrono::milliseconds iMetricsSpacing{5000};
    // The clock of the notices (Unix seconds); tests move it ahead.
    std::function<std::int64_t()> fUnixNow;
};

class TMonitor {
public:
    static constexpr const char* kThreadName = "THREADMONITOR";

    // The controller (with its workers) and the poster must outlive the monitor.
    TMonitor(TController& controller, TMessagePoster* poster, TMonitorOptions options);
    ~TMonitor();
    TMonitor(const TMonitor&) = delete;
    TMonitor& operator=(const TMonitor&) = delete;

    // Where the agent of this environment writes its status file: the user's runtime
    // directory, else the data folder beside the lock file.
    static std::string StatusFilePath(const TEnvironment& environment);
    // Where a reader looks for it, in order.
    static std::vector<std::string> StatusFileCandidates(const TEnvironment& environment);
    static std::string LockFilePath(const TEnvironment& environment);

    // User-interface thread: the first status goes out, the workers' reports are heard
    // from now on, and the main loop is asked for its first beat.
    void Start();
    void ProgramChanged(const TProgramFacts& facts);
    // On WM_MONITORBEAT.
    void MainLoopBeat();
    // On WM_DESKTOPNOTICE.
    std::vector<TDesktopNotice> TakeNotices();
    // The main loop's heart; the user-interface thread binds it for the loop's life.
    TProgressHeart& MainLoopHeart() { return _oMainLoopHeart; }
    // Something changed: the files are written soon.
    void Changed();
    // Writes the final status, tells the service manager the program stops and ends the
    // thread. The destructor does it when nobody did.
    void Stop();

    // The check the watchdog pings on, with the hearts it watches.
    const TProgressCheck& ProgressCheck() const { return _oProgressCheck; }

private:
    using TClock = std::chrono::steady_clock;

    std::chrono::milliseconds Pass();
    TAgentStatus Snapshot() const;
    // Writes what is due; the time until the next write that waits, if any.
    std::optional<TClock::duration> WriteFiles(const TAgentStatus& status, TClock::time_point now, bool final);
    std::optional<TClock::duration> ReviewNotices(const TAgentStatus& status, std::int64_t now);
    std::optional<TClock::duration> KeepWatchdog(TClock::time_point now);
    void TellServiceManager(const TAgentStatus& status);
    void LogLine(const std::string& text) const;

    TController& _oController;
    TMessagePoster* _oPoster;
    const TMonitorOptions _rOptions;
    const std::int64_t _iStarted;
    const std::chrono::microseconds _iWatchdogInterval;
    const bool _lServiceManager;
    TProgressHeart _oMainLoopHeart{"main loop"};
    TProgressCheck _oProgressCheck;

    mutable std::mutex _muShared;  // guards what the user-interface thread hands over
    TProgramFacts _rProgram;
    bool _lMainLoopRuns = false;
    std::deque<TDesktopNotice> _aNotices;

    // The monitor thread's own.
    std::optional<TAgentStatus> _rStatusWritten;
    std::optional<TAgentStatus> _rMetricsWritten;
    TClock::time_point _tNextStatusWrite{};
    TClock::time_point _tNextMetricsWrite{};
    std::string _sServiceStatus;
    bool _lReadySent = false;
    TClock::time_point _tNextBeat{};
    bool _lStuckTold = false;
    TDesktopNotices _oNotices;

    bool _lStopped = false;
    std::unique_ptr<TPassThread> _thWorker;
};
