/*
 * Builds and runs the agent's controller. The constructor makes the log data and its writer, the
 * state manager with its transition table, and the configurator. It then reads the configuration
 * and runs the first transition from start to idle. Unless that ends in finishing, it creates the
 * version checker, file queue, collector and sender, which share one configuration, one log and
 * one queue. Every state change goes through RunChangeState, which tells the attached monitor
 * afterwards. Starting to watch runs the checks in a fixed order and records success or failure as
 * facts for monitoring.
 */
#include "shell/OController.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "collect/OFileCollector.h"
#include "collect/OFileQueue.h"
#include "config/OCRSTypes.h"
#include "config/OMarkedLog.h"
#include "config/OConfigurationData.h"
#include "config/OConfigurator.h"
#include "foundation/VeltCommandLine.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/VeltUtilsDateTimeOperations.h"
#include "foundation/VeltUtilsMiscellaneous.h"
#include "foundation/VeltUtilsRunElevateSupport.h"
#include "foundation/VeltUtilsStringOperations.h"
#include "log/VeltStraightLogData.h"
#include "log/VeltStraightLogWriter.h"
#include "shell/Monitor.h"
#include "shell/PinnedCertificate.h"
#include "shell/configuration/OConfigurationScreen.h"
#include "shell/UserInterface.h"
#include "shell/VeltStateManagerForProgram.h"
#include "transfer/OCRSEncodingReader.h"
#include "transfer/OFileSender.h"
#include "transfer/OPeerTrust.h"
#include "transfer/OSenderHttp.h"
#include "update/ONewVersionChecker.h"

namespace {

// Capacity, maximum line length and lines per read go to TLogData in this order; kLogFileSplitSize
// goes to the disk driver.
constexpr std::int32_t kLogCapacity = 10240;
constexpr std::int32_t kLogMaxLineLength = 1024;
constexpr std::int32_t kLogLinesPerRead = 128;
constexpr std::int32_t kLogFileSplitSize = -1;
// Matches the ten program states, stStart (1) to stFinishing (10), declared in OController.h.
constexpr std::int32_t kStatesNumb = 10;
constexpr std::int32_t kConfigurationHelpContext = 110000;
// Compared with CharacterCount of the key, not with its size in bytes.
constexpr std::size_t kEncryptionKeyLength = 32;
// Slept at the start of ReadCRSEncodingTask and StopWatchingTask, before their work begins.
constexpr auto kTaskPause = std::chrono::milliseconds(100);

const char* const kRerunAsAdministrator = "Please rerun program as administrator to enter program setup\t";
const char* const kExitQuestion = "Are you sure you want to exit ?\t\r\n\r\n( program will not longer run )\t";
const char* const kExitWhileSendingQuestion =
    "Are you sure you want to exit ?\t\r\n\r\n( program will not longer run and now transmission is in progress )\t";
const char* const kStopWhileSendingQuestion =
    "Are you sure you want stop watching now ?\t\r\n\r\n( transmission in progress, confirmation required )\t";

// Turns a CheckRemoteCertificate result into the reason that gets logged. Any other code gives an
// empty reason, and ServerCheckPassed then refuses without logging a line.
std::string ServerCheckFailure(int result) {
    switch (result) {
        case kCheckCannotConnect: return "unable to connect";
        case kCheckBadUserOrPassword: return "bad user or password";
        case kCheckUnknownCertificate: return "unknown certificate";
        case kCheckBadResponseFormat: return "bad response format";
        case kCheckBadResponseData: return "bad response data";
        default: return "";
    }
}

}  // namespace

