/*
 * Drives the main window's behaviour on the controller. At creation it registers and enables a
 * string-list log driver and runs the log writer. On activation it runs the first-start
 * configuration or the one-time automatic watch start. It turns buttons, worker messages and the
 * end of the session into state transitions through Request, which catches each failure and shows
 * it in a message box. Counters of queued, processed and failed files come from the workers'
 * messages. Reaching a final state is what lets the window close.
 */
#include "shell/MainWindowRole.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "config/OConfigurationData.h"
#include "foundation/MessagePoster.h"
#include "foundation/VeltCommandLine.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/VeltUtilsBooleanOperations.h"
#include "log/VeltStraightLogWriter.h"
#include "shell/Monitor.h"
#include "shell/OController.h"
#include "shell/UserInterface.h"
#include "transfer/OSenderHttp.h"

namespace {

// The startup-mode text for the machine-data log; any unlisted value logs "undefined".
const char* WinstartWayText(TWinstartWays way) {
    switch (way) {
        case twswNormal: return "normal";
        case twswFailsafe: return "failsafe";
        case twswFailsafeNet: return "failsafe with net";
        default: return "undefined";
    }
}

}  // namespace

TMainWindowRole::TMainWindowRole(TController& controller, TMessagePoster* poster, std::vector<std::string> arguments)
    : _oController(controller),
      _oUserInterface(controller.UserInterface()),
      _oPoster(poster),
      _slArguments(std::move(arguments)) {}

// The final states are finishing and the four states entered when a new version or a log-off
// arrives from idle or from watching.
bool TMainWindowRole::IsFinalState(std::int32_t state) {
    return state == stFinishing || state == stUpgradeFromIdle || state == stLogOffFromIdle ||
           state == stUpgradeFromWatch || state == stLogOffFromWatch;
}

void TMainWindowRole::Create() {
    // Each creation starts from the default counters.
    _rTmpCounters = {};
    if (_oController.DebugMode()) WriteMachineData();
    TLogWriter& writer = _oController.LogWriter();
    // The driver holds up to kLogListLines (10240) lines and gets the poster. Its id is stored in
    // the controller so that FetchLogLines reads the same list.
    const std::int32_t id = writer.AddDriverStringList(kLogListLines, _oPoster);
    _oController.SetLogWriteDriverStringListId(id);
    writer.EnableDriver(id);
    // The driver is registered and enabled before Run and before the start line, so the list
    // receives that line.
    writer.Run();
    const TEnvironment& environment = _oController.Environment();
    _oController.Log("", "program start ( ZELKO KMR Transfer " + environment.ProgramData().sProgramVersion + " )");
    _oController.InformStatusLogin();
    _oController.AssignHelpFile();
}

void TMainWindowRole::WriteMachineData() {
    const TEnvironment& environment = _oController.Environment();
    const auto log = [this](const std::string& text) { _oController.Log("", text); };
    log("---------- start - machine data");
    log(std::string("- windows startup mode: ") + WinstartWayText(environment.Windows().tWinStartWay));
    log("- machine id: " + environment.ProgramData().sProgramLicence);
    log("- local ip: " + environment.LocalIP());
    log("- user name: " + environment.CurrentUserData().sUserName);
    log("- user is admin: " + BooleanToYesNo(environment.UserIsAdmin()));
    log("- memory load: " + std::to_string(environment.MemoryLoad()) + "%");
    // The system's proxy is asked per address: the one the filekey host is reached through.
    const TConfigurationDataHttpTransferBase& filekeyHost = _oController.ConfigurationData()._rData.rHttpTransfer.rBase;
    const TProxySettings proxy =
        environment.IEProxySettings(TSenderHTTP::UrlWithPort(filekeyHost.sUrl, filekeyHost.sPort));
    log("- proxy active: " + BooleanToYesNo(proxy.lActive));
    if (proxy.lActive) {
        log("- proxy http host: " + proxy.sHttpHost);
        log("- proxy http port: " + proxy.sHttpPort);
        log("- proxy https host: " + proxy.sHttpsHost);
        log("- proxy https port: " + proxy.sHttpsPort);
    }
    log("---------- stop - machine data");
}

bool TMainWindowRole::AutomaticStartRequested() const {
    if (_oController.ConfigurationData()._rData.rProgram.lStartWithWatch) return true;
    return TCommandLine(_slArguments).HasWord("start_watch");
}

bool TMainWindowRole::AutomaticStartPending() const {
    // Pending only when the state has left stStart, no automatic start has been issued yet, and
    // either the configuration or the "start_watch" word asks for it.
    return _oController.CurrentState() != stStart && !_lAutomaticStartIssued && AutomaticStartRequested();
}

bool TMainWindowRole::StartsInTray() const {
    return AutomaticStartPending() && _oController.ConfigurationData()._rData.rProgram.lStartInTray;
}

