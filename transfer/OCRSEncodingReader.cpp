#include "transfer/OCRSEncodingReader.h"

#include "config/OCRSTypes.h"
#include "config/OConfigurationData.h"
#include "config/OMarkedLog.h"
#include "log/VeltStraightLogData.h"
#include "transfer/OSenderHttp.h"

bool ReadCRSEncoding(const TEnvironment& environment, const TConfigurationData& configurationData,
                     TLogData* logData) {
    const TMarkedLog log(&configurationData, logData, "CONFIGURATOR");
    const auto& http = configurationData._rData.rHttpTransfer;
    const bool debugMode = configurationData._rData.rSupport.lDebugModeInLog;
    log.Log("reading encoding dictionary");
    log.Debug("requesting encoding dictionary");

    TSenderHTTP sender(environment, &configurationData, logData);
    // The request carries the password: only to the server whose certificate is pinned.
    if (http.rCheck.lValidCertOnWatchAndUpload) sender.PinCertificate(http.rCert, true);
    sender.PrepareXmlRequest(kRequestEncoding, "1.0", http.rBase.sLogin, http.rBase.sPassword);
    bool result = false;
    if (sender.SendHttpData(debugMode, http.rBase.sUrl + TSenderHTTP::ScriptOfRequest(kRequestEncoding),
                            http.rBase.sPort, http.rProxy)) {
        log.Debug("request for encoding dictionary succesful");
        result = ReadEncodingDictionary(sender.Document(), configurationData, logData);
    } else {
        log.Debug("encoding dictionary not read");
    }
    if (!result) log.Log("error-reading encoding dictionary");
    return result;
}
