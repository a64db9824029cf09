/*
 * Runs the configuration screen's live checks of an FTP or FTPS host and of the HTTPS filekey
 * host, each inside the user interface's one-line task window, and turns the outcome into a
 * message that is empty when the check passed. Each check runs through a local lambda that gathers
 * a TCheckOutcome. When the result reports an unknown certificate, the certificate decision puts
 * it before the administrator, stores an accepted one into the configuration at once, and the
 * check runs a second time. The HTTPS sender works on a worker thread through RunWhileAnswering,
 * while the FTP sender keeps the window answering from its login-attempt hook. The two Show
 * methods open the same certificate dialog without confirmation, for what is already stored.
 */
#include "shell/configuration/ConfigurationServerChecks.h"

#include <exception>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "foundation/VeltUtilsStringOperations.h"
#include "shell/UserInterface.h"
#include "transfer/KnownFtpHosts.h"
#include "transfer/OSenderFtp.h"
#include "transfer/OPeerTrust.h"
#include "transfer/OSenderHttp.h"
#include "transfer/OTransferStop.h"

namespace {

// Heading put in front of the HTTPS refusals other than a failed connection; the tabs and line
// breaks belong to the message box layout.
const char* const kBadHttpsHost = "Bad HTTPS filekey host url !\t\t\r\n\r\n";

// What a finished check leaves for the decision after the one-line window has closed.
struct TCheckOutcome {
    // Stays -1 when the sender threw before returning; the FTP check then decides on sError first,
    // while the HTTPS check overwrites it with kCheckCannotConnect.
    std::int32_t iResult = -1;
    // FtpLoginFailure reads zero or less as no server code, while HttpsConnectFailure treats only
    // exactly 0 that way.
    std::int32_t iResultCode = 0;
    std::string sResultText;
    std::vector<std::string> slResponse;
    // Read only when the result reports an unknown certificate, to fill the confirmation dialog.
    TCertData rPresented;
    std::string sError;  // an exception that ended the check
};

// Runs the work on a thread of its own while this one keeps handling the window's events
// (repaints, the one-line window), and returns once the work has ended. What the work
// leaves is then read on this thread.
void RunWhileAnswering(TUserInterface& userInterface, const std::function<void()>& work) {
    // Each 25 ms the work has not ended, pending window events are handled; a longer wait makes
    // the window slower to repaint during the check.
    constexpr auto kAnswerEvery = std::chrono::milliseconds(25);
    std::promise<void> ended;
    std::future<void> done = ended.get_future();
    // The lambda holds work and ended by reference, so the join below must come before this
    // function returns.
    std::thread worker([&work, &ended] {
        try {
            work();
            ended.set_value();
        } catch (...) {
            // An exception is carried to this thread through the promise; one escaping a
            // std::thread's function would call std::terminate instead.
            ended.set_exception(std::current_exception());
        }
    });
    while (done.wait_for(kAnswerEvery) != std::future_status::ready) userInterface.ProcessMessages();
    // The future is ready once set_value or set_exception ran, but the thread may still be
    // finishing, so it is joined before the function returns.
    worker.join();
    // Rethrows here whatever the work threw; CheckHttpsHost catches std::exception inside the
    // work, so only other exception types arrive this way.
    done.get();
}

// With a code above 0 the reason lists it, then, only when the trimmed text is not empty, the text
// and every response line. Example: code 530 with text "Login incorrect" gives "Error code: 530",
// "Error string: Login incorrect", the heading and the server's lines; code 0 gives only the hint
// to recheck host and port.
std::string FtpLoginFailure(const TCheckOutcome& outcome) {
    if (outcome.iResultCode <= 0) return "( please recheck host name and port number )\t\r\n";
    std::string reason = "Error code: " + IntToTrimmedStr(outcome.iResultCode) + "\t\r\n\r\n";
    const std::string text = TrimBlanks(outcome.sResultText);
    if (!text.empty()) {
        reason += "Error string: " + text + "\t\r\n\r\n" + "Detailed error description:" + "\t\r\n";
        for (const std::string& line : outcome.slResponse) reason += line + "\t\r\n";
    }
    return reason + "\r\n";
}

// Order of precedence: an exception's text, then a zero code as a hint to recheck URL and port,
// then the code with the result text when there is one.
std::string HttpsConnectFailure(const TCheckOutcome& outcome) {
    std::string message = "Unable to connect to filekey host !\t\r\n\r\n";
    if (!outcome.sError.empty()) return message + "( " + outcome.sError + " )\t\r\n";
    if (outcome.iResultCode == 0) return message + "( please recheck host URL and port number )" + "\t\r\n";
    message += "Error code: " + IntToTrimmedStr(outcome.iResultCode) + "\t\r\n\r\n";
    if (!outcome.sResultText.empty()) message += "Error string: " + outcome.sResultText + "\t\r\n";
    return message;
}

// The whole server response follows the heading, one line each, so the administrator sees what
// could not be read.
std::string HttpsResponseFormatFailure(const TCheckOutcome& outcome) {
    std::string message =
        std::string(kBadHttpsHost) + "( bad response format )\t\t\r\n\r\nserver response:\t\t\r\n\r\n";
    for (const std::string& line : outcome.slResponse) message += line + "\r\n";
    return message + "\r\n";
}

}  // namespace

