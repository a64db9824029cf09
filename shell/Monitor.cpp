/*
 * Runs a background pass thread that gathers the agent's status from the controller's queue,
 * collector and sender. It writes that status to a JSON status file and an optional metrics file,
 * each no more often than its spacing allows. It also raises desktop notices and keeps the service
 * manager informed with ready, status and watchdog messages. Worker threads and the user-interface
 * thread wake the pass through Changed. The program facts, the main-loop flag and the pending
 * notices are guarded by _muShared. The main loop proves it runs by answering each posted
 * WM_MONITORBEAT with MainLoopBeat. Start follows construction, and Stop writes the last status.
 */
#include "shell/Monitor.h"

#include <algorithm>

#include "collect/OFileCollector.h"
#include "collect/OFileQueue.h"
#include "foundation/MessagePoster.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/VeltUtilsDateTimeOperations.h"
#include "foundation/platform/PrivateFiles.h"
#include "foundation/platform/ServiceManager.h"
#include "foundation/platform/StatusFiles.h"
#include "log/VeltStraightLogData.h"
#include "log/VeltStraightLogWriter.h"
#include "shell/OController.h"
#include "transfer/OFileSender.h"

namespace {

// The metrics file is read by the node exporter, which runs as an account of its own.
constexpr unsigned kMetricsFileMode = 0644;

// The program's base name plus ".status.json".
std::string StatusFileName(const TEnvironment& environment) {
    return environment.ProgramData().sProgramBaseName + ".status.json";
}

// The status as written, apart from when it was.
TAgentStatus WithoutUpdate(TAgentStatus status) {
    // Zeroing the stamp means comparisons see only changes of content, so the time alone never
    // causes a rewrite.
    status.iUpdated = 0;
    return status;
}

// An empty value means there is no deadline; when both are present, the earlier one wins.
std::optional<std::chrono::steady_clock::duration> Earliest(std::optional<std::chrono::steady_clock::duration> a,
                                                            std::optional<std::chrono::steady_clock::duration> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

}  // namespace

TMonitor::TMonitor(TController& controller, TMessagePoster* poster, TMonitorOptions options)
    : _oController(controller),
      _oPoster(poster),
      _rOptions(std::move(options)),
      _iStarted(UnixNow()),
      _iWatchdogInterval(platform::ServiceWatchdogInterval()),
      _lServiceManager(platform::ServiceManagerListens()) {
    // The progress check covers the main loop, the log writer, and the collector and sender when
    // the controller has them.
    _oProgressCheck.Watch(_oMainLoopHeart);
    _oProgressCheck.Watch(controller.LogWriter().Heart());
    if (const TFileCollector* collector = controller.FileCollector()) _oProgressCheck.Watch(collector->Heart());
    if (const TFileSender* sender = controller.FileSender()) _oProgressCheck.Watch(sender->Heart());
}

TMonitor::~TMonitor() {
    // Only the thread: the controller may be gone by now (see Stop).
    if (_thWorker) _thWorker->Terminate();
}

// The first candidate: a file in the user's runtime directory when the platform reports one, else
// in the common application data.
std::string TMonitor::StatusFilePath(const TEnvironment& environment) { return StatusFileCandidates(environment).front(); }

std::vector<std::string> TMonitor::StatusFileCandidates(const TEnvironment& environment) {
    std::vector<std::string> candidates;
    if (const auto runtime = platform::UserRuntimeDirectory()) {
        candidates.push_back(*runtime + "/" + StatusFileName(environment));
    }
    // The path is joined without a separator, so the directory string is taken to end with one, as
    // in LockFilePath.
    candidates.push_back(environment.Paths().sCommonApplicationData + StatusFileName(environment));
    return candidates;
}

std::string TMonitor::LockFilePath(const TEnvironment& environment) {
    return environment.Paths().sCommonApplicationData + environment.ProgramData().sProgramBaseName + ".lck";
}

void TMonitor::Start() {
    // The thread object first: the observers wake it from the workers' threads.
    _thWorker = std::make_unique<TPassThread>(kThreadName, [this] { return Pass(); });
    if (TFileCollector* collector = _oController.FileCollector()) collector->SetReportObserver([this] { Changed(); });
    if (TFileSender* sender = _oController.FileSender()) sender->SetReportObserver([this] { Changed(); });
    {
        // The facts are seeded before the thread starts, so the first pass sees the real state.
        std::lock_guard lock(_muShared);
        _rProgram = _oController.ProgramFacts();
    }
    _thWorker->Start();
    // Its answer tells that the main loop runs.
    if (_oPoster != nullptr) _oPoster->Post(WM_MONITORBEAT, 0, 0);
}

void TMonitor::ProgramChanged(const TProgramFacts& facts) {
    {
        std::lock_guard lock(_muShared);
        // Unchanged facts do not wake the thread.
        if (facts == _rProgram) return;
        _rProgram = facts;
    }
    Changed();
}

void TMonitor::MainLoopBeat() {
    _oMainLoopHeart.Beat();
    bool first = false;
    {
        std::lock_guard lock(_muShared);
        // Only the first beat wakes the pass, because the ready message waits for it; later beats
        // only feed the heart.
        first = !_lMainLoopRuns;
        _lMainLoopRuns = true;
    }
    if (first) Changed();
}

std::vector<TDesktopNotice> TMonitor::TakeNotices() {
    std::lock_guard lock(_muShared);
    // Copied and cleared under one lock, so a notice added meanwhile is neither lost nor taken
    // twice.
    std::vector<TDesktopNotice> notices(_aNotices.begin(), _aNotices.end());
    _aNotices.clear();
    return notices;
}

void TMonitor::Changed() {
    // Never reset while workers may call (see Stop): a wake-up after the end is harmless.
    if (_thWorker) _thWorker->Wake();
}

void TMonitor::Stop() {
    // A second Stop, or a Stop without a Start, does nothing.
    if (_lStopped || !_thWorker) return;
    _lStopped = true;
    _thWorker->Terminate();
    // final bypasses the write spacing. The write runs on the caller's thread once the worker has
    // been told to end.
    WriteFiles(Snapshot(), TClock::now(), true);
    if (_lServiceManager) platform::NotifyServiceManager("STOPPING=1");
}

std::chrono::milliseconds TMonitor::Pass() {
    const TClock::time_point now = TClock::now();
    // The fUnixNow option replaces the clock for the notice review.
    const std::int64_t unixNow = _rOptions.fUnixNow ? _rOptions.fUnixNow() : UnixNow();
    const TAgentStatus status = Snapshot();
    // Each step may return how long it has until it is due again; Earliest keeps the soonest, and
    // none at all means the thread sleeps until woken.
    std::optional<TClock::duration> wait = WriteFiles(status, now, false);
    wait = Earliest(wait, ReviewNotices(status, unixNow));
    bool mainLoopRuns = false;
    {
        std::lock_guard lock(_muShared);
        mainLoopRuns = _lMainLoopRuns;
    }
    // READY is sent only after the main loop has answered a beat. If sending fails, _lReadySent
    // stays false and a later pass tries again.
    if (_lServiceManager && !_lReadySent && mainLoopRuns) {
        // Running: watching, or idle (a failed start is tried again).
        _lReadySent = platform::NotifyServiceManager("READY=1\nSTATUS=" + ServiceStatusLine(status));
        // Remembering the line keeps TellServiceManager from sending the same STATUS again.
        _sServiceStatus = ServiceStatusLine(status);
    }
    wait = Earliest(wait, KeepWatchdog(now));
    if (!wait) return TPassThread::kUntilWoken;
    // At least a moment: a wait rounded down to nothing would spin.
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(*wait), std::chrono::milliseconds(10));
}