// The order matters: the writer takes the log data's pointer, and the disk driver is enabled
// before the writer starts. The transitions are defined before ReadConfigurationAndStart runs the
// first one. The front end's log is attached before the try, so the catch can detach it again.
TController::TController(const TEnvironment& environment, TUserInterface& userInterface, TMessagePoster* poster,
                         const TControllerOptions& options)
    : _oEnvironment(environment),
      _oUserInterface(userInterface),
      _oPoster(poster),
      _ocMismatchReports(std::make_unique<TMismatchReports>()) {
    _ocLogData = std::make_unique<TLogData>(kLogCapacity, kLogMaxLineLength, kLogLinesPerRead, true);
    _ocLogWriter = std::make_unique<TLogWriter>(_ocLogData.get());
    _iLogWriteDriverDiskFileId = _ocLogWriter->AddDriverDiskFile(LogFileName(), kLogFileSplitSize);
    _ocLogWriter->EnableDriver(_iLogWriteDriverDiskFileId);
    // Zero means the front end has added no list driver yet; the destructor removes that driver
    // only when the id is not zero.
    _iLogWriteDriverStringListId = 0;
    _ocLogWriter->Start();
    _stmStateManager = std::make_unique<TProgramStateManager>(kStatesNumb, stStart, environment);
    DefineTransitions();
    _ocConfigurator = std::make_unique<TConfigurator>(environment, _ocLogData.get(), MakeConfigurationScreen());
    // LogLine reads the configuration, so this hookup waits until the configurator exists.
    userInterface.AttachLog([this](const std::string& text) { LogLine(text); });
    try {
        ReadConfigurationAndStart();
        LimitLogFiles();
        // When the configuration error was answered with Cancel, the state is stFinishing and no
        // workers are made, so the worker accessors return null.
        if (CurrentState() != stFinishing) CreateWorkers(options);
    } catch (...) {
        // No destructor runs for a half-made controller: take the log back from the front end.
        userInterface.AttachLog({});
        throw;
    }
}

// The front end's log is detached first. The sender and collector hold raw pointers to the queue,
// and every worker holds one to the configurator's data, so they are reset before those. The log
// writer and data go last because everything before them may still log.
TController::~TController() {
    _oUserInterface.AttachLog({});
    _ocFileSender.reset();
    _ocFileCollector.reset();
    _ocFileQueue.reset();
    _ocNewVersionChecker.reset();
    _ocConfigurator.reset();
    _ocConfigurationScreen.reset();
    _stmStateManager.reset();
    // The writer's thread writes the remaining lines before it ends; a writer still paused
    // for the start-up (a start that failed on the way) would keep them from the file.
    _ocLogWriter->Run();
    _ocLogWriter->Stop();
    _ocLogWriter->RemoveDriver(_iLogWriteDriverDiskFileId);
    if (_iLogWriteDriverStringListId != 0) _ocLogWriter->RemoveDriver(_iLogWriteDriverStringListId);
    _ocLogWriter.reset();
    _ocLogData.reset();
}

// The numbers are the st constants from OController.h; for example {4, 7} is idle to watching.
// Only these pairs get an action here.
void TController::DefineTransitions() {
    const struct {
        std::int32_t from, to;
        bool (TController::*action)();
    } transitions[] = {
        {1, 3, &TController::ActionStartToConfiguration},
        {1, 4, &TController::ActionStartToIdle},
        {1, 10, &TController::ActionStartToFinishing},
        {2, 3, &TController::ActionNotConfiguredToConfiguration},
        {2, 10, &TController::ActionNotConfiguredToFinishing},
        {3, 4, &TController::ActionConfigurationToIdle},
        {3, 2, &TController::ActionConfigurationToNotConfigured},
        {4, 3, &TController::ActionIdleToConfiguration},
        {4, 5, &TController::ActionIdleToUpgrade},
        {4, 6, &TController::ActionIdleToLogOff},
        {4, 7, &TController::ActionIdleToWatching},
        {4, 10, &TController::ActionIdleToFinishing},
        {7, 4, &TController::ActionWatchingToIdle},
        {7, 8, &TController::ActionWatchingToUpgrade},
        {7, 9, &TController::ActionWatchingToLogOff},
        {7, 10, &TController::ActionWatchingToFinishing},
    };
    // Each lambda copies the member pointer, so the local table may end with this method.
    for (const auto& t : transitions) {
        _stmStateManager->DefineChangeStateAction(t.from, t.to,
                                                  [this, action = t.action] { return (this->*action)(); });
    }
}

