/*
 * Runs the program without a display. A loop waits on the message poster, passes the workers'
 * messages to the main window's role, and submits requests such as activation, close, session end,
 * new version and automatic start through TMainLoopRequests. The termination watcher only posts
 * messages, so the loop, not the signal callback, acts on signals. The user-interface callbacks
 * answer without a person: message boxes take their unattended answer, certificates are refused,
 * and help and notices become lines on err. Once the controller reaches a final state, the loop
 * prints the remaining log lines and the counters.
 */
#include "shell/HeadlessFrontEnd.h"

#include <algorithm>
#include <ostream>

#include "foundation/VeltUtilsStringOperations.h"
#include "shell/CommandLineSwitches.h"
#include "shell/MessageBoxText.h"
#include "shell/MainWindowPresentation.h"
#include "shell/MainWindowRole.h"
#include "shell/OController.h"

namespace {

// Prefix of every line written to err.
const char* const kProductName = "ZELKO KMR Transfer";

}  // namespace

// The members are set up in declaration order: _slArguments exists before _lNoSplash reads it.
// _oSignals comes last, so it is destroyed first and its callback can never post to a destroyed
// _oPoster.
THeadlessFrontEnd::THeadlessFrontEnd(std::vector<std::string> arguments, std::ostream& out, std::ostream& err)
    : _slArguments(std::move(arguments)),
      _oOut(out),
      _oErr(err),
      _lNoSplash(NoSplashRequested(_slArguments)),
      _oSignals([this](platform::TTerminationRequest request) {
          // Exit becomes an exit request; every other termination request becomes a session end.
          _oPoster.Post(request == platform::TTerminationRequest::Exit ? WM_EXIT_REQUESTED : WM_SESSION_ENDING, 0,
                        0);
      }) {}

// Declared here, where the main window's role is a complete type.
THeadlessFrontEnd::~THeadlessFrontEnd() = default;

// CreateWindows must run before RunMessageLoop, which uses both the controller pointer and the
// role without checking them.
void THeadlessFrontEnd::CreateWindows(TController& controller) {
    _oController = &controller;
    _ocMainWindow = std::make_unique<TMainWindowRole>(controller, &_oPoster, _slArguments);
    _ocMainWindow->Create();
}

int THeadlessFrontEnd::RunMessageLoop() {
    _oRequests.Submit([this] { _ocMainWindow->Activate(); });
    // The state is checked after activation has been submitted, so it reflects the configuration
    // the role found.
    if (ConfigurationWindowNeeded()) return EndForMissingConfiguration();
    if (!_ocMainWindow->AutomaticStartRequested()) {
        _oErr << kProductName << ": not watching: give \"start_watch\" or switch on the start in watch mode "
              << "to start watching" << std::endl;
    }
    // Reports straight away when activation left the program idle although a start was asked for.
    ReportFailedStart();
    auto nextStartAttempt = std::chrono::steady_clock::now() + kAutomaticStartRetry;
    // The program ends once it has reached a final state, whichever request took it there:
    // one held back while another ran, too, after which no message may come.
    while (!TMainWindowRole::IsFinalState(_oController->CurrentState())) {
        THeadlessMessage message;
        // Nothing but the workers' messages and the next start attempt calls for the loop.
        const auto untilNextAttempt = std::chrono::duration_cast<std::chrono::milliseconds>(
            nextStartAttempt - std::chrono::steady_clock::now());
        // The wait is clamped at zero: if the next attempt is 200 ms overdue, the loop polls
        // instead of passing a negative timeout.
        if (_oPoster.WaitForMessage(message, std::max(untilNextAttempt, std::chrono::milliseconds(0)))) {
            Dispatch(message);
        }
        // No Start button here: a start that failed (server down, say) is tried again.
        if (std::chrono::steady_clock::now() >= nextStartAttempt) {
            // The next attempt is timed from now rather than from the old deadline, so a long
            // dispatch cannot cause two attempts back to back.
            nextStartAttempt = std::chrono::steady_clock::now() + kAutomaticStartRetry;
            if (StartPending()) {
                _oRequests.Submit([this] { _ocMainWindow->StartAutomatically(); });
                ReportFailedStart();
            }
        }
    }
    // Log lines written while the loop ended have not been printed yet.
    PrintNewLogLines();
    // The status bar's counters, once.
    const TMainWindowCounters& counters = _ocMainWindow->Counters();
    _oErr << kProductName << ": queued " << counters.iFilesQueue << ", processed " << counters.iFilesProcessed
          << ", errors " << counters.iFilesErrors << std::endl;
    return kExitNormal;
}

bool THeadlessFrontEnd::StartPending() const {
    return _oController->CurrentState() == stIdle && _ocMainWindow->AutomaticStartRequested();
}

void THeadlessFrontEnd::ReportFailedStart() {
    if (!StartPending()) return;
    _oErr << kProductName << ": watching did not start (the log tells why); next attempt in "
          << std::chrono::duration_cast<std::chrono::seconds>(kAutomaticStartRetry).count() << " seconds" << std::endl;
}

bool THeadlessFrontEnd::ConfigurationWindowNeeded() const {
    const std::int32_t state = _oController->CurrentState();
    // These are the states in which the desktop front end would need its configuration window.
    return state == stStart || state == stNotConfigured || state == stConfiguration;
}