TAgentStatus TMonitor::Snapshot() const {
    TProgramFacts program;
    {
        std::lock_guard lock(_muShared);
        program = _rProgram;
    }
    TAgentStatus status;
    status.sVersion = _oController.Environment().ProgramData().sProgramVersion;
    status.iPid = platform::CurrentProcessId();
    status.iStarted = _iStarted;
    status.iState = program.iState;
    const bool watching = program.iState == stWatching;
    // The watching start time is reported only while watching; otherwise it is 0.
    status.iWatchingSince = watching ? program.iWatchingSince : 0;
    if (const TFileQueue* queue = _oController.FileQueue()) status.iQueueFiles = queue->FileCount();
    if (const TFileCollector* collector = _oController.FileCollector()) {
        const TCollectingReport report = collector->Report();
        status.iFilesQueued = report.iFilesQueued;
        status.iLookedAt = report.iLookedAt;
        status.iWaitingFiles = report.iFilesWaiting;
        status.iOldestWaiting = report.iOldestWaiting;
        status.aUnreadable = report.aUnreadable;
    }
    if (const TFileSender* sender = _oController.FileSender()) {
        const TSendingReport report = sender->Report();
        status.iFilesProcessed = report.iFilesProcessed;
        status.iFilesErrors = report.iFilesErrors;
        status.iLastDeliveryTime = report.iLastDeliveryTime;
        status.iLastDeliveryFiles = report.iLastDeliveryFiles;
        status.sLastDeliveryHost = report.sLastDeliveryHost;
        status.iLastErrorTime = report.iLastErrorTime;
        status.sLastError = report.sLastError;
        // The sender's failure, reason and refused certificate count only while watching.
        if (watching) {
            status.iFailingSince = report.iFailingSince;
            status.sFailingReason = report.sFailingReason;
            status.sCertificateRefused = report.sCertificateRefused;
        }
    }
    // Outside watching, a recorded start failure fills the failure fields instead.
    if (!watching && program.iStartFailingSince != 0) {
        status.iFailingSince = program.iStartFailingSince;
        status.sFailingReason = program.sStartFailure;
        status.sCertificateRefused = program.sCertificateRefused;
    }
    // A start that failed is the last error too, when no session failed after it.
    if (program.iLastStartFailure != 0 && program.iLastStartFailure >= status.iLastErrorTime) {
        status.iLastErrorTime = program.iLastStartFailure;
        status.sLastError = program.sStartFailure;
    }
    status.sCertificateSha256 = program.rCertificate.sSha256;
    status.iCertificateNotAfter = program.rCertificate.iNotAfter;
    return status;
}

