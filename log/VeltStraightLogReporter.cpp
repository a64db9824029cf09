/*
 * All register and link methods take _muLink, so a line is written either with the whole old link
 * or with the whole new one, and a register call on an unlinked channel returns quietly.
 */
#include "log/VeltStraightLogReporter.h"

#include "foundation/VeltEnvironment.h"
#include "log/VeltMemoryStorageSeqLines.h"
#include "log/VeltStraightLogData.h"

TReporter::~TReporter() {
    UnlinkLogData();
    UnlinkMemStorage();
}

void TReporter::LinkLogData(TLogData* logData, const TEnvironment* environment, bool logDebugMode) {
    std::lock_guard lock(_muLink);
    // Log and environment are set or cleared together, so RegisterLog may use _oEnvironment
    // whenever _ldLogData is non-null; the debug flag is cleared along with them.
    const bool complete = logData != nullptr && environment != nullptr;
    _ldLogData = complete ? logData : nullptr;
    _oEnvironment = complete ? environment : nullptr;
    _lDebugModeInLog = complete && logDebugMode;
}

void TReporter::UnlinkLogData() {
    std::lock_guard lock(_muLink);
    _ldLogData = nullptr;
    _oEnvironment = nullptr;
    _lDebugModeInLog = false;
}

void TReporter::LinkMemStorage(TMemoryStorageSeqLines* storage) {
    std::lock_guard lock(_muLink);
    _msMemStorage = storage;
}

void TReporter::UnlinkMemStorage() {
    std::lock_guard lock(_muLink);
    _msMemStorage = nullptr;
}

void TReporter::RegisterLog(const std::string& logMarker, const std::string& msg) {
    std::lock_guard lock(_muLink);
    if (_ldLogData == nullptr) return;
    // Each call appends one line: the environment's stamp for the marker, then msg.
    _ldLogData->LineWrite(_oEnvironment->GetLogDataStamp(_lDebugModeInLog, logMarker) + msg);
}

void TReporter::RegisterDebugLog(const std::string& logMarker, const std::string& msg) {
    std::lock_guard lock(_muLink);
    if (_ldLogData == nullptr || !_lDebugModeInLog) return;
    _ldLogData->LineWrite(_oEnvironment->GetLogDebugDataStamp(_lDebugModeInLog, logMarker) + msg);
}

void TReporter::RegisterMem(std::int32_t reporterKey, const std::string& msg) {
    std::lock_guard lock(_muLink);
    if (_msMemStorage == nullptr) return;
    _msMemStorage->AddLine(reporterKey, msg);
}

TReporter& oReporter() {
    // Held through a const pointer made by new, so no static destructor runs at exit.
    static TReporter* const reporter = new TReporter();
    return *reporter;
}
