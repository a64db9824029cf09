#pragma once
// The FTP/FTPS client of the send engine and of the configuration screen's host check:
// login with an ident responder alive, the pinned-certificate comparison, uploads and
// logout, each network step tried three times with a pause between, every failure
// written to the log. One thread at a time uses an object.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "config/OMarkedLog.h"
#include "foundation/VeltCallbacks.h"
#include "foundation/VeltExceptions.h"
#include "transfer/OCertSenderFtp.h"
#include "transfer/OIdentServer.h"
#include "transfer/OPeerTrust.h"

class TConfigurationData;
class TLogData;

VELT_DECLARE_EXCEPTION(ESenderFTP);

// Results of TSenderFTP::CheckRemoteCertificate.
inline constexpr std::int32_t kFtpCheckVerified = 0;
inline constexpr std::int32_t kFtpCheckIdentNotCreated = 1;
inline constexpr std::int32_t kFtpCheckIdentNotStarted = 2;
inline constexpr std::int32_t kFtpCheckCannotLogin = 3;
inline constexpr std::int32_t kFtpCheckUnknownCertificate = 4;

class TSenderFTP : public TCertSenderFtp, private TMarkedLog {
public:
    static constexpr int kAttempts = 3;
    static constexpr std::chrono::milliseconds kAttemptPause{1000};

    // Raises ESenderFTP when the configuration or log data is missing. identPort is the
    // port of the ident responder: 113 in the program, another one in tests (0: any).
    TSenderFTP(const TConfigurationData* AConfigurationData, TLogData* ALogData,
               int identPort = TIdentServer::kDefaultPort);

    // Logs in to the host (ident responder alive meanwhile); for FTPS the certificate of
    // the control connection is compared with the one stored for the host right after the
    // handshake, and another one (or none stored) ends the connection before the user
    // name and password go. 0 verified, 1 ident responder not created, 2 not started,
    // 3 login failed, 4 unknown certificate (PresentedCertData tells which). Stays logged
    // in only on 0 with lLeaveLoggedWhenOK. For FTPS, every upload of the session goes
    // only to that peer (see TFtpClient).
    std::int32_t CheckRemoteCertificate(bool lDebugModeInLog, bool lLeaveLoggedWhenOK, bool lWarnUnknownCert,
                                        const std::string& sUsername, const std::string& sIdent,
                                        const std::string& sPassword, const std::string& sHostname,
                                        const std::string& sHostport, std::int32_t iTimeout, bool lPassiveFTP,
                                        bool lSecureFTP);
    // Uploads the file into the current remote directory under its own name; an upload
    // the server kept only part of counts as failed (see TFtpClient::StoreFile), and so
    // does one whose data connection led to another peer (not tried again, logged).
    bool SendFile(bool lDebugModeInLog, const std::string& sFileName);
    bool DisconnectHost(bool lDebugModeInLog);

    // The debug lines of a failed attempt: "remote response:", then the server's last
    // response line by line, numbered from 1.
    std::vector<std::string> ResponseReport() const;

    // The pause after a failed attempt; tests shorten it.
    void SetAttemptPause(std::chrono::milliseconds pause) { _iAttemptPause = pause; }
    void SetIdentPort(int port) { _iIdentPort = port; }
    // Where the ident responder finds the helper for port 113, and how it starts its
    // thread; tests name their own.
    void SetIdentServerOptions(TIdentServerOptions options) { _rIdentOptions = std::move(options); }
    // Called after every login attempt: a window that waits for the check keeps
    // answering when the hook lets it process its pending events.
    void SetLoginAttemptHook(TObjectProc hook) { _pLoginAttemptHook = std::move(hook); }
    // Where refusals are remembered, so that each change is logged once; none: every
    // refusal is logged. Must outlive the object.
    void SetMismatchReports(TMismatchReports* reports) { _pMismatchReports = reports; }

protected:
    // The responder answers for the login's control connection alone.
    void OnControlConnecting() override;
    void OnControlConnected(const platform::TSocketAddress& local, const platform::TSocketAddress& peer) override;

private:
    void SetHostParameters(const std::string& sHostname, const std::string& sHostport, bool lSecureFTP,
                           bool lPassiveFTP, std::int32_t iTimeout, const std::string& sPassword,
                           const std::string& sUsername);
    bool ConnectHost(bool lDebugModeInLog);
    // Up to kAttempts tries of the step; after each failure the debug lines with the
    // server's last response and a pause. A peer refused for its certificate is not
    // asked again: it shows the same one the next time.
    bool WithRetries(bool lDebugModeInLog, const std::string& sWhat, const TObjectBooleanFunc& attempt,
                     const TObjectProc& afterAttempt = {});
    // Logs a refused certificate, once per change when reports are kept.
    void ReportMismatch(const std::string& sPeer, const TCertData& pinned, const TCertData& presented);
    void LogCannotLoginDetails(bool lDebugModeInLog);

    const TConfigurationData* _oConfigurationData;
    int _iIdentPort;
    TIdentServerOptions _rIdentOptions;
    TIdentServer* _pIdentServer = nullptr;  // while a login runs
    std::chrono::milliseconds _iAttemptPause = kAttemptPause;
    TObjectProc _pLoginAttemptHook;
    TMismatchReports* _pMismatchReports = nullptr;
    std::string _sPeer;  // host:port of the last login, for the log
};