std::optional<TMonitor::TClock::duration> TMonitor::WriteFiles(const TAgentStatus& status, TClock::time_point now,
                                                               bool final) {
    std::optional<TClock::duration> wait;
    // The status is compared with the last written copy, whose update stamp was zeroed, so only a
    // change of content needs a write.
    if (!_rStatusWritten || *_rStatusWritten != status) {
        // For example, with a spacing of 5 s, a change 2 s after the last write waits 3 s; that
        // remainder goes back as the wait.
        if (final || now >= _tNextStatusWrite) {
            TAgentStatus written = status;
            written.iUpdated = UnixNow();
            // The warning is logged only when no status has been recorded yet. The status is
            // recorded as written even when the write fails, so the same status is not tried
            // again.
            if (!platform::ReplacePrivateFile(_rOptions.sStatusFile, StatusJson(written)) && !_rStatusWritten) {
                LogLine("warning-status file " + _rOptions.sStatusFile + " cannot be written");
            }
            _rStatusWritten = WithoutUpdate(written);
            _tNextStatusWrite = now + _rOptions.iStatusSpacing;
            // The service manager's STATUS line follows each status write.
            TellServiceManager(status);
        } else {
            wait = _tNextStatusWrite - now;
        }
    }
    // An empty metrics file name turns the metrics off. The metrics file has its own record and
    // spacing, separate from the status file's.
    if (!_rOptions.sMetricsFile.empty() && (!_rMetricsWritten || *_rMetricsWritten != status)) {
        if (final || now >= _tNextMetricsWrite) {
            if (!platform::PublishFile(_rOptions.sMetricsFile, MetricsText(status), kMetricsFileMode) &&
                !_rMetricsWritten) {
                LogLine("warning-metrics file " + _rOptions.sMetricsFile + " cannot be written");
            }
            _rMetricsWritten = status;
            _tNextMetricsWrite = now + _rOptions.iMetricsSpacing;
        } else {
            wait = Earliest(wait, _tNextMetricsWrite - now);
        }
    }
    return wait;
}

