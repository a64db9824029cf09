#pragma once
// The filekey server's XML protocol over HTTPS: the request envelope, the POST with its
// retries and proxy choice, and the server check with its pinned certificate.
// One thread at a time uses an object.
#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "config/OConfigurationData.h"
#include "config/OMarkedLog.h"
#include "foundation/VeltExceptions.h"
#include "transfer/OCertSenderHttp.h"
#include "transfer/OPeerTrust.h"

class TEnvironment;
class TLogData;

VELT_DECLARE_EXCEPTION(ESenderHTTP);

// Request kinds: root element and script of each.
inline constexpr int kRequestVerify = 1;
inline constexpr int kRequestUpload = 2;
inline constexpr int kRequestEncoding = 3;

// Results of CheckRemoteCertificate.
inline constexpr int kCheckVerified = 0;
inline constexpr int kCheckCannotConnect = 1;
inline constexpr int kCheckBadUserOrPassword = 2;
inline constexpr int kCheckUnknownCertificate = 3;
inline constexpr int kCheckBadResponseFormat = 4;
inline constexpr int kCheckBadResponseData = 5;

class TSenderHTTP : public TCertSenderHttp, private TMarkedLog {
public:
    static constexpr int kSendAttempts = 3;
    static constexpr int kAttemptPauseMilliseconds = 1000;
    // The largest answer of each kind: a verify answer echoes the login, a dictionary
    // holds a few hundred codes, an upload answer a line per file of up to 256.
    static constexpr std::size_t kMaxVerifyAnswer = std::size_t{64} << 10;
    static constexpr std::size_t kMaxEncodingAnswer = std::size_t{1} << 20;
    static constexpr std::size_t kMaxUploadAnswer = kMaxDocumentSize;

    // The environment supplies the program's version, licence and local address; it must
    // outlive the object. Raises ESenderHTTP when the configuration or log data is missing.
    TSenderHTTP(const TEnvironment& environment, const TConfigurationData* AConfigurationData, TLogData* ALogData);

    // Builds the request envelope of the kind into the request stream; the answer to it
    // may be as large as the kind allows.
    void PrepareXmlRequest(int iRequestType, const std::string& sVersion, const std::string& sUser,
                           const std::string& sPassword);
    // Posts the request stream, at most three times; True when a response arrived. A
    // connection refused for its certificate or a stop ends the attempts.
    bool SendHttpData(bool lDebugModeInLog, const std::string& sUrl, const std::string& sPort,
                      const TConfigurationDataHttpTransferProxy& htrProxy);
    // Pins the known certificate for every exchange from now on (see TCertSenderHttp);
    // a connection refused for it is logged as an unknown certificate when lWarnUnknownCert.
    void PinCertificate(const TConfigurationDataHttpTransferCert& htrCert, bool lWarnUnknownCert);
    // Nothing known: the first TLS connection's certificate is pinned, and logged as such;
    // a later connection showing another one is refused and logged.
    void TrustOnFirstUse();
    // Where refusals are remembered, so that each change is logged once; none: every
    // refusal is logged. Must outlive the object.
    void SetMismatchReports(TMismatchReports* reports) { _pMismatchReports = reports; }
    // 0 verified, 1 cannot connect, 2 bad user or password, 3 unknown certificate,
    // 4 bad response format, 5 bad response data. The known certificate is compared
    // before the credentials go, and stays pinned for the exchanges that follow.
    int CheckRemoteCertificate(bool lDebugModeInLog, bool lWarnUnknownCert,
                               const TConfigurationDataHttpTransferBase& htrBase,
                               const TConfigurationDataHttpTransferProxy& htrProxy,
                               const TConfigurationDataHttpTransferCert& htrCert);

    // The request body (ISO-8859-1): built by PrepareXmlRequest, posted by SendHttpData.
    std::string& RequestStream() { return _msRequest; }

    static std::string RootNameOfRequest(int iRequestType);
    static std::string ScriptOfRequest(int iRequestType);
    // The URL with ":" + port inserted before the first "/" after its "//".
    static std::string UrlWithPort(const std::string& sUrl, const std::string& sPort);
    // The text split into lines as a string list holds them (CR LF, LF or CR breaks).
    static std::vector<std::string> SplitLines(const std::string& text);
    // What verify and upload answers share: the root element, the children "UserName",
    // "Password", "Status" and "Description", the login and password echoed. Empty when
    // all is sound, else the debug line naming the first fault; statusWord goes before
    // "status" and "description" in the lines about missing ones.
    static std::string AnswerEnvelopeFault(const pugi::xml_node& root, const std::string& sRootName,
                                           const std::string& sUser, const std::string& sPassword,
                                           const std::string& sStatusWord);

private:
    int ParseVerifyResponse(bool lDebugModeInLog, const std::string& sUser, const std::string& sPassword);
    // The log lines of an exchange's certificate: first use, a refusal, or a pass.
    void ReportCertificate(const std::string& sTarget);
    // The proxy to reach the URL through.
    THttpProxy ProxyOf(const TConfigurationDataHttpTransferProxy& htrProxy, const std::string& url) const;
    std::string UserAgentText() const;

    const TEnvironment& _oEnvironment;
    const TConfigurationData* _oConfigurationData;
    bool _lWarnUnknownCert = false;
    TMismatchReports* _pMismatchReports = nullptr;
    bool _lFirstUseReported = false;
    std::string _msRequest;
    std::vector<std::string> _slResponse;
};
