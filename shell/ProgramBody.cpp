/*
 * Runs the program's whole life on the caller's thread. Run checks the program folders, takes the
 * single-instance lock and hands off to RunLocked. RunLocked makes the controller and may install
 * an update and stop; otherwise it creates the windows, starts the monitor and runs the front
 * end's message loop. After the loop, EndSequence acts on the controller's final state before
 * teardown. Every path after the lock is taken releases it, except the one that leaves for the
 * installer.
 */
#include "shell/ProgramBody.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "foundation/VeltCommandLine.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/VeltIPCMutex.h"
#include "foundation/VeltStartupOneInstanceOnFile.h"
#include "foundation/VeltUtilsRunElevateSupport.h"
#include "foundation/VeltUtilsStringOperations.h"
#include "foundation/platform/StagedFile.h"
#include "log/VeltStraightLogWriter.h"
#include "shell/Monitor.h"
#include "shell/OController.h"
#include "shell/UserInterface.h"
#include "update/ONewVersionChecker.h"

namespace {

constexpr const char* kLogMarker = "MAIN";
constexpr auto kPauseBeforeTeardown = std::chrono::milliseconds(500);

class TProgramBody {
public:
    TProgramBody(TFrontEnd& frontEnd, const TPlatform& platform)
        : _oFrontEnd(frontEnd), _oUserInterface(frontEnd.UserInterface()), _oPlatform(platform) {}

    int Run();

private:
    // kExitNormal when the lock is ours, else the exit status.
    int TakeSingleInstanceLock(const TEnvironment& environment);
    int RunLocked(const TEnvironment& environment);
    void ReleaseAll();
    void StartMonitor(const TEnvironment& environment);
    void StopMonitor();
    std::string CheckForNewVersion();
    // True when the installer started and the process is to end at once.
    bool InstallOnStartup(const std::string& updateCommand);
    void EndSequence();
    bool RunInstaller(const std::string& updateCommand, const std::string& errorBoxText);
    void Log(const std::string& text) const { _ocController->Log(kLogMarker, text); }
    void ShowError(const std::string& text) { _oUserInterface.MessageBox({TMessageKind::Error, text, mbOK, mbOK, 0}); }

