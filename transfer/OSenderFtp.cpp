/*
 * Runs the FTP and FTPS side of sending: credentials go into the client parameters, each network
 * step runs through one retry wrapper, and certificate refusals go to the log or to the shared
 * mismatch reports. CheckRemoteCertificate must come first, because it sets the pin and the peer
 * label and logs in. SendFile and DisconnectHost then reuse that session. The ident responder is
 * reachable through _pIdentServer only while ConnectHost runs, and the two OnControl hooks forward
 * to it during that time.
 */
#include "transfer/OSenderFtp.h"

#include <cerrno>
#include <memory>

#include "config/OConfigurationData.h"
#include "foundation/VeltUtilsStringOperations.h"
#include "log/VeltStraightLogData.h"
#include "transfer/KnownFtpHosts.h"

namespace {

constexpr const char* kLogMarker = "SENDERFTP";

// Keeps the last path component: "/in/a.xml" gives "a.xml", and a path without a slash is returned
// whole.
std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TSenderFTP::TSenderFTP(const TConfigurationData* AConfigurationData, TLogData* ALogData, int identPort)
    : TMarkedLog(AConfigurationData, ALogData, kLogMarker),
      _oConfigurationData(AConfigurationData),
      _iIdentPort(identPort) {
    if (_oConfigurationData == nullptr) {
        throw ESenderFTP("TSenderFTP error: cannot create object, configuration data not defined");
    }
    if (ALogData == nullptr) throw ESenderFTP("TSenderFTP error: cannot create object, log data not defined");
}

void TSenderFTP::SetHostParameters(const std::string& sHostname, const std::string& sHostport, bool lSecureFTP,
                                   bool lPassiveFTP, std::int32_t iTimeout, const std::string& sPassword,
                                   const std::string& sUsername) {
    TFtpClientParameters& parameters = Parameters();
    parameters.sUserName = sUsername;
    parameters.sPassword = sPassword;
    parameters.sTargetHost = sHostname;
    parameters.sTargetPort = sHostport;
    // The timeout argument is multiplied by 1000 before it is stored, so 30 becomes 30000.
    parameters.iTimeout = iTimeout * 1000;
    parameters.lPassiveMode = lPassiveFTP;
    parameters.lSecure = lSecureFTP;
}

bool TSenderFTP::WithRetries(bool lDebugModeInLog, const std::string& sWhat, const TObjectBooleanFunc& attempt,
                             const TObjectProc& afterAttempt) {
    // The hook runs after every attempt, whether it succeeded or failed, before the result goes
    // back to the retry loop.
    const auto tried = [&] {
        const bool done = attempt();
        if (afterAttempt) afterAttempt();
        return done;
    };
    // The failure callback's return decides whether another attempt follows; a refused control or
    // data peer returns false and ends the retries early.
    return Stop().Retry(kAttempts, _iAttemptPause, tried, [&](int n) {
        LogDebug(lDebugModeInLog, sWhat + IntToTrimmedStr(n) + " unsuccessful");
        for (const std::string& line : ResponseReport()) LogDebug(lDebugModeInLog, line);
        return !PeerRefused() && !DataPeerRefused();
    });
}

std::vector<std::string> TSenderFTP::ResponseReport() const {
    std::vector<std::string> report{"remote response:"};
    // Numbering starts at 1 because the header line is already in the vector: the first response
    // line gets "1:", the second "2:".
    for (const std::string& line : FullResult()) report.push_back(IntToTrimmedStr(report.size()) + ":" + line);
    return report;
}

bool TSenderFTP::ConnectHost(bool lDebugModeInLog) {
    return WithRetries(lDebugModeInLog, "login ", [this] { return Login(); }, _pLoginAttemptHook);
}

bool TSenderFTP::DisconnectHost(bool lDebugModeInLog) {
    return WithRetries(lDebugModeInLog, "disconnect ", [this] { return Logout(); });
}

bool TSenderFTP::SendFile(bool lDebugModeInLog, const std::string& sFileName) {
    LogDebug(lDebugModeInLog, "upload file: " + sFileName);
    const std::string remoteName = FileNameOf(sFileName);
    // A retry completes what an earlier attempt left on the server; the first attempt
    // has nothing to complete, the file name being new in its session.
    bool retry = false;
    // The flag is false only on the first call and true on every later one, so only retries ask
    // StoreFile to complete an earlier transfer.
    const bool sent = WithRetries(lDebugModeInLog, "upload ", [&] {
        const bool stored = StoreFile(sFileName, remoteName, retry);
        retry = true;
        return stored;
    });
    const std::string dataPeer = _sPeer + " ( data connection )";
    // A refused data peer is reported against the pinned certificate. A pass is recorded only when
    // the upload succeeded and reports are kept.
    if (DataPeerRefused()) {
        ReportMismatch(dataPeer, Pin(), RefusedDataPeer());
    } else if (sent && _pMismatchReports != nullptr) {
        _pMismatchReports->Passed(dataPeer);
    }
    return sent;
}

void TSenderFTP::ReportMismatch(const std::string& sPeer, const TCertData& pinned, const TCertData& presented) {
    const std::string line = MismatchLine(sPeer, pinned, presented);
    // The line is logged when no reports are kept, or when Refused returns true for this peer and
    // certificate.
    if (_pMismatchReports == nullptr || _pMismatchReports->Refused(sPeer, presented, line)) Log(line);
}

void TSenderFTP::LogCannotLoginDetails(bool lDebugModeInLog) {
    Log("error- cannot login");
    // The server's code and text are added only in debug mode and only for a positive result code.
    if (!lDebugModeInLog || ResultCode() <= 0) return;
    Log("[debug] error code: " + IntToTrimmedStr(ResultCode()));
    const std::string text = TrimBlanks(ResultString());
    if (!text.empty()) Log("[debug] error string: " + text);
    Log("debug] detailed error description:");
    for (const std::string& line : FullResult()) Log(TrimBlanks(line));
}

std::int32_t TSenderFTP::CheckRemoteCertificate(bool lDebugModeInLog, bool lLeaveLoggedWhenOK, bool lWarnUnknownCert,
                                                const std::string& sUsername, const std::string& sIdent,
                                                const std::string& sPassword, const std::string& sHostname,
                                                const std::string& sHostport, std::int32_t iTimeout,
                                                bool lPassiveFTP, bool lSecureFTP) {
    ResetCertCheck();
    _sPeer = sHostname + ":" + sHostport;
    // An unknown host has an empty entry, which no TLS peer matches.
    if (lSecureFTP) {
        PinCertificate(KnownFtpCertificate(_oConfigurationData->_rData.rFtpTransfer, sHostname));
    } else {
        ClearPin();
    }
    // A constructor exception becomes result 1 before any connection is tried.
    std::unique_ptr<TIdentServer> identServer;
    try {
        identServer = std::make_unique<TIdentServer>(sIdent, _iIdentPort, _rIdentOptions);
    } catch (const std::exception&) {
        Log("error-unable to create ident server");
        return kFtpCheckIdentNotCreated;
    }
    // Listening before the connection is made: a server may ask at once.
    if (!identServer->ServerStart(TIdentServer::LocalAddressesToward(sHostname, sHostport))) {
        // Neither the program nor its helper may listen on port 113 here: without that
        // right the login goes ahead, for servers that do not insist on an ident answer.
        if (identServer->LastError() != EACCES) {
            Log("error- unable to start ident server");
            return kFtpCheckIdentNotStarted;
        }
        Log("warning-ident server not started ( no permission for port " + IntToTrimmedStr(_iIdentPort) + " )");
    }
    SetHostParameters(sHostname, sHostport, lSecureFTP, lPassiveFTP, iTimeout, sPassword, sUsername);
    // The pointer is set only around the login, so later uploads' control connections never reach
    // the responder. It is cleared before the responder stops.
    _pIdentServer = identServer.get();
    const bool loggedIn = ConnectHost(lDebugModeInLog);
    _pIdentServer = nullptr;
    identServer->ServerStop();
    // The certificate refusal is checked before the login result, so a refused peer yields 4
    // rather than 3.
    if (PeerRefused()) {
        // Nothing but the handshake went to it: no login to undo.
        if (lWarnUnknownCert) ReportMismatch(_sPeer, Pin(), PresentedCertData());
        return kFtpCheckUnknownCertificate;
    }
    if (!loggedIn) {
        LogCannotLoginDetails(lDebugModeInLog);
        return kFtpCheckCannotLogin;
    }
    // A pass is recorded only for FTPS, where a certificate was actually compared.
    if (lSecureFTP && _pMismatchReports != nullptr) _pMismatchReports->Passed(_sPeer);
    // The disconnect's own result is ignored; a verified check still returns 0.
    if (!lLeaveLoggedWhenOK) DisconnectHost(lDebugModeInLog);
    return kFtpCheckVerified;
}

void TSenderFTP::OnControlConnecting() {
    if (_pIdentServer != nullptr) _pIdentServer->ConnectionStarting();
}

void TSenderFTP::OnControlConnected(const platform::TSocketAddress& local, const platform::TSocketAddress& peer) {
    if (_pIdentServer != nullptr) _pIdentServer->ConnectionMade(local, peer);
}
