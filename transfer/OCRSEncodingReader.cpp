/*
 * Fetches the CRS encoding dictionary over HTTPS. First the way the server is trusted is chosen
 * from the stored certificate and the check setting. Then the XML request, which carries the login
 * and password, is sent. A certificate learned on first use is written back into the
 * configuration, and ReadEncodingDictionary parses the answer. The result is true only when the
 * request was answered and the dictionary was read.
 */
#include "transfer/OCRSEncodingReader.h"

#include "config/OCRSTypes.h"
#include "config/OConfigurationData.h"
#include "config/OMarkedLog.h"
#include "log/VeltStraightLogData.h"
#include "transfer/OPeerTrust.h"
#include "transfer/OSenderHttp.h"

bool ReadCRSEncoding(const TEnvironment& environment, TConfigurationData& configurationData, TLogData* logData,
                     TMismatchReports* reports) {
    const TMarkedLog log(&configurationData, logData, "CONFIGURATOR");
    auto& http = configurationData._rData.rHttpTransfer;
    const bool debugMode = configurationData._rData.rSupport.lDebugModeInLog;
    log.Log("reading encoding dictionary");
    log.Debug("requesting encoding dictionary");

    TSenderHTTP sender(environment, &configurationData, logData);
    sender.SetMismatchReports(reports);
    // The request carries the password: only to the server whose certificate is pinned.
    // With the check on, an unknown server was refused at the start of watching already.
    const TCertData known = PinnedHttpsCertificate(http.rCert);
    // Trust on first use needs both an empty stored certificate and the check switched off. In
    // every other case the stored record is pinned, even an empty one.
    if (NoCertificate(known) && !http.rCheck.lValidCertOnWatchAndUpload) {
        sender.TrustOnFirstUse();
    } else {
        sender.PinCertificate(http.rCert, true);
    }
    sender.PrepareXmlRequest(kRequestEncoding, "1.0", http.rBase.sLogin, http.rBase.sPassword);
    bool result = false;
    const bool answered = sender.SendHttpData(
        debugMode, http.rBase.sUrl + TSenderHTTP::ScriptOfRequest(kRequestEncoding), http.rBase.sPort, http.rProxy);
    // Stored even when the answer disappoints: the password went to this server.
    if (sender.LearnedOnFirstUse()) StoreHttpsCertificate(http.rCert, http.rBase.sUrl, sender.Pin());
    if (answered) {
        const TCertData& presented = sender.PresentedCertData();
        // The SHA-256 fingerprint is added only to a non-empty stored certificate that lacks one
        // and that matches the presented one on all its other fields.
        if (http.rCert.sKnownFingerSha256.empty() && SameCertificate(known, presented) && !NoCertificate(known)) {
            http.rCert.sKnownFingerSha256 = presented.sFingerSha256;
        }
        log.Debug("request for encoding dictionary succesful");
        result = ReadEncodingDictionary(sender.Document(), configurationData, logData);
    } else {
        log.Debug("encoding dictionary not read");
    }
    // A single failure line covers both an unanswered request and a dictionary that could not be
    // read.
    if (!result) log.Log("error-reading encoding dictionary");
    return result;
}