// Any of the three configuration exceptions leaves the state at stStart, unless the error dialog
// moves it to finishing.
void TController::ReadConfigurationAndStart() {
    try {
        _ocConfigurator->ReadConfiguration();
        _stmStateManager->RunChangeStateAction("008-001", stStart, stIdle, {}, {}, _ocLogData.get(), DebugMode());
    } catch (const EConfiguratorDirAccess& e) {
        HandleConfigurationError(true, e);
    } catch (const EConfigurator& e) {
        HandleConfigurationError(false, e);
    } catch (const EConfigurationData& e) {
        // An unknown protocol code makes the file as unusable as a broken one.
        HandleConfigurationError(false, e);
    }
}

// The front end's own screen comes first. Otherwise one is built over its form. With neither, the
// configurator is given null.
TConfigurationScreenPort* TController::MakeConfigurationScreen() {
    if (TConfigurationScreenPort* screen = _oUserInterface.ConfigurationScreen(*_ocLogData)) return screen;
    TConfigurationForm* form = _oUserInterface.ConfigurationForm();
    if (form == nullptr) return nullptr;
    // The server checks need the program's environment; the screen shares it.
    _ocConfigurationScreen = std::make_unique<TConfigurationScreen>(_oEnvironment, *_ocLogData, _oUserInterface, *form);
    return _ocConfigurationScreen.get();
}

// The queue is created before the collector and sender, which take its pointer. A mutex warning is
// only logged; the workers are still built.
void TController::CreateWorkers(const TControllerOptions& options) {
    TConfigurationData& data = ConfigurationData();
    _ocNewVersionChecker = std::make_unique<TNewVersionChecker>(
        _oEnvironment, &data, _ocLogData.get(), [this] { return NewVersionCheckAllowed(); }, _oPoster);
    _ocFileQueue = std::make_unique<TFileQueue>(_oEnvironment, options.sFileQueueMutexName);
    if (const std::string warning = _ocFileQueue->MutexWarning(); !warning.empty()) {
        LogLine("warning-file queue mutex not shared: " + warning);
    }
    _ocFileCollector = std::make_unique<TFileCollector>(&data, _ocLogData.get(), _ocFileQueue.get(), _oPoster);
    _ocFileSender = std::make_unique<TFileSender>(_oEnvironment, &data, _ocLogData.get(), _ocFileQueue.get(), _oPoster);
}

TConfigurationData& TController::ConfigurationData() const { return _ocConfigurator->ConfigurationData(); }

// The directory and the base name are joined with no separator added, then ".log" is appended.
std::string TController::LogFileName() const {
    return _oEnvironment.Paths().sCommonApplicationData + _oEnvironment.ProgramData().sProgramBaseName + ".log";
}

std::int32_t TController::CurrentState() const { return _stmStateManager->CurrentState(); }

// Reads the configurator's data, so it cannot run before the configurator exists.
bool TController::DebugMode() const { return ConfigurationData()._rData.rSupport.lDebugModeInLog; }

void TController::Log(const std::string& suffix, const std::string& text) const {
    WriteMarkedLine(_ocLogData.get(), ConfigurationData(), suffix, text);
}

void TController::LogLine(const std::string& text) const { Log("", text); }

// TTellAfter's destructor runs on every exit, including a throw out of RunChangeStateAction. The
// announcement callback is passed only when announce is set.
void TController::RunChangeState(const std::string& marker, std::int32_t stateTo, bool announce) {
    // Also after a refused request or a failed action: nested transitions may have run.
    struct TTellAfter {
        const TController& controller;
        ~TTellAfter() { controller.TellMonitor(); }
    } tellAfter{*this};
    TObjectProc announceProc;
    if (announce) announceProc = [this] { _oUserInterface.AnnounceProgramState(CurrentState()); };
    _stmStateManager->RunChangeStateAction(marker, CurrentState(), stateTo, {}, announceProc, _ocLogData.get(),
                                           DebugMode());
}