int THeadlessFrontEnd::EndForMissingConfiguration() {
    _oErr << kProductName << ": no usable configuration, and the configuration window cannot be shown here; "
          << "import one with /importconfig=FILE" << std::endl;
    // Closing the role ends the program; the log lines pending at that point are printed before
    // returning the dedicated exit status.
    _ocMainWindow->RequestClose();
    PrintNewLogLines();
    return kExitNeedsConfigurationWindow;
}

void THeadlessFrontEnd::Dispatch(const THeadlessMessage& message) {
    switch (message.message) {
        case WM_NEWLOGLINES: PrintNewLogLines(); break;
        case WM_EXIT_REQUESTED: _oRequests.Submit([this] { _ocMainWindow->RequestClose(); }); break;
        case WM_SESSION_ENDING: _oRequests.Submit([this] { _ocMainWindow->EndSession(); }); break;
        case WM_NEWVERSIONFOUND:
            // message is captured by value, because the request may run after Dispatch has
            // returned.
            _oRequests.Submit([this, message] {
                _ocMainWindow->HandleMessage(message.message, message.wParam, message.lParam);
            });
            break;
        default: _ocMainWindow->HandleMessage(message.message, message.wParam, message.lParam);
    }
}

void THeadlessFrontEnd::PrintNewLogLines() {
    // Does nothing until CreateWindows has made the role.
    if (!_ocMainWindow) return;
    std::vector<std::string> lines;
    // Fetches at most kLogListLines lines per call; the output is flushed once per batch.
    _ocMainWindow->FetchLogLines(TMainWindowRole::kLogListLines, lines);
    for (const std::string& line : lines) _oOut << line << '\n';
    _oOut.flush();
}

TMessageButton THeadlessFrontEnd::MessageBox(const TMessageBoxRequest& request) {
    // Nobody can answer: a question is answered Yes, anything else takes its default.
    const TMessageButton answer = UnattendedAnswer(request);
    _oErr << kProductName << " " << MessageKindText(request.kind) << ":\n"
          << MessageBoxPlainText(request.sText) << "\n(answered: " << MessageButtonText(answer) << ")" << std::endl;
    if (_fWriteLogLine) _fWriteLogLine(MessageBoxLogLine("headless", request, answer));
    return answer;
}

void THeadlessFrontEnd::AttachLog(TObjectProcStr1 writeLogLine) {
    _fWriteLogLine = std::move(writeLogLine);
    // The line saved by LogOnceAttached is written once, at the first attach with a writer, then
    // cleared so later attaches do not repeat it.
    if (_fWriteLogLine && !_sLineForLog.empty()) {
        _fWriteLogLine(_sLineForLog);
        _sLineForLog.clear();
    }
}

void THeadlessFrontEnd::RunOneLineTask(const std::string& info, const TObjectProc& task) {
    _oErr << kProductName << ": " << info << std::endl;
    // Messages are drained before and after the task, so work posted around it is handled even
    // though no loop is running.
    ProcessMessages();
    if (task) task();
    ProcessMessages();
}

bool THeadlessFrontEnd::RunOneLineFuncTask(const std::string& info, const TObjectBooleanFunc& task) {
    _oErr << kProductName << ": " << info << std::endl;
    ProcessMessages();
    // A missing task counts as failed.
    const bool result = task ? task() : false;
    ProcessMessages();
    return result;
}

void THeadlessFrontEnd::ProcessMessages() {
    // Requests among them wait for the running one (TMainLoopRequests).
    THeadlessMessage message;
    while (_oPoster.TakeMessage(message)) Dispatch(message);
}

void THeadlessFrontEnd::ShowInfo(const std::string& info) {
    // Nothing is printed with /nosplash, and the same text twice in a row is printed once.
    if (_lNoSplash || info == _sLastInfo) return;
    _sLastInfo = info;
    _oErr << kProductName << ": " << info << std::endl;
}

void THeadlessFrontEnd::AnnounceProgramState(std::int32_t state) {
    // Only changes are printed; since _iAnnouncedState starts at 0, a first state equal to 0 is
    // never printed.
    if (state == _iAnnouncedState) return;
    _iAnnouncedState = state;
    _oErr << PresentationOfState(state).sCaption << std::endl;
}

bool THeadlessFrontEnd::ConfirmCertificate(const TCertificateConfirmation& certificate) {
    // Without a confirmation request nothing is printed and the certificate is still not accepted.
    if (!certificate.lWithConfirmation) return false;
    // Trust on first use needs a person who looks at the certificate; unseen, it is refused.
    _oErr << kProductName << ": certificate of " << certificate.sHost << " not accepted: "
          << "it can only be accepted in the configuration window or with zelkotransfer /acceptcert" << std::endl;
    return false;
}

void THeadlessFrontEnd::ShowHelpTopic(std::int32_t helpContext) {
    // No browser to open here: say where the help would have been.
    const std::string text = "help topic " + std::to_string(helpContext) + " of " +
                             (_sHelpFile.empty() ? std::string("no help file") : _sHelpFile) + " not shown";
    _oErr << kProductName << ": " << text << std::endl;
    // The same text also goes to the log, prefixed "headless".
    if (_fWriteLogLine) _fWriteLogLine("headless " + text);
}

void THeadlessFrontEnd::ShowNotification(const std::string& title, const std::string& text, bool /*trouble*/) {
    // No desktop: standard error, which the journal keeps for a service.
    _oErr << kProductName << ": " << title << ": " << text << std::endl;
}