    TFrontEnd& _oFrontEnd;
    TUserInterface& _oUserInterface;
    const TPlatform& _oPlatform;
    // Made in RunLocked and null before then, which is why the error paths in Run test it before
    // calling Log.
    std::unique_ptr<TController> _ocController;
    // Made after the controller, stopped before it goes, freed after it (see TMonitor::Stop).
    std::unique_ptr<TMonitor> _ocMonitor;
    // Kept until the controller exists so it can be logged there; empty means there is nothing to
    // report.
    std::string _sProcessMutexWarning;
};

int TProgramBody::Run() {
    TEnvironmentOptions options;
    options.lCreateCommonApplicationDataPath = true;
    options.lCreateUserLocalTempPath = true;
    const TEnvironment environment(options, _oPlatform);
    // As an SSH server refuses its user's files: what another account can change or put
    // into these folders it can make the program read, run against or write for it.
    if (const auto unsafe = UnsafeProgramFolder(environment, true)) {
        ShowError("\r\nProgram folder not safe to use ( " + unsafe->sFolder + " )\t\r\n\r\n( " + unsafe->sReason +
                  " )\t");
        return kExitUnsafeFolder;
    }
    // Marks the running program to outside tools (an installer); nothing here waits on it.
    _sProcessMutexWarning = CreateProcessNamedMutex("ZELKOTRANSFER");
    // Any status other than kExitNormal means the lock was not taken and the user has been told,
    // so nothing else starts.
    if (const int refused = TakeSingleInstanceLock(environment); refused != kExitNormal) return refused;
    // Ours alone now: a configuration half written when a run was killed goes.
    platform::RemoveStagingLeftovers(environment.Paths().sCommonApplicationData);
    // From here the lock is held, so an escaping exception releases everything first and is then
    // rethrown unchanged.
    try {
        return RunLocked(environment);
    } catch (const std::exception& e) {
        if (_ocController) Log(std::string("error-program stops after an unexpected error ( ") + e.what() + " )");
        ReleaseAll();
        throw;
    } catch (...) {
        if (_ocController) Log("error-program stops after an unexpected error");
        ReleaseAll();
        throw;
    }
}

// Follows the monitor field's rule: the monitor stops while the controller still lives, the
// controller goes, then the monitor is freed, and the lock is dropped last.
void TProgramBody::ReleaseAll() {
    // The controller's teardown writes every line still held, the reason above included;
    // whatever went wrong, the next start must not meet our lock.
    StopMonitor();
    _ocController.reset();
    _ocMonitor.reset();
    ShutdownOneInstanceOnFile();
}

// The metrics file comes from the metrics-file switch and is empty when it is absent. The monitor
// is attached to the controller before it starts, and StopMonitor undoes the two in reverse order.
void TProgramBody::StartMonitor(const TEnvironment& environment) {
    TMonitorOptions options;
    options.sStatusFile = TMonitor::StatusFilePath(environment);
    options.sLockFile = TMonitor::LockFilePath(environment);
    options.sMetricsFile = TCommandLine(_oPlatform.CommandLineArguments()).SwitchValue("metrics-file").value_or("");
    _ocMonitor = std::make_unique<TMonitor>(*_ocController, _oFrontEnd.Poster(), options);
    _ocController->AttachMonitor(_ocMonitor.get());
    _ocMonitor->Start();
}

void TProgramBody::StopMonitor() {
    // Returns at once when no monitor was made, so ReleaseAll can call it at any point. The
    // controller is detached only if it still exists.
    if (!_ocMonitor) return;
    _ocMonitor->Stop();
    if (_ocController) _ocController->AttachMonitor(nullptr);
}

int TProgramBody::RunLocked(const TEnvironment& environment) {
    _oUserInterface.SetBusyCursor(true);
    _oUserInterface.ShowIntro();
    _oUserInterface.ShowInfo("Initializing...");
    _ocController = std::make_unique<TController>(environment, _oUserInterface, _oFrontEnd.Poster());
    if (!_sProcessMutexWarning.empty()) Log("warning-" + _sProcessMutexWarning);
    // A controller that starts in stFinishing ends the run before any window or update check. It
    // is destroyed, the lock is released, and the caller is told a configuration window is needed.
    if (_ocController->CurrentState() == stFinishing) {
        _oUserInterface.ShowInfo("Finalizing...");
        _ocController.reset();
        _oUserInterface.HideIntro();
        _oUserInterface.SetBusyCursor(false);
        ShutdownOneInstanceOnFile();
        return kExitNeedsConfigurationWindow;
    }
    // The log writer is paused here. CreateWindows runs it again once the main window has its log
    // list, and InstallOnStartup runs it itself because no window comes on that path.
    _ocController->LogWriter().Wait();
    if (InstallOnStartup(CheckForNewVersion())) {
        // The installer replaces this program: leave at once, the lock file stays behind.
        _oUserInterface.ShowInfo("Finalizing...");
        _ocController.reset();
        _oUserInterface.HideIntro();
        _oUserInterface.SetBusyCursor(false);
        return kExitNormal;
    }

    _oUserInterface.SetApplicationTitle("ZELKO KMR Transfer");
    _oFrontEnd.CreateWindows(*_ocController);
    StartMonitor(environment);
    _oUserInterface.ShowInfo("Initializing...");
    _oUserInterface.HideIntro();
    _oUserInterface.SetBusyCursor(false);
    // Declared outside the block so the loop's status outlives the binding, which ends with the
    // block before EndSequence runs.
    int status = kExitNormal;
    {
        // The watchdog's view of the main loop: it beats on the monitor's messages and in
        // the network waits of the transitions it runs.
        const TProgressHeart::TBinding mainLoop(_ocMonitor->MainLoopHeart());
        // Blocks until the main window has closed.
        status = _oFrontEnd.RunMessageLoop();
    }

    // EndSequence reads the controller's final state and may launch an installer, so it runs
    // before the monitor stops and the controller goes. The teardown after it keeps ReleaseAll's
    // order.
    EndSequence();
    StopMonitor();
    std::this_thread::sleep_for(kPauseBeforeTeardown);
    _ocController.reset();
    _ocMonitor.reset();
    ShutdownOneInstanceOnFile();
    return status;
}

// The lock file is the common application data path plus the program base name and ".lck". A lock
// held elsewhere gives a warning box and kExitSecondInstance; an unusable lock file gives an error
// box and kExitLockFileUnusable.
int TProgramBody::TakeSingleInstanceLock(const TEnvironment& environment) {
    const std::string lockFileName =
        environment.Paths().sCommonApplicationData + environment.ProgramData().sProgramBaseName + ".lck";
    try {
        StartupOneInstanceOnFile(lockFileName, environment.CurrentUserData().sUserName);
    } catch (const EStartupOneInstanceOnFile& e) {
        _oUserInterface.MessageBox({TMessageKind::Warning, e.what(), mbOK, mbOK, 0});
        return kExitSecondInstance;
    } catch (const EStartupOneInstanceOnFileAccess& e) {
        _oUserInterface.MessageBox({TMessageKind::Error, e.what(), mbOK, mbOK, 0});
        return kExitLockFileUnusable;
    }
    return kExitNormal;
}

// Returns the installer command when a new version was found and prepared, else empty. Download
// and unpack progress goes to the info line.
std::string TProgramBody::CheckForNewVersion() {
    // Without a usable configuration there is no update site to ask.
    if (_ocController->CurrentState() == stStart) return "";
    _oUserInterface.ShowInfo("Checking for new version...");
    TNewVersionChecker* checker = _ocController->NewVersionChecker();
    if (checker == nullptr || !checker->IsNewVersion()) return "";
    return checker->PrepareNewVersion(
        [this](const std::string& progress) { _oUserInterface.ShowInfo("Downloading new version file..." + progress); },
        [this](const std::string& progress) { _oUserInterface.ShowInfo("Unpacking new version file..." + progress); });
}

// An empty command means no update, and the program goes on to open its windows.
bool TProgramBody::InstallOnStartup(const std::string& updateCommand) {
    if (updateCommand.empty()) return false;
    _ocController->LogWriter().Run();
    Log("installing new version on startup...");
    return RunInstaller(
        updateCommand,
        "Error while installing new program version on startup\t\r\n\r\n( new version not installed )\t");
}

// True only when the process was started. On failure the user gets the box text, and the log gets
// the command and the error.
bool TProgramBody::RunInstaller(const std::string& updateCommand, const std::string& errorBoxText) {
    std::string runError;
    if (RunProcess(updateCommand, runError)) {
        Log("stop current version");
        return true;
    }
    ShowError(errorBoxText);
    Log("error-executing new version installation file");
    Log("command: " + updateCommand);
    Log("error message: " + runError);
    return false;
}

// Only the two upgrade states launch the installer. The log-off states just log why the program
// stops, and any other state does nothing.
void TProgramBody::EndSequence() {
    const std::int32_t state = _ocController->CurrentState();
    if (state == stUpgradeFromIdle || state == stUpgradeFromWatch) {
        const bool fromIdle = state == stUpgradeFromIdle;
        const std::string origin = fromIdle ? "idle" : "watch";
        TNewVersionChecker* checker = _ocController->NewVersionChecker();
        // A start marker goes before /verysilent: "X /verysilent" from idle becomes "X start_idle
        // /verysilent". With no checker the command is empty.
        const std::string command =
            ReplaceAll(checker != nullptr ? checker->UpdateCommand() : std::string(), "/verysilent",
                       fromIdle ? "start_idle /verysilent" : "start_watch /verysilent");
        Log("installing new version from " + origin + "...");
        RunInstaller(command, "Error while installing new program version from " + origin +
                                  "\t\r\n\r\n( new version not installed )\t");
    } else if (state == stLogOffFromIdle) {
        Log("program stop before user logs off from idle...");
    } else if (state == stLogOffFromWatch) {
        Log("program stop before logs off from watch...");
    }
}

}  // namespace

int RunProgramBody(TFrontEnd& frontEnd, const TPlatform& platform) {
    TProgramBody body(frontEnd, platform);
    return body.Run();
}
