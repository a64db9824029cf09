/*
 * Checks an update site for a newer program and prepares its installer. IsNewVersion and
 * PrepareNewVersion take one mutex, pass UpdateAllowed, choose the proxy for the URL being fetched
 * and hand the work to TNewVersion; PrepareNewVersion downloads and unpacks the archive into the
 * user's temporary directory, marks the installer executable and returns its command line. The
 * background round runs that chain only when allowed, inside the configured day and hour window
 * and while no version is found yet, stores the command under its own mutex and posts
 * WM_NEWVERSIONFOUND. Start clears the flag and command and creates the thread; Stop, run by the
 * destructor too, terminates it.
 */
#include "update/ONewVersionChecker.h"

#include <chrono>
#include <exception>
#include <filesystem>

#include "config/OConfigurationData.h"
#include "foundation/MessagePoster.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/VeltUtilsDateTimeOperations.h"
#include "foundation/VeltUtilsStringOperations.h"
#include "foundation/platform/ThreadName.h"
#include "foundation/platform/ThreadPriority.h"
#include "log/VeltStraightLogData.h"
#include "update/UpdateSiteRules.h"
#include "update/VeltUtilsNewVersion.h"

namespace {

// Appended to the configured site for both the descriptor and the archive directory: a site S
// gives "S/program_files/new_version".
constexpr const char* kProgramFilesPath = "/program_files/new_version";

// Keeps a path with spaces as one argument of the installer's command line.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// ---- the thread -----------------------------------------------------------------------

TNewversionCheckerThread::TNewversionCheckerThread(TNewVersionChecker& owner, int napsBetweenChecks)
    : TPassThread(
          TNewVersionChecker::kThreadName, napsBetweenChecks * kNap, [this] { CheckOnce(); },
          platform::LowerCurrentThreadPriority),
      _oOwner(owner) {}

void TNewversionCheckerThread::CheckOnce() {
    TNewVersionChecker& owner = _oOwner;
    try {
        // A missing callback counts as not allowed, so inWindow stays false and the round ends at
        // the next test.
        const bool allowed = owner._fLookForNewVersionAllowed && owner._fLookForNewVersionAllowed();
        bool inWindow = false;
        if (allowed) {
            const auto& newVersion = owner._oConfigurationData->_rData.rProgram.rNewVersion;
            try {
                inWindow = IsTimeInDaysAndHours(newVersion.sLimitedCheckDays, newVersion.sLimitedCheckHours,
                                                owner._fClock());
            } catch (const EConvertError&) {
                // Counts as outside the window; the thread goes on.
                owner.Log("error-new version check skipped, bad check days or hours (" +
                          newVersion.sLimitedCheckDays + " / " + newVersion.sLimitedCheckHours + ")");
            }
        }
        // Once a version is found, later rounds do nothing until Start clears the flag, so one new
        // version is downloaded and announced once.
        if (!inWindow || owner.FThereIsNewVersion) return;
        // The download runs only after IsNewVersion reports a newer version, with no progress
        // callbacks; either step failing leaves an empty command.
        const std::string command = owner.IsNewVersion() ? owner.PrepareNewVersion({}, {}) : std::string();
        owner.SetUpdateCommand(command);
        // The flag follows the command, not IsNewVersion, so a failed download leaves it false and
        // a later round in the window tries again.
        owner.FThereIsNewVersion = !command.empty();
        if (owner.FThereIsNewVersion && owner._oPoster != nullptr) owner._oPoster->Post(WM_NEWVERSIONFOUND, 0, 0);
    } catch (const std::exception& error) {
        owner.Log(std::string("error-while checking for new version-") + error.what());
    }
}

// ---- the checker ----------------------------------------------------------------------

TNewVersionChecker::TNewVersionChecker(const TEnvironment& environment, const TConfigurationData* AConfigurationData,
                                       TLogData* ALogData, TObjectBooleanFunc ALookForNewVersionAllowed,
                                       TMessagePoster* poster, TClock clock)
    : TMarkedLog(AConfigurationData, ALogData, kLogMarker),
      _oEnvironment(environment),
      _oConfigurationData(AConfigurationData),
      _oLogData(ALogData),
      _fLookForNewVersionAllowed(std::move(ALookForNewVersionAllowed)),
      _oPoster(poster),
      _fClock(clock ? std::move(clock) : TClock(LocalNow)) {
    // BuildHttpAgentName and the later methods read both pointers, so the object is not built
    // without them.
    if (_oConfigurationData == nullptr) {
        throw ENewVersionChecker("TNewVersionChecker error: cannot create object, configuration data not defined");
    }
    if (_oLogData == nullptr) {
        throw ENewVersionChecker("TNewVersionChecker error: cannot create object, log data not defined");
    }
    _sHTTPAgentName = BuildHttpAgentName();
    _nvNewVersion = std::make_unique<TNewVersion>(_sHTTPAgentName, _oEnvironment.ProgramData().sProgramVersion);
}

TNewVersionChecker::~TNewVersionChecker() { Stop(); }

std::string TNewVersionChecker::BuildHttpAgentName() const {
    const TEnvironmentProgramData& program = _oEnvironment.ProgramData();
    // With base name P, version V, local address A and licence L this gives "Mozilla/4.0
    // (compatible; Synapse) ( P V ) ( A L ) ", then at most one login part.
    std::string agent = "Mozilla/4.0 (compatible; Synapse) ( " + program.sProgramBaseName + " " +
                        program.sProgramVersion + " ) ( " + _oEnvironment.LocalIP() + " " + program.sProgramLicence +
                        " ) ";
    const TConfigurationDataRecord& data = _oConfigurationData->_rData;
    // Only the login of the upload protocol in use is added, and only when it is set.
    if (data.ptUploadProtocol == tptHttp && !data.rHttpTransfer.rBase.sLogin.empty()) {
        agent += "( https " + data.rHttpTransfer.rBase.sLogin + " )";
    } else if (data.ptUploadProtocol == tptFtp && !data.rFtpTransfer.sLogin.empty()) {
        agent += "( ftp/ftps " + data.rFtpTransfer.sLogin + " )";
    }
    return agent;
}

void TNewVersionChecker::SetProxyParameters(const std::string& url) {
    const TConfigurationDataNewVersion& newVersion = _oConfigurationData->_rData.rProgram.rNewVersion;
    // No proxy clears all four; the system setting gives the HTTPS host and port the environment
    // reports for this URL, without credentials; otherwise the configured four are taken.
    if (!newVersion.lProxyActive) {
        _sProxyHost = _sProxtPort = _sProxyLogin = _sProxyPassword = "";
    } else if (newVersion.lProxyIEType) {
        const TProxySettings system = _oEnvironment.IEProxySettings(url);
        _sProxyHost = system.sHttpsHost;
        _sProxtPort = system.sHttpsPort;
        _sProxyLogin = _sProxyPassword = "";
    } else {
        _sProxyHost = newVersion.sProxyHost;
        _sProxtPort = newVersion.sProxyPort;
        _sProxyLogin = newVersion.sProxyLogin;
        _sProxyPassword = newVersion.sProxyPassword;
    }
}

std::string TNewVersionChecker::DescriptorUrl() const {
    // A site S and base name P give "S/program_files/new_version/P.nvf".
    return ArchiveDirectoryUrl() + "/" + _oEnvironment.ProgramData().sProgramBaseName + ".nvf";
}

std::string TNewVersionChecker::ArchiveDirectoryUrl() const {
    return _oConfigurationData->_rData.rProgram.rNewVersion.sSiteCheck + kProgramFilesPath;
}

std::string TNewVersionChecker::ArchiveName() const {
    // Lower-cased as a whole: base name "Prog" gives "i_prog.zip".
    return LowerCaseAscii("i_" + _oEnvironment.ProgramData().sProgramBaseName + ".zip");
}

std::string TNewVersionChecker::LocalStoreDir() const {
    return TrimTrailingChar(_oEnvironment.Paths().sUserLocalTemp, '/');
}

// Linux programs carry no extension; the file queue's clean-up knows this pattern.
std::string TNewVersionChecker::InstallerFile() const {
    // A temporary directory "/tmp/u", base name "Prog" and version "2.1.3" give
    // "/tmp/u/i_prog_2_1_3"; the version is the one TNewVersion reports, which in CheckOnce
    // follows IsNewVersion.
    return LocalStoreDir() + "/" + LowerCaseAscii("i_" + _oEnvironment.ProgramData().sProgramBaseName) + "_" +
           ReplaceAll(_nvNewVersion->GetNewVersionNumber(), ".", "_");
}

std::string TNewVersionChecker::CommandLine(const std::string& installerFile) const {
    const std::string programDirectory =
        std::filesystem::path(_oEnvironment.Platform().ProgramFile()).parent_path().string() + "/";
    // For installer "/tmp/u/i_prog_2_1_3" and a program in "/opt/prog" this gives
    // "/tmp/u/i_prog_2_1_3" quoted, then /verysilent /nocancel /components="program"
    // /dir="/opt/prog/".
    return Quoted(installerFile) + " /verysilent /nocancel /components=" + Quoted("program") +
           " /dir=" + Quoted(programDirectory);
}

bool TNewVersionChecker::WriteErrorReport(const std::string& text) const {
    // TNewVersion's error text goes into the log data, continuation lines included; the write's
    // result is returned.
    return _oLogData->LineWriteWithContinuations(text);
}

bool TNewVersionChecker::UpdateAllowed() {
    const std::string& site = _oConfigurationData->_rData.rProgram.rNewVersion.sSiteCheck;
    const std::string folder = std::filesystem::path(_oEnvironment.Platform().ProgramFile()).parent_path().string();
    std::string refusal;
    // The first reason found wins, in this order: no site, a site not over HTTPS, running as root,
    // a program folder this user cannot write.
    if (site.empty()) {
        refusal = "no new version check-no new version site configured";
    } else if (!IsSecureUpdateSite(site)) {
        // What came over a connection anyone on the way may change is never run.
        refusal = "warning-no new version check-new version site not https, nothing is downloaded from it ( " +
                  EscapeControlCharacters(site) + " )";
    } else if (_oEnvironment.Platform().RunningAsRoot()) {
        // Root would run whatever the site serves with every right on the machine.
        refusal = "no new version check-program runs as root, the package manager updates the program";
    } else if (!_oEnvironment.Platform().DirectoryWritable(folder)) {
        refusal = "no new version check-program folder not writable, the package manager updates the program ( " +
                  folder + " )";
    }
    if (refusal.empty()) {
        // Forgetting the last reason makes the same reason logged again should it come back after
        // a success.
        _sRefusalLogged.clear();
        return true;
    }
    // A background round every few minutes would otherwise repeat the same line; only a change of
    // reason reaches the log.
    if (refusal != _sRefusalLogged) Log(refusal);
    _sRefusalLogged = refusal;
    return false;
}

bool TNewVersionChecker::IsNewVersion() {
    // Also guards the proxy fields and _sRefusalLogged, which both network methods rewrite.
    std::lock_guard lock(_muNewVersion);
    if (!UpdateAllowed()) return false;
    Log("checking for new version...");
    // The proxy is chosen for the exact URL fetched, as the system setting is asked per URL.
    SetProxyParameters(DescriptorUrl());
    const bool found = _nvNewVersion->IsNewVersion([this](const std::string& text) { return WriteErrorReport(text); },
                                                   DescriptorUrl(), _sProxyHost, _sProxtPort, _sProxyLogin,
                                                   _sProxyPassword);
    Log(found ? "new version information found..." : "no new version or check impossible...");
    return found;
}

std::string TNewVersionChecker::PrepareNewVersion(const TObjectProcStr1& POnProgressDownload,
                                                  const TObjectProcStr1& POnProgressUnpack) {
    std::lock_guard lock(_muNewVersion);
    // Checked again, since PrepareNewVersion can also be called on its own.
    if (!UpdateAllowed()) return "";
    const auto onError = [this](const std::string& text) { return WriteErrorReport(text); };
    const std::string storeDir = LocalStoreDir();
    SetProxyParameters(ArchiveDirectoryUrl() + "/" + ArchiveName());
    Log("downloading new version...");
    if (!_nvNewVersion->DownloadNewProgramPackedFile(onError, POnProgressDownload, ArchiveDirectoryUrl(), storeDir,
                                                     ArchiveName(), _sProxyHost, _sProxtPort, _sProxyLogin,
                                                     _sProxyPassword)) {
        Log("error-new version not downloaded");
        return "";
    }
    Log("new version downloaded, unpacking...");
    if (!_nvNewVersion->UnpackNewProgramPackedFile(onError, POnProgressUnpack, storeDir, ArchiveName())) {
        Log("error-new version not unpacked");
        return "";
    }
    Log("new version unpacked");
    const std::string installer = InstallerFile();
    std::error_code error;
    // The error_code form makes a filesystem error count as not found instead of throwing.
    if (!std::filesystem::is_regular_file(installer, error)) {
        Log("error-new version installation file not found (" + installer + ")");
        return "";
    }
    // Archives made elsewhere carry no execute bit, and the installer must be started.
    std::filesystem::permissions(installer, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add,
                                 error);
    return CommandLine(installer);
}

std::string TNewVersionChecker::UpdateCommand() const {
    // The thread writes the command while other threads read it, hence the lock on both sides.
    std::lock_guard lock(_muUpdateCommand);
    return FUpdateCommand;
}

void TNewVersionChecker::SetUpdateCommand(const std::string& command) {
    std::lock_guard lock(_muUpdateCommand);
    FUpdateCommand = command;
}

void TNewVersionChecker::Start() {
    // A running thread is kept as it is; only a Start after Stop creates a new one.
    if (_thWorker) return;
    // Cleared so the new thread's rounds look for a version again.
    FThereIsNewVersion = false;
    SetUpdateCommand("");
    _thWorker = std::make_unique<TNewversionCheckerThread>(*this, _iNapsBetweenChecks);
    // Not waiting from the start, so the first round checks instead of skipping.
    _thWorker->SetWait(false);
    _thWorker->Start();
}

void TNewVersionChecker::Suspend() {
    // Only flips the state when it differs, so repeated calls are harmless.
    if (_thWorker && !_thWorker->Suspended()) _thWorker->Suspend();
}

void TNewVersionChecker::Resume() {
    if (_thWorker && _thWorker->Suspended()) _thWorker->Resume();
}

void TNewVersionChecker::Wait() {
    // The thread keeps its rounds but skips their checks until Run.
    if (_thWorker) _thWorker->SetWait(true);
}

void TNewVersionChecker::Run() {
    if (_thWorker) _thWorker->SetWait(false);
}

void TNewVersionChecker::Stop() {
    if (!_thWorker) return;
    // The thread ends before it is destroyed; the emptied pointer lets Start make a fresh one.
    _thWorker->Terminate();
    _thWorker.reset();
}
