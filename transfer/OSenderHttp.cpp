/*
 * Builds the XML requests for the filekey server's verify, upload and encoding scripts and posts
 * them over HTTPS with retries and a pinned server certificate. Certificate outcomes are written
 * to the log and to the shared mismatch reports. The verify answer is turned into a check code.
 * PrepareXmlRequest must run before SendHttpData, since it fills _msRequest and sets the answer
 * size limit that the post then uses. CheckRemoteCertificate chains the steps: it prepares the
 * request, resets and pins the certificate, posts, and parses the answer.
 */
#include "transfer/OSenderHttp.h"

#include <chrono>

#include <pugixml.hpp>

#include "config/OFilekeyAnswer.h"
#include "foundation/VeltDigitalStamps.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/VeltUtilsStringOperations.h"
#include "foundation/VeltXmlLatin1Writer.h"
#include "log/VeltStraightLogData.h"

namespace {

constexpr const char* kLogMarker = "SENDERHTTP";

void AddTextChild(pugi::xml_node parent, const char* name, const std::string& text) {
    // An empty value still makes an element.
    parent.append_child(name).text().set(text.c_str());
}

}  // namespace

TSenderHTTP::TSenderHTTP(const TEnvironment& environment, const TConfigurationData* AConfigurationData,
                         TLogData* ALogData)
    : TMarkedLog(AConfigurationData, ALogData, kLogMarker),
      _oEnvironment(environment),
      _oConfigurationData(AConfigurationData) {
    if (_oConfigurationData == nullptr) {
        throw ESenderHTTP("TSenderHTTP error: cannot create object, configuration data not defined");
    }
    if (ALogData == nullptr) throw ESenderHTTP("TSenderHTTP error: cannot create object, log data not defined");
    SetTimeout(10000);
}

// Any other request type gets the root "unknown" and, in ScriptOfRequest, an empty script.
std::string TSenderHTTP::RootNameOfRequest(int iRequestType) {
    switch (iRequestType) {
        case kRequestVerify: return "ZelkoVerify";
        case kRequestUpload: return "ZelkoUpload";
        case kRequestEncoding: return "ZelkoRequestEncoding";
        default: return "unknown";
    }
}

std::string TSenderHTTP::ScriptOfRequest(int iRequestType) {
    switch (iRequestType) {
        case kRequestVerify: return "/verify.php";
        case kRequestUpload: return "/upload.php";
        case kRequestEncoding: return "/encoding.php";
        default: return "";
    }
}

void TSenderHTTP::PrepareXmlRequest(int iRequestType, const std::string& sVersion, const std::string& sUser,
                                    const std::string& sPassword) {
    pugi::xml_document document;
    pugi::xml_node root = document.append_child(RootNameOfRequest(iRequestType).c_str());
    // The version attribute is written only for the three known request types.
    if (iRequestType >= kRequestVerify && iRequestType <= kRequestEncoding) {
        root.append_attribute("version") = sVersion.c_str();
    }
    const TEnvironmentProgramData& program = _oEnvironment.ProgramData();
    AddTextChild(root, "Creator", "ZELKOTRANSFER");
    AddTextChild(root, "UserName", sUser);
    // Our texts are UTF-8 already, which is what the system code page gives here.
    AddTextChild(root, "Password", Base64Encode(sPassword));
    pugi::xml_node supportInfo = root.append_child("SupportInfo");
    AddTextChild(supportInfo, "Version", program.sProgramVersion);
    AddTextChild(supportInfo, "Licence", program.sProgramLicence);
    AddTextChild(supportInfo, "LocalIP", _oEnvironment.LocalIP());
    // The serialized request is kept in _msRequest, and every attempt in SendHttpData posts it
    // unchanged.
    _msRequest = SaveXmlAsLatin1(document);
    // Every type other than verify and encoding, an unknown one included, gets the upload answer
    // limit.
    SetMaxDocumentSize(iRequestType == kRequestVerify     ? kMaxVerifyAnswer
                       : iRequestType == kRequestEncoding ? kMaxEncodingAnswer
                                                          : kMaxUploadAnswer);
}