// Called from inside an action, so the transition it starts nests in the running one and is always
// announced.
void TController::Nested(const std::string& marker, std::int32_t stateTo) { RunChangeState(marker, stateTo, true); }

// A language id of 1 gives "<full name>_de.html"; any other id gives "<full name>_en.html".
void TController::AssignHelpFile() {
    if (!_oUserInterface.HelpFile().empty()) return;
    const std::string language = ConfigurationData()._rData.rProgram.iHelpLanguageId == 1 ? "_de" : "_en";
    _oUserInterface.SetHelpFile(_oEnvironment.ProgramData().sProgramFullName + language + ".html");
}

// Over HTTP the login comes from the HTTP base settings; with any other protocol it comes from the
// FTP settings.
void TController::InformStatusLogin() {
    const auto& data = ConfigurationData()._rData;
    const std::string& login =
        data.ptUploadProtocol == tptHttp ? data.rHttpTransfer.rBase.sLogin : data.rFtpTransfer.sLogin;
    if (!login.empty()) _oUserInterface.ShowLogin(login);
}

// English help is set just for this box and cleared afterwards. With OK the state stays stStart
// and the constructor goes on to create the workers.
void TController::HandleConfigurationError(bool directoryProblem, const std::exception& error) {
    _oUserInterface.SetHelpFile(_oEnvironment.ProgramData().sProgramFullName + "_en.html");
    std::string text;
    if (directoryProblem) {
        text = std::string("Configuration problem for current user\r\n\r\n( ") + error.what() + " )";
    } else {
        text = "No or bad configuration file found ( " + _oEnvironment.Paths().sCommonApplicationData +
               _oEnvironment.ProgramData().sProgramBaseName + ".cfg" + " )";
    }
    text += "\t\r\n\r\nSetup configuration will start now\t";
    const TMessageButton answer = _oUserInterface.MessageBox(
        {TMessageKind::Warning, text, mbOK | mbCancel | mbHelp, mbHelp, kConfigurationHelpContext});
    // Cancel, or any answer other than OK, ends the program before it starts.
    if (answer != mbOK) {
        // Calls the state manager directly rather than RunChangeState, so neither the monitor nor
        // the front end hears of this move.
        _stmStateManager->RunChangeStateAction("009-001", stStart, stFinishing, {}, {}, _ocLogData.get(), DebugMode());
    }
    _oUserInterface.SetHelpFile("");
}

// Given to the version checker as its gate: checks run only while idle or watching.
bool TController::NewVersionCheckAllowed() const {
    const std::int32_t state = CurrentState();
    return state == stIdle || state == stWatching;
}

// A result of 1 means the configuration was saved. The log limit is applied again because the
// maximum size may have changed.
int TController::EnterConfiguration() {
    LogLine("entering configuration");
    const int result = _ocConfigurator->ShowConfigurationScreen();
    if (result == 1) {
        LogLine("saving configuration");
        LimitLogFiles();
    }
    return result;
}

void TController::LimitLogFiles() {
    const std::int32_t maxMegabytes = ConfigurationData()._rData.rProgram.iLogMaxSize;
    // The writer's thread reports until its very end, when the configuration is gone
    // already: the line is made of what outlives the writer (the same stamp as LogLine's).
    TLogData* logData = _ocLogData.get();
    const TEnvironment& environment = _oEnvironment;
    const bool debugMode = DebugMode();
    // A negative maximum is passed as 0, so -5 becomes 0. The debug mode is fixed here, so a later
    // change takes effect only at the next call.
    _ocLogWriter->LimitSplitFiles(_iLogWriteDriverDiskFileId, std::max(maxMegabytes, 0),
                                  [logData, &environment, debugMode](const std::string& text) {
                                      logData->LineWrite(environment.GetLogDataStamp(debugMode, "") + text);
                                  });
}

