#include "config/OMarkedLog.h"

#include "config/OConfigurationData.h"
#include "log/VeltStraightLogData.h"

void WriteMarkedLine(TLogData* logData, const TConfigurationData& configurationData, const std::string& marker,
                     const std::string& text) {
    if (logData != nullptr) logData->LineWrite(configurationData.GetLogDataStamp(marker) + text);
}

bool TMarkedLog::DebugMode() const { return _oMarkedConfiguration->_rData.rSupport.lDebugModeInLog; }

void TMarkedLog::Log(const std::string& text) const {
    WriteMarkedLine(_oMarkedLogData, *_oMarkedConfiguration, _sMarker, text);
}

void TMarkedLog::Debug(const std::string& text) const { LogDebug(DebugMode(), text); }

void TMarkedLog::LogDebug(bool lDebugModeInLog, const std::string& text) const {
    if (lDebugModeInLog) Log("[debug] " + text);
}