std::string TSenderHTTP::UrlWithPort(const std::string& sUrl, const std::string& sPort) {
    if (sPort.empty()) return sUrl;
    const std::size_t slashes = sUrl.find("//");
    const std::size_t hostStart = slashes == std::string::npos ? 0 : slashes + 2;
    const std::size_t pathStart = sUrl.find('/', hostStart);
    if (pathStart == std::string::npos) return sUrl + ":" + sPort;
    return sUrl.substr(0, pathStart) + ":" + sPort + sUrl.substr(pathStart);
}

std::string TSenderHTTP::UserAgentText() const {
    const TEnvironmentProgramData& program = _oEnvironment.ProgramData();
    return "Mozilla/4.0 (compatible; Synapse) ( " + program.sProgramBaseName + " " + program.sProgramVersion +
           " ) ( " + _oEnvironment.LocalIP() + " " + program.sProgramLicence + " ) ( " +
           _oConfigurationData->_rData.rHttpTransfer.rBase.sLogin + " )";
}

// An inactive proxy gives an empty proxy. The system setting supplies only the HTTPS host and
// port, without credentials; otherwise the configured four values are used.
THttpProxy TSenderHTTP::ProxyOf(const TConfigurationDataHttpTransferProxy& htrProxy, const std::string& url) const {
    if (!htrProxy.lProxyActive) return {};
    if (htrProxy.lProxyIEType) {
        const TProxySettings system = _oEnvironment.IEProxySettings(url);
        return {system.sHttpsHost, system.sHttpsPort, "", ""};
    }
    return {htrProxy.sProxyHost, htrProxy.sProxyPort, htrProxy.sProxyLogin, htrProxy.sProxyPassword};
}

bool TSenderHTTP::SendHttpData(bool lDebugModeInLog, const std::string& sUrl, const std::string& sPort,
                               const TConfigurationDataHttpTransferProxy& htrProxy) {
    SetUserAgent(UserAgentText());
    const std::string target = UrlWithPort(sUrl, sPort);
    // The proxy is resolved again and the client cleared before each attempt, so no attempt
    // inherits an earlier one's result.
    const auto post = [&] {
        SetProxy(ProxyOf(htrProxy, target));
        Clear();
        return HttpMethodPost(target, _msRequest);
    };
    const auto failed = [&](int attempt) {
        LogDebug(lDebugModeInLog, "send " + IntToTrimmedStr(attempt) + " unsuccessful");
        // The same server shows the same certificate on the next connection.
        return !PinRefused();
    };
    const bool posted =
        Stop().Retry(kSendAttempts, std::chrono::milliseconds(kAttemptPauseMilliseconds), post, failed);
    // Runs once after all attempts, successful or not, so a refusal or a first-use pin is logged a
    // single time per send.
    ReportCertificate(target);
    if (posted) return true;
    // A certificate refusal is left to ReportCertificate's line, and a stopped job logs no connect
    // error.
    if (!PinRefused() && !Stopped()) {
        Log("error-unable to connect to remote-error code: " + IntToTrimmedStr(ResultCode()));
    }
    LogDebug(lDebugModeInLog, ResultText());
    return false;
}

void TSenderHTTP::PinCertificate(const TConfigurationDataHttpTransferCert& htrCert, bool lWarnUnknownCert) {
    TCertSenderHttp::PinCertificate(PinnedHttpsCertificate(htrCert));
    _lWarnUnknownCert = lWarnUnknownCert;
}

// Warnings are switched on, and the first-use flag is reset so that a pin learned after this call
// is logged once.
void TSenderHTTP::TrustOnFirstUse() {
    TCertSenderHttp::TrustOnFirstUse();
    _lWarnUnknownCert = true;
    _lFirstUseReported = false;
}

void TSenderHTTP::ReportCertificate(const std::string& sTarget) {
    // The peer is named as it was asked for: scheme, host and port.
    const std::size_t slashes = sTarget.find("//");
    const std::string peer = sTarget.substr(0, sTarget.find('/', slashes == std::string::npos ? 0 : slashes + 2));
    if (LearnedOnFirstUse() && !_lFirstUseReported) {
        _lFirstUseReported = true;
        Log(FirstUseLine(peer, Pin()));
    }
    if (PinRefused()) {
        const std::string line = MismatchLine(peer, Pin(), PresentedCertData());
        // Refused is called even when warnings are off, so the refusal is still recorded; the line
        // is logged only with warnings on.
        const bool firstTime = _pMismatchReports == nullptr || _pMismatchReports->Refused(peer, PresentedCertData(), line);
        if (_lWarnUnknownCert && firstTime) Log(line);
    } else if (_pMismatchReports != nullptr && ResultCode() == 0) {
        _pMismatchReports->Passed(peer);
    }
}