// The certificate is copied before the exchange and compared after it, so a learned certificate is
// saved even when the read fails. Success also needs at least one CRS type of the rules to have
// encodings; an empty rule list refuses.
bool TController::ReadCRSEncodingTask() {
    std::this_thread::sleep_for(kTaskPause);
    TConfigurationDataHttpTransferCert& known = ConfigurationData()._rData.rHttpTransfer.rCert;
    const TConfigurationDataHttpTransferCert before = known;
    const bool read = ReadCRSEncoding(_oEnvironment, ConfigurationData(), _ocLogData.get(), _ocMismatchReports.get());
    if (known != before) SaveLearnedCertificate();
    if (!read) {
        LogLine("cannot start watching-error setting CRS encodings");
        return false;
    }
    // Watching would pass over every rule on every pass, each time with a line of its own.
    const auto& crsTypes = ConfigurationData()._rData.rWatchingRules.slCRSTypes;
    const bool anyEncoding = std::any_of(crsTypes.begin(), crsTypes.end(), [](const std::string& crsType) {
        return !asCRSTypeEncodings[CRSTypeRowOfName(crsType)].empty();
    });
    if (anyEncoding) return true;
    LogLine("cannot start watching-the encoding dictionary has no encoding for the CRS types of the watching rules");
    return false;
}

// A failed save is only logged, and the start of watching goes on.
void TController::SaveLearnedCertificate() {
    try {
        _ocConfigurator->WriteConfiguration();
    } catch (const std::exception& e) {
        // This run compares with it all the same; the next start will meet the server anew.
        LogLine(std::string("error-certificate of the filekey host not saved ( ") + e.what() + " )");
    }
}

// Both workers are null-checked because they do not exist when the program finishes at start-up.
void TController::StopWatchingTask() {
    std::this_thread::sleep_for(kTaskPause);
    if (_ocFileCollector) _ocFileCollector->Stop();
    if (_ocFileSender) _ocFileSender->Stop();
}

bool TController::IsElevated() const {
    return IsRunningElevated(_oEnvironment.Paths().sCommonApplicationData, _oEnvironment.Platform());
}

void TController::ShowElevationInfo() {
    _oUserInterface.MessageBox({TMessageKind::Information, kRerunAsAdministrator, mbOK, mbOK, 0});
}

bool TController::Confirmed(const std::string& question) {
    // Yes is the default button; any other answer counts as a refusal.
    return _oUserInterface.MessageBox({TMessageKind::Warning, question, mbYes | mbNo, mbYes, 0}) == mbYes;
}

void TController::StopWatching(const std::string& info) {
    _oUserInterface.RunOneLineTask(info, [this] { StopWatchingTask(); });
}

void TController::DisableStringListDriver() { _ocLogWriter->DisableDriver(_iLogWriteDriverStringListId); }

// False when there is no sender.
bool TController::NowSending() const { return _ocFileSender && _ocFileSender->NowSending(); }

// Needs elevation. Always returns true; the nested transition leads on to idle when saved, or to
// not configured otherwise.
bool TController::ActionStartToConfiguration() {
    if (IsElevated()) {
        if (EnterConfiguration() == 1) {
            Nested("010-001", stIdle);
        } else {
            Nested("010-002", stNotConfigured);
        }
    } else {
        ShowElevationInfo();
        Nested("010-003", stNotConfigured);
    }
    return true;
}

// The nested transition runs on every path, but only a saved configuration returns true.
bool TController::ActionNotConfiguredToConfiguration() {
    int result = 0;
    if (IsElevated()) {
        result = EnterConfiguration();
        if (result == 1) {
            Nested("011-001", stIdle);
        } else {
            Nested("011-002", stNotConfigured);
        }
    } else {
        ShowElevationInfo();
        Nested("011-003", stNotConfigured);
    }
    return result == 1;
}