// The options are copied into _rOptions, so later changes to the caller's object have no effect on
// this one.
TConfigurationServerChecks::TConfigurationServerChecks(const TEnvironment& environment, TLogData& logData,
                                                       TUserInterface& userInterface,
                                                       const TServerCheckOptions& options)
    : _oEnvironment(environment), _oLogData(logData), _oUserInterface(userInterface), _rOptions(options) {}

// Blocks the calling thread for rTaskPause; a zero pause returns at once.
void TConfigurationServerChecks::PauseForWindow() const { std::this_thread::sleep_for(_rOptions.rTaskPause); }

std::string TConfigurationServerChecks::CheckFtpHost(TConfigurationData& data, const TFtpHostCheck& check) {
    // Each run builds a new stop flag and sender, so the second run after an accepted certificate
    // starts with nothing left over from the first.
    const auto run = [&] {
        TCheckOutcome outcome;
        // The task title tells FTPS from FTP by lSecure alone.
        _oUserInterface.RunOneLineFuncTask(check.lSecure ? "checking FTPS host..." : "checking FTP host...", [&] {
            PauseForWindow();
            try {
                // Outlives the sender, which holds it.
                TTransferStop ending;
                TSenderFTP sender(&data, &_oLogData, _rOptions.iIdentPort);
                sender.SetAttemptPause(_rOptions.rFtpAttemptPause);
                // The window waiting for the login keeps answering between the attempts; told
                // to end meanwhile, the check makes no further attempt.
                sender.SetStop(ending);
                // Between login attempts the hook handles pending window events; once the user
                // interface reports unattended mode, the stop is requested and no further attempt
                // follows.
                sender.SetLoginAttemptHook([this, &ending] {
                    _oUserInterface.ProcessMessages();
                    if (_oUserInterface.Unattended()) ending.Request();
                });
                outcome.iResult = sender.CheckRemoteCertificate(
                    check.lDebugModeInLog, false, false, check.sUser, check.sIdent, check.sPassword, check.sHost,
                    check.sPort, check.iTimeout, check.lPassive, check.lSecure);
                // Code, text, response and presented certificate are read right after the check,
                // while the sender still exists, since it ends with this block.
                outcome.iResultCode = sender.ResultCode();
                outcome.sResultText = sender.ResultString();
                outcome.slResponse = sender.FullResult();
                outcome.rPresented = sender.PresentedCertData();
            } catch (const std::exception& e) {
                outcome.sError = e.what();
            }
            return true;
        });
        return outcome;
    };
    TCheckOutcome outcome = run();
    // Only a check that threw nothing and reports an unknown certificate reaches the
    // administrator; any other outcome is judged directly below.
    if (outcome.sError.empty() && outcome.iResult == kFtpCheckUnknownCertificate) {
        const std::string refusal = FtpCertificateDecision(data, check, outcome.rPresented);
        if (!refusal.empty()) return refusal;
        // The check stopped after the handshake: the login itself is still to be tried,
        // now with the accepted certificate.
        outcome = run();
        // The certificate just stored was not the one presented on the second connection, so the
        // check gives up rather than asking again.
        if (outcome.sError.empty() && outcome.iResult == kFtpCheckUnknownCertificate) {
            return "( certificate of the host changed while it was checked )\t\r\n";
        }
    }
    // An exception's text wins over any result code.
    if (!outcome.sError.empty()) return "( " + outcome.sError + " )\t\r\n";
    switch (outcome.iResult) {
        // An empty string is the pass the caller looks for.
        case kFtpCheckVerified: return "";
        case kFtpCheckIdentNotCreated: return "( internal error while creating ident server }\t\r\n";
        case kFtpCheckIdentNotStarted: return "( port 113 of your machine is taken by another application }\t\r\n";
        case kFtpCheckCannotLogin: return FtpLoginFailure(outcome);
        // Any other result is shown with its number, for example "( unexpected check result 7 )".
        default: return "( unexpected check result " + IntToTrimmedStr(outcome.iResult) + " )\t\r\n";
    }
}

