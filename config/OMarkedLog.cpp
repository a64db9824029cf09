/*
 * Writes stamped log lines and lets a scoped, per-thread capture record the first and last of
 * them.
 */
#include "config/OMarkedLog.h"

#include "config/OConfigurationData.h"
#include "log/VeltStraightLogData.h"

namespace {

// The innermost live capture of this thread; each capture keeps the one it replaced in _oOuter.
thread_local TMarkedLineCapture* tlCapture = nullptr;

}  // namespace

void WriteMarkedLine(TLogData* logData, const TConfigurationData& configurationData, const std::string& marker,
                     const std::string& text) {
    if (logData == nullptr) return;
    logData->LineWrite(configurationData.GetLogDataStamp(marker) + text);
    // Lines dropped for lack of log data never reach the capture.
    if (tlCapture != nullptr) tlCapture->Take(text);
}

TMarkedLineCapture::TMarkedLineCapture(std::function<bool(const std::string& text)> filter)
    : _fFilter(std::move(filter)), _oOuter(tlCapture) {
    tlCapture = this;
}

// Restores the outer capture, so captures have to end in reverse order of creation, as scoped
// objects do.
TMarkedLineCapture::~TMarkedLineCapture() { tlCapture = _oOuter; }

void TMarkedLineCapture::Take(const std::string& text) {
    // An empty filter takes every line.
    if (_fFilter && !_fFilter(text)) return;
    if (_sFirst.empty()) _sFirst = text;
    _sLast = text;
}

bool TMarkedLog::DebugMode() const { return _oMarkedConfiguration->_rData.rSupport.lDebugModeInLog; }

void TMarkedLog::Log(const std::string& text) const {
    WriteMarkedLine(_oMarkedLogData, *_oMarkedConfiguration, _sMarker, text);
}

void TMarkedLog::Debug(const std::string& text) const { LogDebug(DebugMode(), text); }

void TMarkedLog::LogDebug(bool lDebugModeInLog, const std::string& text) const {
    if (lDebugModeInLog) Log("[debug] " + text);
}