bool TController::ActionConfigurationToIdle() {
    InformStatusLogin();
    return true;
}

// Whatever the screen's result, or without elevation, the nested transition goes back to idle.
bool TController::ActionIdleToConfiguration() {
    if (IsElevated()) {
        EnterConfiguration();
    } else {
        ShowElevationInfo();
    }
    Nested("012-001", stIdle);
    return true;
}

// The version checker is stopped before the string list driver is disabled and the stop is logged.
bool TController::ActionIdleToUpgrade() {
    if (_ocNewVersionChecker) _ocNewVersionChecker->Stop();
    DisableStringListDriver();
    LogLine("program stop (auto upgrade from idle)");
    return true;
}

bool TController::ActionIdleToLogOff() {
    DisableStringListDriver();
    LogLine("program stop (user logs off from idle)");
    return true;
}

// An empty setting allows any machine; otherwise the text must equal the local IP address exactly.
bool TController::PermittedMachine() {
    const std::string& permitted = ConfigurationData()._rData.rProgram.sPermittedIP;
    if (permitted.empty() || permitted == GetLocalIPAddress(_oEnvironment.Platform())) return true;
    LogLine("cannot start watching-this machine has not permitted IP, please check configuration");
    return false;
}

// The sender lives only in the inner block. When the check on watch and upload is switched off,
// the result stays kCheckVerified and the check passes without a connection.
bool TController::ServerCheckPassed() {
    const auto& http = ConfigurationData()._rData.rHttpTransfer;
    int result = kCheckVerified;
    {
        TSenderHTTP sender(_oEnvironment, &ConfigurationData(), _ocLogData.get());
        sender.SetMismatchReports(_ocMismatchReports.get());
        // A refused certificate is said with both fingerprints, once per change.
        if (http.rCheck.lValidCertOnWatchAndUpload) {
            result = sender.CheckRemoteCertificate(DebugMode(), true, http.rBase, http.rProxy, http.rCert);
        }
    }
    if (result == kCheckVerified) return true;
    const std::string reason = ServerCheckFailure(result);
    if (!reason.empty()) {
        LogLine("cannot start watching-bad configuration ( " + reason + " ), please check configuration");
    }
    return false;
}

// An empty key passes. Otherwise it needs exactly 32 characters, so 31 characters refuse the
// start.
bool TController::EncryptionKeyValid() {
    const std::string& key = ConfigurationData()._rData.rHttpTransfer.rBase.sEncryptionKey;
    if (key.empty() || CharacterCount(key) == kEncryptionKeyLength) return true;
    LogLine("cannot start watching-encryption key not set, please configure program");
    return false;
}

// The watching time is reported only while watching, and refused certificates only while automatic
// starts keep failing.
TProgramFacts TController::ProgramFacts() const {
    TProgramFacts facts;
    facts.iState = CurrentState();
    facts.iWatchingSince = facts.iState == stWatching ? _iWatchingSince : 0;
    facts.iStartFailingSince = _iStartFailingSince;
    facts.iLastStartFailure = _iLastStartFailure;
    facts.sStartFailure = _sStartFailure;
    if (_iStartFailingSince != 0) facts.sCertificateRefused = _ocMismatchReports->Standing();
    facts.iStartsDone = _iStartsDone;
    facts.rCertificate = PinnedCertificateSummary(ConfigurationData());
    return facts;
}

// Called from TTellAfter's destructor: only std::exception is swallowed, and anything else still
// propagates.
void TController::TellMonitor() const {
    if (_oMonitor == nullptr) return;
    try {
        _oMonitor->ProgramChanged(ProgramFacts());
    } catch (const std::exception&) {
        // Monitoring must never take a transition down.
    }
}

// Set by the configuration flag or by the word "start_watch" on the command line.
bool TController::AutomaticStartRequested() const {
    return ConfigurationData()._rData.rProgram.lStartWithWatch ||
           TCommandLine(_oEnvironment.Platform().CommandLineArguments()).HasWord("start_watch");
}