void TMonitor::TellServiceManager(const TAgentStatus& status) {
    if (!_lServiceManager) return;
    const std::string line = ServiceStatusLine(status);
    // An unchanged line is not sent again.
    if (line == _sServiceStatus) return;
    _sServiceStatus = line;
    platform::NotifyServiceManager("STATUS=" + line);
}

std::optional<TMonitor::TClock::duration> TMonitor::ReviewNotices(const TAgentStatus& status, std::int64_t now) {
    TNoticeFacts facts;
    facts.iFailingSince = status.iFailingSince;
    facts.sFailingReason = status.sFailingReason;
    facts.aUnreadable = status.aUnreadable;
    {
        std::lock_guard lock(_muShared);
        // Successes are the starts done plus the sender's completed sessions.
        facts.iSuccesses = _rProgram.iStartsDone;
    }
    if (const TFileSender* sender = _oController.FileSender()) facts.iSuccesses += sender->Report().iSessionsDone;
    const std::vector<TDesktopNotice> notices = _oNotices.Review(facts, now);
    if (!notices.empty()) {
        {
            std::lock_guard lock(_muShared);
            _aNotices.insert(_aNotices.end(), notices.begin(), notices.end());
        }
        // The user-interface thread collects the notices through TakeNotices when this message
        // arrives.
        if (_oPoster != nullptr) _oPoster->Post(WM_DESKTOPNOTICE, 0, 0);
    }
    const std::optional<std::int64_t> next = _oNotices.NextReview();
    if (!next) return std::nullopt;
    // The next review time comes in Unix seconds; a time already passed gives a wait of zero.
    return std::chrono::seconds(std::max<std::int64_t>(*next - now, 0));
}

std::optional<TMonitor::TClock::duration> TMonitor::KeepWatchdog(TClock::time_point now) {
    // A zero interval means the service manager asked for no watchdog.
    if (_iWatchdogInterval.count() == 0) return std::nullopt;
    // The main loop is asked for a beat four times an interval and must have beaten within
    // half of one, so a healthy loop always passes and a hung one stops the pings well
    // before the service manager's patience ends.
    const auto period = std::chrono::duration_cast<TClock::duration>(_iWatchdogInterval / 4);
    const auto limit = std::chrono::duration_cast<TClock::duration>(_iWatchdogInterval / 2);
    // Between beat requests, only the time left is returned.
    if (now < _tNextBeat) return _tNextBeat - now;
    _tNextBeat = now + period;
    if (_oPoster != nullptr) _oPoster->Post(WM_MONITORBEAT, 0, 0);
    // The check uses a fresh time rather than the pass's now.
    const std::vector<std::string> stuck = _oProgressCheck.Stuck(TClock::now(), limit);
    if (stuck.empty()) {
        // Watchdog pings go out only after READY has been sent.
        if (_lReadySent) platform::NotifyServiceManager("WATCHDOG=1");
        _lStuckTold = false;
    } else if (!_lStuckTold) {
        std::string names;
        for (const std::string& name : stuck) names += (names.empty() ? "" : ", ") + name;
        // For example, a 30 s interval gives a 15000 ms limit, so tenths is 150 and the text reads
        // "15.0 seconds".
        const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count() / 100;
        LogLine("error-no progress of the " + names + " for " + std::to_string(tenths / 10) + "." +
                std::to_string(tenths % 10) + " seconds-the service manager restarts the program");
        _lStuckTold = true;
    }
    return period;
}

void TMonitor::LogLine(const std::string& text) const {
    // The configuration is the user-interface thread's: the stamp comes from the environment.
    _oController.LogData().LineWrite(_oController.Environment().GetLogDataStamp(false, "") + text);
}