std::string TConfigurationServerChecks::FtpCertificateDecision(TConfigurationData& data, const TFtpHostCheck& check,
                                                               const TCertData& presented) {
    // The known FTPS hosts live in the configuration being edited, so an accepted certificate is
    // stored there at once, before Save decides anything.
    TConfigurationDataFtpTransfer& ftp = data._rData.rFtpTransfer;
    // A known host whose stored text equals the presented one differs in some other
    // detail: it is asked for like any changed certificate.
    const bool newHost = !IsKnownFtpHost(ftp, check.sHost);
    // The rejection wording depends on whether the host was already known, as the dialog itself
    // did.
    if (!ConfirmCertificate(newHost, presented, check.sHost, check.sPort)) {
        return newHost ? "( certificate of new host rejected by the user )\t\r\n"
                       : "( certificate of existing host rejected by the user )\t\r\n";
    }
    StoreKnownFtpCertificate(ftp, check.sHost, presented);
    return "";
}

std::string TConfigurationServerChecks::CheckHttpsHost(TConfigurationData& data,
                                                       const TConfigurationDataHttpTransferBase& base,
                                                       const TConfigurationDataHttpTransferProxy& proxy,
                                                       bool lDebugModeInLog) {
    // The known certificate is copied inside run, so the second run sees the one
    // HttpsCertificateDecision has just stored.
    const auto run = [&] {
        TCheckOutcome outcome;
        // Taken here: the check's thread does not read the configuration the window owns.
        const TConfigurationDataHttpTransferCert known = data._rData.rHttpTransfer.rCert;
        // The connection may take up to its time-out: the window keeps answering meanwhile.
        _oUserInterface.RunOneLineFuncTask("checking HTTPS filekey host...", [&] {
            PauseForWindow();
            // The task's own function only waits here while the sender works on a worker thread,
            // so the window repaints during a connection that may take the whole time-out.
            RunWhileAnswering(_oUserInterface, [&] {
                try {
                    TSenderHTTP sender(_oEnvironment, &data, &_oLogData);
                    outcome.iResult = sender.CheckRemoteCertificate(lDebugModeInLog, false, base, proxy, known);
                    outcome.iResultCode = sender.ResultCode();
                    outcome.sResultText = sender.ResultText();
                    // The document is split into lines so a format failure can list them one by
                    // one.
                    outcome.slResponse = TSenderHTTP::SplitLines(sender.Document());
                    outcome.rPresented = sender.PresentedCertData();
                } catch (const std::exception& e) {
                    // An exception counts as a failed connection, and HttpsConnectFailure shows
                    // its text in place of a code.
                    outcome.iResult = kCheckCannotConnect;
                    outcome.sError = e.what();
                }
            });
            return true;
        });
        return outcome;
    };
    TCheckOutcome outcome = run();
    // Unlike the FTP check, an exception cannot reach this test, since it has already turned the
    // result into kCheckCannotConnect.
    if (outcome.iResult == kCheckUnknownCertificate) {
        const std::string refusal = HttpsCertificateDecision(data, base.sUrl, base.sPort, outcome.rPresented);
        if (!refusal.empty()) return refusal;
        // Nothing but the handshake went to the server: the login is still to be checked,
        // now with the accepted certificate.
        outcome = run();
        if (outcome.iResult == kCheckUnknownCertificate) {
            return std::string(kBadHttpsHost) + "( certificate of the host changed while it was checked )";
        }
    }
    switch (outcome.iResult) {
        case kCheckVerified: return "";
        case kCheckCannotConnect: return HttpsConnectFailure(outcome);
        case kCheckBadUserOrPassword: return std::string(kBadHttpsHost) + "( bad user or/and password )\t\t\r\n\r\n";
        case kCheckBadResponseFormat: return HttpsResponseFormatFailure(outcome);
        // Any result not named above, including one from a sender that never set it, is reported
        // as bad response data.
        default: return std::string(kBadHttpsHost) + "( bad response data )\t\t\r\n\r\n";
    }
}

