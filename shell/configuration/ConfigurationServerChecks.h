#pragma once
// The configuration screen's live checks of the servers typed in: the FTP hosts and the
// HTTPS filekey host are asked as the send engines will ask them, inside the one-line
// window, and a certificate not yet trusted is put before the administrator, who accepts
// (it is stored at once) or rejects it. Also shows the stored certificates. Runs on the
// user-interface thread.
#include <chrono>
#include <cstdint>
#include <string>

#include "config/OConfigurationData.h"
#include "transfer/OCertData.h"

class TEnvironment;
class TLogData;
class TUserInterface;

struct TServerCheckOptions {
    // Port of the FTP login's ident responder (0: any free one, as tests use).
    int iIdentPort = 113;
    // Lets the one-line window show its text before a check blocks the thread.
    std::chrono::milliseconds rTaskPause{100};
    std::chrono::milliseconds rFtpAttemptPause{1000};
};

// One FTP host of the grid with the settings typed in.
struct TFtpHostCheck {
    std::string sUser;
    std::string sIdent;
    std::string sPassword;
    std::string sHost;
    std::string sPort;
    std::int32_t iTimeout = 10;  // seconds
    bool lPassive = true;
    bool lSecure = true;
    bool lDebugModeInLog = false;
};

class TConfigurationServerChecks {
public:
    // The certificate dialog's caption names what is asked for.
    static constexpr const char* kDialogCaption = "filekeys host";

    // All must outlive the object.
    TConfigurationServerChecks(const TEnvironment& environment, TLogData& logData, TUserInterface& userInterface,
                               const TServerCheckOptions& options);

    // Empty when the host let the user in (an FTPS host with a trusted certificate);
    // otherwise why not. An unknown certificate is put before the administrator after the
    // handshake alone; accepted, it joins the known FTPS hosts at once and the login is
    // tried with it.
    std::string CheckFtpHost(TConfigurationData& data, const TFtpHostCheck& check);
    // Empty when the filekey host verified the user and its certificate is trusted;
    // otherwise the message to show. An unknown certificate is put before the
    // administrator before the login goes; accepted, it becomes rCert at once and the
    // login is checked with it.
    std::string CheckHttpsHost(TConfigurationData& data, const TConfigurationDataHttpTransferBase& base,
                               const TConfigurationDataHttpTransferProxy& proxy, bool lDebugModeInLog);

    // The certificate dialog without confirmation, for what is stored: the known FTPS
    // host of that name, or rCert.
    void ShowKnownFtpCertificate(const TConfigurationData& data, const std::string& host, const std::string& port);
    void ShowKnownHttpsCertificate(const TConfigurationData& data, const std::string& url, const std::string& port);

    // Lets the one-line window show before a task takes the thread (none in tests).
    void PauseForWindow() const;

private:
    std::string FtpCertificateDecision(TConfigurationData& data, const TFtpHostCheck& check,
                                       const TCertData& presented);
    std::string HttpsCertificateDecision(TConfigurationData& data, const std::string& url, const std::string& port,
                                         const TCertData& presented);
    // True when the administrator accepts; an expired or not yet valid one never is.
    bool ConfirmCertificate(bool lNewHost, const TCertData& presented, const std::string& host,
                            const std::string& port);

    const TEnvironment& _oEnvironment;
    TLogData& _oLogData;
    TUserInterface& _oUserInterface;
    TServerCheckOptions _rOptions;
};