// The capture keeps the check lines that start with the refusal prefix while StartWatching runs;
// Last gives the latest of them.
bool TController::ActionIdleToWatching() {
    // The reason of a refusal, as the checks log it.
    const TMarkedLineCapture refusal(
        [](const std::string& text) { return text.rfind("cannot start watching-", 0) == 0; });
    const bool started = StartWatching();
    NoteStartOfWatching(started, refusal.Last());
    return started;
}

// Say automatic starts fail at 1000 and then at 1060: failing-since stays 1000 and the last
// failure becomes 1060. A later success resets failing-since to 0 but keeps the last failure and
// its reason.
void TController::NoteStartOfWatching(bool started, const std::string& refusal) {
    const std::int64_t now = UnixNow();
    if (started) {
        _iWatchingSince = now;
        _iStartFailingSince = 0;
        ++_iStartsDone;
        return;
    }
    // Only an unattended start keeps failing unseen; a person who pressed Start saw it.
    if (!AutomaticStartRequested()) return;
    if (_iStartFailingSince == 0) _iStartFailingSince = now;
    _iLastStartFailure = now;
    _sStartFailure = refusal.empty() ? "cannot start watching" : refusal;
}

// Order of checks: permitted machine, then the server certificate. HTTP uploads also need a valid
// key and the CRS encodings read under a one-line task, which FTP skips. The workers start only
// after every check has passed.
bool TController::StartWatching() {
    const bool overHttps = ConfigurationData()._rData.ptUploadProtocol == tptHttp;
    if (!PermittedMachine() || !ServerCheckPassed()) return false;
    if (overHttps) {
        if (!EncryptionKeyValid()) return false;
        if (!_oUserInterface.RunOneLineFuncTask("connecting to filekey host...",
                                                [this] { return ReadCRSEncodingTask(); }))
            return false;
    }
    LogLine("start watching");
    if (_ocFileCollector) _ocFileCollector->Start();
    if (_ocFileSender) _ocFileSender->Start();
    return true;
}

// Also an end without a configuration leaves its reason in the log, as every other end does.
bool TController::ActionNotConfiguredToFinishing() {
    DisableStringListDriver();
    LogLine("program stop (from not configured)");
    return true;
}

// Unlike the watching exits, a refusal here returns false without processing pending messages.
bool TController::ActionIdleToFinishing() {
    if (!Confirmed(kExitQuestion)) return false;
    DisableStringListDriver();
    LogLine("program stop (from idle)");
    return true;
}

// Confirmation is asked only while a transmission runs. A No processes pending messages and keeps
// watching.
bool TController::ActionWatchingToIdle() {
    if (NowSending() && !Confirmed(kStopWhileSendingQuestion)) {
        _oUserInterface.ProcessMessages();
        return false;
    }
    StopWatching("stopping on user request...");
    LogLine("stop watching, now idle");
    return true;
}

bool TController::ActionWatchingToUpgrade() {
    if (_ocNewVersionChecker) _ocNewVersionChecker->Stop();
    StopWatching("stopping, new version found...");
    LogLine("stop watching, exiting program");
    DisableStringListDriver();
    LogLine("program stop (auto upgrade from watch)");
    return true;
}

bool TController::ActionWatchingToLogOff() {
    StopWatching("stopping, user logs off detected...");
    LogLine("stop watching, exiting program");
    DisableStringListDriver();
    LogLine("program stop (user logs off from watch)");
    return true;
}

// The question mentions the transmission only when the sender is busy. A No returns false after
// processing pending messages.
bool TController::ActionWatchingToFinishing() {
    if (!Confirmed(NowSending() ? kExitWhileSendingQuestion : kExitQuestion)) {
        _oUserInterface.ProcessMessages();
        return false;
    }
    StopWatching("stopping...");
    LogLine("stop watching, exiting program");
    DisableStringListDriver();
    LogLine("program stop (from watch)");
    return true;
}
