#include "transfer/OSendEngine.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "collect/OFileQueue.h"
#include "config/OCRSTypes.h"
#include "config/OConfigurationData.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/VeltRetry.h"
#include "foundation/VeltUtilsStringOperations.h"
#include "foundation/platform/DirectoryListing.h"
#include "log/VeltStraightLogData.h"
#include "log/VeltStraightLogReporter.h"

namespace {

constexpr const char* kLogMarker = "SEND";

// The name with the text inserted before its last extension, or appended when it has none.
std::string InsertBeforeExtension(const std::string& name, const std::string& text) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name + text : name.substr(0, dot) + text + name.substr(dot);
}

bool EndsWithTimeSignature(const std::string& text) {
    constexpr std::size_t kDigits = 14;
    if (text.size() < kDigits) return false;
    return std::all_of(text.end() - kDigits, text.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// A name the engines give temporary copies: a CRS code, "_", the file name with a time
// signature or session id before its extension (or at its end).
bool IsTransferName(const std::string& name) {
    const std::size_t underscore = name.find('_');
    if (underscore == std::string::npos || CRSTypeRowOfCode(name.substr(0, underscore)) == 0) return false;
    const std::size_t dot = name.rfind('.');
    return EndsWithTimeSignature(name) || (dot != std::string::npos && EndsWithTimeSignature(name.substr(0, dot)));
}

// "Files_" + session id + ".sfv", as the FTP engine names its checksum files.
bool IsSfvName(const std::string& name) {
    return name.size() > 10 && name.starts_with("Files_") && name.ends_with(".sfv");
}

}  // namespace

TSendEngine::TSendEngine(const std::string& sClassName, const TEnvironment& environment,
                         TConfigurationData* AConfigurationData, TLogData* ALogData, TFileQueue* AFileQueue,
                         TMessagePoster* poster)
    : TMarkedLog(AConfigurationData, ALogData, kLogMarker),
      _oEnvironment(environment),
      _oConfigurationData(AConfigurationData),
      _oLogData(ALogData),
      _oFileQueue(AFileQueue),
      _oPoster(poster) {
    const std::string prefix = sClassName + " error: cannot create object, ";
    if (AConfigurationData == nullptr) throw ESendEngine(prefix + "configuration data not defined");
    if (ALogData == nullptr) throw ESendEngine(prefix + "log data not defined");
    if (AFileQueue == nullptr) throw ESendEngine(prefix + "file queue not defined");
    RemoveLeftovers();
}

TSendEngine::~TSendEngine() = default;

std::string TSendEngine::MakeTransferFileName(const std::string& sFileName, const std::string& sSuffix,
                                              std::int32_t iCRSRow) {
    const std::string code = iCRSRow >= 1 && iCRSRow <= kCRSTypeCount ? asCRSTypeCodes[iCRSRow] : std::string();
    return code + "_" + InsertBeforeExtension(sFileName, sSuffix);
}

void TSendEngine::RemoveLeftovers() {
    // Never the only copy of anything: an input is deleted only after its backup copy
    // exists, and an SFV file is made again for every session.
    const std::string& directory = _oEnvironment.Paths().sUserLocalTemp;
    for (const platform::TDirectoryFile& file : platform::ListPlainFiles(directory)) {
        if (!(IsTransferName(file.sName) || IsSfvName(file.sName))) continue;
        if (platform::RemoveFile(JoinPath(directory, file.sName))) {
            Debug("temporary file of an earlier run removed: " + file.sName);
        }
    }
    // A copy broken off, or a folder's write test: never a file under a real name.
    const TConfigurationDataWatchingRules& rules = _oConfigurationData->_rData.rWatchingRules;
    std::set<std::string> folders = {directory};
    folders.insert(rules.slDataDirs.begin(), rules.slDataDirs.end());
    folders.insert(rules.slBakDirs.begin(), rules.slBakDirs.end());
    for (const std::string& folder : folders) {
        if (const int removed = platform::RemoveStagingLeftovers(folder); removed > 0) {
            Debug("unfinished copies of an earlier run removed from " + folder + ": " + IntToTrimmedStr(removed));
        }
    }
}

// ---- the session ----

std::int64_t TSendEngine::RunSession(std::int32_t iFilesNumb) {
    Post(WM_SENDINGSTARTED);
    // A batch never exceeds the queue.
    _iFilesQueue = std::clamp(iFilesNumb, 0, _oFileQueue->MaxFilesAllowed());
    _iFilesProcessed = 0;
    ReadBatch();

    bool done = false;
    // While a stop is pending a session fails at once, before it prepares anything.
    if (!StopRequested() && StartSession()) {
        TReporterLink link(_oLogData, _oEnvironment, DebugMode());
        done = RunJob();
    }
    if (!done && StopRequested()) Log("warning-file send session stopped-files not sent stay queued");
    _lSessionDone = done;
    Post(done ? WM_SENDINGDONE : WM_SENDINGFAILED);

    _iFilesErrors = _iFilesQueue - _iFilesProcessed;
    Log("files processed: " + IntToTrimmedStr(_iFilesProcessed));
    Log("end file send session");
    return static_cast<std::int64_t>(_iFilesProcessed) * kProcessedFactor + _iFilesErrors;
}

bool TSendEngine::RunJobGuarded() {
    try {
        return _tsJob->Run();
    } catch (const std::exception& error) {
        // Only a definition error gets here; the batch stays queued like after any failure.
        Log(std::string("error-while running file send job-") + error.what());
        return false;
    }
}

void TSendEngine::ReadBatch() {
    _aBatch.assign(static_cast<std::size_t>(_iFilesQueue), {});
    _oFileQueue->ResetGetInfoFile();
    for (TBatchFile& file : _aBatch) {
        file.lRead = _oFileQueue->GetInfoFile(file.iBookingType, file.iDataRow, file.sName, file.sCrc32, file.sMd5,
                                              file.sSha1);
    }
}

void TSendEngine::NameBatch(const std::string& sSuffix) {
    // Letter case aside too: a server may keep its files where A.txt and a.txt are one.
    std::set<std::string> taken;
    for (TBatchFile& file : _aBatch) {
        if (!file.lRead) continue;
        std::string name = MakeTransferFileName(file.sName, sSuffix, file.iBookingType);
        for (int n = 2; taken.contains(LowerCaseAscii(name)); ++n) {
            name = MakeTransferFileName(InsertBeforeExtension(file.sName, "_" + IntToTrimmedStr(n)), sSuffix,
                                        file.iBookingType);
        }
        taken.insert(LowerCaseAscii(name));
        file.sTransferName = name;
    }
}

const TSendEngine::TBatchFile& TSendEngine::SelectFile(std::int32_t position) {
    const TConfigurationDataWatchingRules& rules = _oConfigurationData->_rData.rWatchingRules;
    const TBatchFile& file = File(position);
    _iPosition = position;
    _sDataFile = JoinPath(EntryOf(rules.slDataDirs, file.iDataRow), file.sName);
    _sDataFileBakTmp = _oEnvironment.Paths().sUserLocalTemp + file.sTransferName;
    _sDataFileBak = JoinPath(EntryOf(rules.slBakDirs, file.iDataRow), file.sTransferName);
    return file;
}

// ---- the steps that move a file ----

bool TSendEngine::BackupFileToTmp() {
    Debug("copying file " + _sDataFile + " to " + _sDataFileBakTmp);
    TBatchFile& file = _aBatch[static_cast<std::size_t>(_iPosition - 1)];
    if (CopyFileWithRetries(_sDataFile, _sDataFileBakTmp, &file.rCopiedInput, false)) return true;
    Debug("copy file unsuccessfull");
    if (!platform::FileExists(_sDataFile)) {
        Log("warning-file " + _sDataFile + " no longer in its data directory-queue entry dropped");
    }
    return false;
}

bool TSendEngine::DeleteTmpBackup() {
    Debug("deleting file " + _sDataFileBakTmp);
    return RemoveCopy(_sDataFileBakTmp);
}

bool TSendEngine::BackupFileToBak() {
    Say(TFileStep::BackupToBak);
    // The temporary copy is private; the backup is the input's copy and reads as it did.
    const std::uint32_t inputPermissions = File(_iPosition).rCopiedInput.iPermissions;
    if (CopyFileWithRetries(_sDataFileBakTmp, _sDataFileBak, nullptr, true,
                            inputPermissions != 0 ? inputPermissions : platform::kPrivateFileMode)) {
        return true;
    }
    Say(TFileStep::BackupToBakFailed);
    return false;
}

bool TSendEngine::DeleteBakBackup() {
    Say(TFileStep::DeleteBakBackup);
    return RemoveCopy(_sDataFileBak);
}

bool TSendEngine::DeleteInputFile() {
    Say(TFileStep::DeleteInput);
    if (platform::FileStateOf(_sDataFile).iSize < 0 && !platform::FileExists(_sDataFile)) {
        // Gone already: what it held is on the server and in the backup directory.
        Debug("file " + _sDataFile + " no longer in its data directory-its backup copy kept");
        return true;
    }
    // Compared before every attempt: in a pause between two, the booking system may put
    // a new version under the name, which was never sent.
    const platform::TFileState& copied = File(_iPosition).rCopiedInput;
    bool changed = false;
    const bool deleted = DeleteFileWithRetries(_sDataFile, [&] {
        changed = platform::FileStateOf(_sDataFile) != copied;
        return !changed;
    });
    // What was sent is the earlier content; the new one goes with a later batch.
    if (changed) Debug("file " + _sDataFile + " changed since it was copied");
    if (!deleted) Say(TFileStep::DeleteInputFailed);
    return deleted;
}

void TSendEngine::RemoveTemporaryCopy() {
    if (!platform::FileExists(_sDataFileBakTmp)) return;
    Say(TFileStep::RemoveTemporaryCopy);
    if (!DeleteFileWithRetries(_sDataFileBakTmp)) Debug("cannot delete backup file " + _sDataFileBakTmp);
}

bool TSendEngine::RemoveCopy(const std::string& sPath) {
    if (!platform::FileExists(sPath)) return true;
    if (DeleteFileWithRetries(sPath)) return true;
    Log("error-file " + sPath + " not deleted");
    return false;
}

bool TSendEngine::AwayFiles() {
    Debug("filequeue before away file " + QueueCounters());
    const bool removed = AwayBatch(_iFilesQueue);
    Debug("filequeue after away file " + QueueCounters());
    return removed;
}

bool TSendEngine::AwayBatch(std::int32_t count) {
    // Bookkeeping of work already done: a stop must not cut these tries short.
    return Retry(kAwayAttempts, _iAwayPause, [this, count] { return _oFileQueue->AwayFiles(count); },
                 [this](int attempt) {
                     Debug("away files " + IntToTrimmedStr(attempt) + " time(s) unsuccessful");
                     return true;
                 });
}

std::string TSendEngine::QueueCounters() const {
    return "( " + IntToTrimmedStr(_oFileQueue->FilesPut()) + "," + IntToTrimmedStr(_oFileQueue->FilesAway()) + " )";
}

// ---- helpers ----

bool TSendEngine::CopyFileWithRetries(const std::string& sSource, const std::string& sTarget,
                                      platform::TFileState* sourceState, bool durable, std::uint32_t permissions) {
    const auto copy = [&] {
        return platform::CopyFileNoOverwrite(sSource, sTarget, sourceState, durable, permissions) ==
               platform::TCopyResult::Copied;
    };
    return _oStop.Retry(kFileAttempts, _iFilePause, copy, [&](int attempt) {
        Debug("copy file " + sSource + " to " + sTarget + " " + IntToTrimmedStr(attempt) + " time(s) unsuccessful");
        // Retries wait for a lock to go; a source that is gone does not come back, and
        // waiting for it would hold up every file behind it.
        return platform::FileExists(sSource);
    });
}

bool TSendEngine::DeleteFileWithRetries(const std::string& sPath, const std::function<bool()>& unchanged) {
    bool refused = false;
    const auto remove = [&] {
        refused = unchanged && !unchanged();
        return !refused && platform::RemoveFile(sPath);
    };
    return _oStop.Retry(kFileAttempts, _iFilePause, remove, [&](int attempt) {
        if (refused) return false;
        Debug("delete file " + sPath + " " + IntToTrimmedStr(attempt) + " time(s) unsuccessful");
        return platform::FileExists(sPath);
    });
}

void TSendEngine::Post(unsigned message, std::intptr_t wParam, std::intptr_t lParam) const {
    if (_oPoster != nullptr) _oPoster->Post(message, wParam, lParam);
}