void TMainWindowRole::Activate() {
    const std::int32_t state = _oController.CurrentState();
    if (state == stStart) {
        // The first activation only runs the configuration; the automatic start waits for a later
        // activation.
        Request("001-001", stConfiguration, true);
    } else if (AutomaticStartPending()) {
        // Also when the start follows the first-start configuration, not only at start.
        if (StartsInTray()) _oUserInterface.MinimiseMainWindow();
        // Once, right after the start: later activations must not start watching again.
        _lAutomaticStartIssued = true;
        StartAutomatically();
    }
    // The state is read again because the request above may have moved it, or may have failed and
    // left it where it was.
    _oUserInterface.AnnounceProgramState(_oController.CurrentState());
}

void TMainWindowRole::StartAutomatically() { Request("001-002", stWatching, true); }

void TMainWindowRole::Start() { Request("003-001", stWatching, true); }

void TMainWindowRole::Stop() { Request("004-001", stIdle, true); }

void TMainWindowRole::Setup() { Request("005-001", stConfiguration, true); }

bool TMainWindowRole::RequestClose() {
    // In a final state no second request is made, and this request does not announce. The result
    // is read afterwards: if the exit confirmation is declined, the state stays where it was and
    // the answer is false.
    if (!IsFinalState(_oController.CurrentState())) Request("002-001", stFinishing, false);
    return IsFinalState(_oController.CurrentState());
}

bool TMainWindowRole::HandleMessage(unsigned message, std::intptr_t wParam, std::intptr_t lParam) {
    switch (message) {
        // These messages only update the counters, and none of them closes the window.
        case WM_FILEQUEUED: ++_rTmpCounters.iFilesQueue; return false;
        case WM_FILESPROCESSED:
            // wParam carries the processed count of a batch and lParam its error count.
            _rTmpCounters.iFilesProcessed += static_cast<std::int32_t>(wParam);
            _rTmpCounters.iFilesErrors += static_cast<std::int32_t>(lParam);
            return false;
        // From idle or watching the program moves to an upgrade state, which is final, so
        // RequestClose answers true. In any other state, RequestClose tries finishing instead.
        case WM_NEWVERSIONFOUND:
            if (_oController.CurrentState() == stIdle) {
                Request("006-001", stUpgradeFromIdle, true);
            } else if (_oController.CurrentState() == stWatching) {
                Request("006-002", stUpgradeFromWatch, true);
            }
            return RequestClose();
        case WM_MONITORBEAT:
            // The answer to the monitor's beat request; nothing happens when there is no monitor.
            if (TMonitor* monitor = _oController.Monitor()) monitor->MainLoopBeat();
            return false;
        case WM_DESKTOPNOTICE:
            if (TMonitor* monitor = _oController.Monitor()) {
                // TakeNotices empties the monitor's list under its lock, so each notice is shown
                // once.
                for (const TDesktopNotice& notice : monitor->TakeNotices()) {
                    _oUserInterface.ShowNotification(notice.sTitle, notice.sText, notice.lTrouble);
                }
            }
            return false;
        default: return false;
    }
}

bool TMainWindowRole::EndSession() {
    if (_oController.DebugMode()) _oController.Log("MAINF", "[debug] user logs off detected");
    if (_oController.CurrentState() == stIdle) {
        Request("007-001", stLogOffFromIdle, true);
    } else if (_oController.CurrentState() == stWatching) {
        Request("007-002", stLogOffFromWatch, true);
    }
    // The pause runs on the user-interface thread and blocks it for kSessionEndPauseMilliseconds
    // (500 ms) between the transition and the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(kSessionEndPauseMilliseconds));
    return RequestClose();
}

void TMainWindowRole::FetchLogLines(std::int32_t maxLines, std::vector<std::string>& lines) {
    // The last id kept in the counters goes along with each call, so that each fetch follows on
    // from the one before it.
    _oController.LogWriter().ReadLinesFromStringDriver(_oController.LogWriteDriverStringListId(), maxLines, lines,
                                                       _rTmpCounters.iLastIdInMemo);
}

void TMainWindowRole::Request(const std::string& marker, std::int32_t stateTo, bool announce) {
    // A refused request or a failed action is in the log already, and the state is the one
    // before the request; the person sees why, and the program goes on.
    std::string failure;
    // Exceptions from RunChangeState do not leave this method; catch (...) covers those not
    // derived from std::exception.
    try {
        _oController.RunChangeState(marker, stateTo, announce);
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    // The box offers only OK.
    _oUserInterface.MessageBox({TMessageKind::Error, failure, mbOK, mbOK, 0});
    // Nested transitions may have announced states that the failure took back.
    if (announce) _oUserInterface.AnnounceProgramState(_oController.CurrentState());
}