int TSenderHTTP::CheckRemoteCertificate(bool lDebugModeInLog, bool lWarnUnknownCert,
                                        const TConfigurationDataHttpTransferBase& htrBase,
                                        const TConfigurationDataHttpTransferProxy& htrProxy,
                                        const TConfigurationDataHttpTransferCert& htrCert) {
    PrepareXmlRequest(kRequestVerify, "1.0", htrBase.sLogin, htrBase.sPassword);
    ResetCertCheck();
    // Compared before the request goes, so that no other server learns the password.
    PinCertificate(htrCert, lWarnUnknownCert);
    if (!SendHttpData(lDebugModeInLog, htrBase.sUrl + ScriptOfRequest(kRequestVerify), htrBase.sPort, htrProxy)) {
        // A failed send is reported as an unknown certificate when the pin was refused, and as a
        // connection failure otherwise.
        return PinRefused() ? kCheckUnknownCertificate : kCheckCannotConnect;
    }
    LogDebug(lDebugModeInLog, "check remote certificate request successful");
    return ParseVerifyResponse(lDebugModeInLog, htrBase.sLogin, htrBase.sPassword);
}

int TSenderHTTP::ParseVerifyResponse(bool lDebugModeInLog, const std::string& sUser, const std::string& sPassword) {
    pugi::xml_document document;
    // The encoding is detected from the answer itself. An answer that does not parse, or has no
    // root element, is dumped line by line to the debug log.
    const pugi::xml_parse_result parsed =
        document.load_buffer(Document().data(), Document().size(), pugi::parse_default, pugi::encoding_auto);
    if (!parsed || !document.document_element()) {
        LogDebug(lDebugModeInLog, "bad response format:");
        _slResponse = SplitLines(Document());
        for (const std::string& line : _slResponse) LogDebug(lDebugModeInLog, line);
        _slResponse.clear();
        return kCheckBadResponseFormat;
    }
    // The raw answer is no longer needed here, because load_buffer works on its own copy of the
    // buffer.
    Document().clear();

    const pugi::xml_node root = document.document_element();
    // The empty status word makes the missing-element messages read "no status data" and "no
    // description data".
    const std::string fault = AnswerEnvelopeFault(root, "ZelkoVerifyResult", sUser, sPassword, "");
    if (!fault.empty()) {
        LogDebug(lDebugModeInLog, fault);
        return kCheckBadResponseData;
    }
    const std::string status = root.child("Status").text().get();
    // Status "0" is silent and "1" maps to bad user or password. Any other status is logged but
    // still returns kCheckVerified.
    if (status != "0") {
        Log(std::string("error whilst certificate checking: ") + root.child("Description").text().get());
        if (status == "1") return kCheckBadUserOrPassword;
    }
    return kCheckVerified;
}

std::string TSenderHTTP::AnswerEnvelopeFault(const pugi::xml_node& root, const std::string& sRootName,
                                             const std::string& sUser, const std::string& sPassword,
                                             const std::string& sStatusWord) {
    // Every envelope fault maps to a log text; an empty result means the envelope passed.
    switch (CheckAnswerEnvelope(root, sRootName, sUser, sPassword, true)) {
        case TAnswerEnvelopeFault::None: return {};
        case TAnswerEnvelopeFault::RootName: return "bad response data-invalid root node";
        case TAnswerEnvelopeFault::NoUserName: return "bad response data-no user data";
        case TAnswerEnvelopeFault::NoPassword: return "bad response data-no pwd data";
        case TAnswerEnvelopeFault::NoStatus: return "bad response data-no " + sStatusWord + "status data";
        case TAnswerEnvelopeFault::NoDescription: return "bad response data-no " + sStatusWord + "description data";
        case TAnswerEnvelopeFault::PasswordNotDecoded: return "bad response data-cannot decode data";
        case TAnswerEnvelopeFault::WrongCredentials: return "bad response data-invalid user/password data";
    }
    return {};
}

// A "\r\n" pair counts as one break, and a lone "\r" or "\n" as one each. "a\r\nb\n\nc" gives "a",
// "b", "", "c", a trailing break adds no empty last line, and empty text gives no lines.
std::vector<std::string> TSenderHTTP::SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
    return lines;
}