std::string TConfigurationServerChecks::HttpsCertificateDecision(TConfigurationData& data, const std::string& url,
                                                                 const std::string& port,
                                                                 const TCertData& presented) {
    // Only one HTTPS certificate is kept, in rCert, together with the host key it belongs to.
    TConfigurationDataHttpTransferCert& known = data._rData.rHttpTransfer.rCert;
    const std::string hostKey = HttpsHostKey(url);
    // The same host whose stored text equals the presented one differs in some other
    // detail: it is asked for like any changed certificate.
    const bool newHost = hostKey != known.sKnownUrl;
    if (!ConfirmCertificate(newHost, presented, hostKey, port)) {
        return std::string(kBadHttpsHost) + (newHost ? "( new host certificate rejected by the user )"
                                                     : "( existing host certificate rejected by the user )");
    }
    StoreHttpsCertificate(known, url, presented);
    return "";
}

bool TConfigurationServerChecks::ConfirmCertificate(bool lNewHost, const TCertData& presented,
                                                    const std::string& host, const std::string& port) {
    TCertificateConfirmation confirmation;
    confirmation.rDialog = FillCertificateDialog(host, port, presented.sCert, presented.sFinger,
                                                 presented.sFingerSha1, presented.sServerSubject,
                                                 presented.sServerIssuer, presented.sFingerSha256);
    // The dialog is prepared with the new-host flag and the certificate status, which decide what
    // it offers, including whether Accept is enabled.
    PrepareCertificateConfirmation(confirmation.rDialog, kDialogCaption, lNewHost, presented.iCertStatus);
    confirmation.sTitle = kDialogCaption;
    confirmation.iCertStatus = presented.iCertStatus;
    confirmation.lNewHost = lNewHost;
    confirmation.sIssuer = presented.sServerIssuer;
    confirmation.sSubject = presented.sServerSubject;
    confirmation.sFingerSha1 = presented.sFingerSha1;
    confirmation.sFinger = presented.sFinger;
    confirmation.sCert = presented.sCert;
    // An empty port is shown as 443, the HTTPS default; the dialog filled above still gets the
    // port as passed.
    confirmation.sPort = port.empty() ? "443" : port;
    confirmation.sHost = host;
    // The user interface answers on the dialog it shows and may change rDialog, which is read
    // again below.
    const bool accepted = _oUserInterface.ConfirmCertificate(confirmation);
    // Whatever a front end answers, a certificate the dialog offers no Accept for is not taken.
    return accepted && confirmation.rDialog.lAcceptEnabled;
}

void TConfigurationServerChecks::ShowKnownFtpCertificate(const TConfigurationData& data, const std::string& host,
                                                         const std::string& port) {
    const TCertData known = KnownFtpCertificate(data._rData.rFtpTransfer, host);
    TCertificateConfirmation view;
    // Without confirmation the dialog only shows, and its answer is ignored.
    view.lWithConfirmation = false;
    view.rDialog = FillCertificateDialog(host, port, known.sCert, known.sFinger, known.sFingerSha1,
                                         known.sServerSubject, known.sServerIssuer, known.sFingerSha256);
    PrepareCertificateView(view.rDialog, kDialogCaption);
    view.sTitle = kDialogCaption;
    view.sHost = host;
    view.sPort = port;
    _oUserInterface.ConfirmCertificate(view);
}

void TConfigurationServerChecks::ShowKnownHttpsCertificate(const TConfigurationData& data, const std::string& url,
                                                           const std::string& port) {
    const TConfigurationDataHttpTransferCert& known = data._rData.rHttpTransfer.rCert;
    TCertificateConfirmation view;
    view.lWithConfirmation = false;
    // The host shown comes from the URL as typed, while the certificate is always the stored
    // rCert.
    view.sHost = HttpsHostKey(url);
    view.sPort = port.empty() ? "443" : port;
    view.rDialog = FillCertificateDialog(view.sHost, port, known.sKnownCert, known.sKnownFinger,
                                         known.sKnownFingerSha1, known.sKnownServerSubject, known.sKnownServerIssuer,
                                         known.sKnownFingerSha256);
    PrepareCertificateView(view.rDialog, kDialogCaption);
    view.sTitle = kDialogCaption;
    _oUserInterface.ConfirmCertificate(view);
}
