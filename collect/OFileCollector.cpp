/*
 * Watches the data folders of the configured rules on a worker thread and puts each admissible
 * file into the file queue with CRC32, MD5 and SHA-1 stamps. TFileCollectorThread calls
 * CollectFiles every collector interval. Each pass walks the rule rows through LookForFiles,
 * CollectRule, ConsiderEntry, Admitted, OpenWithRetries, StampFile and QueueFile, and stops as
 * soon as the queue reaches its maximum. Per-pass figures live in a TPass. Warnings to be told
 * only once persist in _rWarnings until Start resets them. PublishReport merges each pass into
 * _rReport under _muReport and calls _fReportChanged only when something besides the look time
 * changed.
 */
#include "collect/OFileCollector.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "collect/OFileQueue.h"
#include "config/OCRSTypes.h"
#include "config/OConfigurationData.h"
#include "foundation/VeltRetry.h"
#include "foundation/VeltUtilsDateTimeOperations.h"
#include "foundation/platform/FileCopy.h"
#include "foundation/VeltUtilsStringOperations.h"
#include "foundation/platform/DirectoryListing.h"
#include "foundation/platform/ExclusiveFile.h"
#include "foundation/platform/PrivateFiles.h"
#include "log/VeltStraightLogData.h"

namespace {

// Mark passed to TMarkedLog for this component's log lines.
constexpr const char* kMarker = "COLLECTOR";
// A single 256 KiB buffer, reused for reading every file.
constexpr std::size_t kReadBufferSize = 256 * 1024;

enum class TNameSafety { Safe, ControlCharacters, NotUtf8, TooLong };

// A file travels under its transfer name, the CRS code, "_", the name and a 14-digit
// time signature (ama_PNR0001 20240101120000.txt), which must fit the 255 bytes a file
// name may have on the way.
constexpr std::size_t kMaxFileNameBytes = 255;
// One byte for "_" and 14 digits for the time signature.
constexpr std::size_t kTransferNameExtraBytes = 1 + 14;

// Names travel in FTP commands and in the upload document: a line break would inject a
// command or break the document, and bytes that are not UTF-8 have no characters at all.
TNameSafety CheckNameSafety(const std::string& name, const std::string& crsCode) {
    // For example, CRS code "ama" with a 238-byte name gives 238 + 3 + 15 = 256, which exceeds
    // 255, so the result is TooLong; a 237-byte name fits exactly.
    if (name.size() + crsCode.size() + kTransferNameExtraBytes > kMaxFileNameBytes) return TNameSafety::TooLong;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        // C0 controls, which include CR and LF, and DEL.
        const bool c0OrDelete = byte < 0x20 || byte == 0x7F;
        // U+0080..U+009F in UTF-8: C2 80..C2 9F.
        const bool c1 = byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
                        static_cast<unsigned char>(name[i + 1]) >= 0x80;
        if (c0OrDelete || c1) return TNameSafety::ControlCharacters;
    }
    // Invalid sequences come back from the round trip as U+FFFD.
    if (Utf16ToUtf8(Utf8ToUtf16(name)) != name) return TNameSafety::NotUtf8;
    return TNameSafety::Safe;
}

// The result code of a listing step: 0 for an entry, else why there is none.
int ListingCode(bool entry, int error) {
    if (entry) return 0;
    return error != 0 ? error : ENOENT;
}

const char* NameProblem(TNameSafety safety) {
    switch (safety) {
        case TNameSafety::ControlCharacters: return "holds control characters";
        case TNameSafety::NotUtf8: return "is not valid utf-8";
        case TNameSafety::TooLong: return "is too long";
        case TNameSafety::Safe: break;
    }
    return "";
}

// A path component that is not a folder counts as "not found", just like a missing folder.
bool IsMissing(int listingCode) { return listingCode == ENOENT || listingCode == ENOTDIR; }

}  // namespace

// ---- TFileCollectorThread ----

namespace {

// Read once, when the thread is built, so a changed interval applies from the next Start.
std::chrono::milliseconds CollectorInterval(const TConfigurationData& configurationData) {
    return std::chrono::seconds(configurationData._rData.rWatchingRules.iCollectorInterval);
}

}  // namespace

// The thread body calls owner.CollectFiles, so the owner must outlive the thread; the destructor's
// Stop ensures this.
TFileCollectorThread::TFileCollectorThread(TFileCollector& owner)
    : TPassThread(TFileCollector::kThreadName, CollectorInterval(*owner._oConfigurationData),
                  [&owner] { owner.CollectFiles(); }) {}

// ---- TFileCollector ----

TFileCollector::TFileCollector(TConfigurationData* configurationData, TLogData* logData, TFileQueue* fileQueue,
                               TMessagePoster* poster)
    : TMarkedLog(configurationData, logData, kMarker),
      _oConfigurationData(configurationData),
      _oFileQueue(fileQueue),
      _oPoster(poster),
      _aReadBuffer(kReadBufferSize) {
    // A null poster is allowed, since QueueFile checks it; the other three are required.
    const std::string prefix = "TFileCollector error: cannot create object, ";
    if (configurationData == nullptr) throw EFileCollector(prefix + "configuration data not defined");
    if (logData == nullptr) throw EFileCollector(prefix + "log data not defined");
    if (fileQueue == nullptr) throw EFileCollector(prefix + "file queue not defined");
}

// Stops the worker before the members it uses are destroyed.
TFileCollector::~TFileCollector() { Stop(); }

void TFileCollector::Start() {
    // A second Start while running keeps the current warnings and report.
    if (_thWorker) return;
    // A new round of watching tells every condition that keeps files back once more.
    _rWarnings = {};
    {
        // What the folders held is looked at anew; the count of files queued goes on.
        std::lock_guard lock(_muReport);
        // Only the running count of queued files survives a restart.
        _rReport = TCollectingReport{.iFilesQueued = _rReport.iFilesQueued};
    }
    // With _rReported.iLookedAt at 0, the first pass after Start always publishes.
    _rReported = {};
    _thWorker = std::make_unique<TFileCollectorThread>(*this);
    // The heart and the wait flag are set before the thread starts, and it begins in the state Run
    // leaves it in.
    _thWorker->SetHeart(&_oHeart);
    _thWorker->SetWait(false);
    _thWorker->Start();
}

void TFileCollector::Stop() {
    if (!_thWorker) return;
    // Terminate comes first, then reset destroys the thread object.
    _thWorker->Terminate();
    _thWorker.reset();
}

// Wait and Run do nothing until Start has made a worker.
void TFileCollector::Wait() {
    if (_thWorker) _thWorker->SetWait(true);
}

void TFileCollector::Run() {
    if (_thWorker) _thWorker->SetWait(false);
}

// The pass counts as complete only when every rule was walked without the queue filling or an
// exception. PublishReport runs either way, so the list of unreadable folders stays current.
void TFileCollector::CollectFiles() {
    // Whatever goes wrong in one pass ends only that pass; the next one starts afresh.
    TPass pass;
    bool complete = false;
    try {
        Debug("start collecting files...");
        complete = LookForFiles(pass);
    } catch (const std::exception& error) {
        Log(std::string("error-while collecting files-") + error.what());
    }
    PublishReport(pass, complete);
}

TCollectingReport TFileCollector::Report() const {
    std::lock_guard lock(_muReport);
    return _rReport;
}

// After an incomplete pass, the previous look time and waiting figures stay; aUnreadable is always
// rebuilt from the current folder codes.
void TFileCollector::PublishReport(const TPass& pass, bool complete) {
    TCollectingReport report = Report();
    if (complete) {
        report.iLookedAt = UnixNow();
        report.iFilesWaiting = pass.iWaiting;
        report.iOldestWaiting = pass.iOldestWaiting;
    }
    report.aUnreadable.clear();
    const auto& dataDirs = _oConfigurationData->_rData.rWatchingRules.slDataDirs;
    // Bounded by both sizes, so rows recorded for rules that are now gone are ignored.
    for (std::size_t row = 0; row < _rWarnings.aDataDirCodes.size() && row < dataDirs.size(); ++row) {
        const int code = _rWarnings.aDataDirCodes[row];
        if (code == 0) continue;
        TRule rule;
        rule.iRow = row;
        rule.sDataDir = dataDirs[row];
        report.aUnreadable.push_back({rule.sDataDir, DataDirectoryProblem(rule, code)});
    }
    {
        std::lock_guard lock(_muReport);
        // Takes the queued count current at the moment of storing, not the one copied at the
        // start.
        report.iFilesQueued = _rReport.iFilesQueued;
        _rReport = report;
    }
    // A look that found what the last one found is no news.
    TCollectingReport news = report;
    // Compared with the look time neutralised. For example, two complete passes that both see 3
    // waiting files with the same oldest time and the same unreadable folders trigger the callback
    // only once.
    news.iLookedAt = _rReported.iLookedAt;
    if (news == _rReported && _rReported.iLookedAt != 0) return;
    _rReported = report;
    if (_fReportChanged) _fReportChanged();
}

// iOldestWaiting of 0 means none yet. A file whose modification time is not positive is counted
// but never becomes the oldest.
void TFileCollector::NoteWaiting(const std::string& path, TPass& pass) const {
    ++pass.iWaiting;
    const std::int64_t modified = platform::FileStateOf(path).iModifiedSeconds;
    if (modified > 0 && (pass.iOldestWaiting == 0 || modified < pass.iOldestWaiting)) pass.iOldestWaiting = modified;
}

std::string TFileCollector::QueueCounters() const {
    return "( " + std::to_string(_oFileQueue->FilesPut()) + "," + std::to_string(_oFileQueue->FilesAway()) + " )";
}

// Returns false when the queue is full before or during the walk. True means every rule row was
// looked at.
bool TFileCollector::LookForFiles(TPass& pass) {
    const std::int32_t maxFiles = _oFileQueue->MaxFilesAllowed();
    pass.lFull = _oFileQueue->FileCount() >= maxFiles;
    Debug("(start)files in queue:" + std::to_string(_oFileQueue->FileCount()) + ", max.:" + std::to_string(maxFiles));
    if (pass.lFull) return false;

    const std::size_t rules = _oConfigurationData->_rData.rWatchingRules.slDataDirs.size();
    Debug("dirs set:" + std::to_string(rules));
    // Existing codes are kept across passes. Added rows start at 0, meaning readable, so only a
    // change from the last known code is logged.
    _rWarnings.aDataDirCodes.resize(rules, 0);
    for (std::size_t row = 0; row < rules; ++row) {
        CollectRule(row, pass);
        if (pass.lFull) {
            Debug("queue is full at the moment ( " + std::to_string(maxFiles) + " )");
            return false;
        }
    }
    return true;
}

// Logs only when a folder's code changes. A folder readable from the start logs nothing, while
// going from ENOENT back to 0 logs "readable again".
void TFileCollector::NoteDataDirectory(const TRule& rule, int listingCode) {
    int& known = _rWarnings.aDataDirCodes[rule.iRow];
    if (listingCode == known) return;
    Log(DataDirectoryProblem(rule, listingCode));
    known = listingCode;
}

std::string TFileCollector::DataDirectoryProblem(const TRule& rule, int listingCode) const {
    const std::string directory = "data directory " + rule.sDataDir + " of rule " + std::to_string(rule.iRow + 1);
    if (listingCode == 0) return directory + " readable again-files are collected";
    if (IsMissing(listingCode)) return "warning-" + directory + " not found-files are not collected until it is there";
    return "warning-" + directory + " cannot be read ( " + platform::SystemErrorText(listingCode) +
           " )-files are not collected until it can";
}

// An unusable rule is logged on every pass, not once. A CRS row of 0 means the name is unknown.
// The mask is loaded into the shared _preExclFileMask, so Admitted tests against the mask of the
// rule being walked.
bool TFileCollector::PrepareRule(std::size_t row, TRule& rule) {
    const TConfigurationDataRecord& data = _oConfigurationData->_rData;
    const std::string crsName = EntryOf(data.rWatchingRules.slCRSTypes, row);
    const std::string ruleNumber = std::to_string(row + 1);
    rule.iRow = row;
    rule.iCRSRow = CRSTypeRowOfName(crsName);
    if (rule.iCRSRow == 0) {
        Log("error-crs type |" + crsName + "| of rule " + ruleNumber + " is not known-rule not watched");
        return false;
    }
    // FTP sends no encoding and never fetches the dictionary, so only HTTPS needs one.
    if (data.ptUploadProtocol == tptHttp && asCRSTypeEncodings[rule.iCRSRow].empty()) {
        Log("CRS " + crsName + " not watched, because encoding type for this CRS is not defined");
        return false;
    }
    const std::string mask = EntryOf(data.rWatchingRules.slDataFileMask, row);
    if (!_preExclFileMask.Load(mask)) {
        Log("error-file mask |" + mask + "| of rule " + ruleNumber + " is not a valid regular expression ( " +
            _preExclFileMask.ErrorText() + " )-rule not watched");
        return false;
    }
    rule.sDataDir = EntryOf(data.rWatchingRules.slDataDirs, row);
    rule.lInclude = data.rWatchingRules.biDataFileMaskIncl.Bit(row);
    return true;
}

void TFileCollector::CollectRule(std::size_t row, TPass& pass) {
    TRule rule;
    if (!PrepareRule(row, rule)) return;

    platform::TDirectoryReader listing;
    // An unopenable folder still goes through NoteDataDirectory, so its warning and the report
    // reflect it.
    const int startCode = listing.Open(rule.sDataDir);
    Debug(std::string(rule.lInclude ? "include" : "exclude") + " file mask:" + rule.sDataDir + " | " +
          EntryOf(_oConfigurationData->_rData.rWatchingRules.slDataFileMask, row) + ", rc:" +
          std::to_string(startCode));
    NoteDataDirectory(rule, startCode);
    if (startCode != 0) return;

    // Clears the seen flag of this row's unsendable names. Admitted sets it again for each name
    // the listing still holds.
    for (auto& [key, seen] : _rWarnings.mUnsendable) seen = seen && key.first != row;
    bool entry = listing.Next();
    while (entry && !pass.lFull) {
        ConsiderEntry(rule, listing, pass);
        entry = listing.Next();
        Debug("next:" + std::to_string(ListingCode(entry, listing.Error())));
    }
    // Only a listing that ran to its end without error may forget names. A pass cut short by a
    // full queue or a read error keeps them.
    const bool complete = !entry && listing.Error() == 0;
    listing.Close();
    if (complete) ForgetUnsendableNamesGone(row);
}

// Removes and reports the unsendable names of this row that the last whole listing did not see.
void TFileCollector::ForgetUnsendableNamesGone(std::size_t row) {
    // Only a whole listing tells that a name is gone; one that comes back is told again.
    for (auto it = _rWarnings.mUnsendable.begin(); it != _rWarnings.mUnsendable.end();) {
        if (it->first.first != row || it->second) {
            ++it;
            continue;
        }
        Log("file " + it->first.second + " gone from the data directory");
        it = _rWarnings.mUnsendable.erase(it);
    }
}

void TFileCollector::ConsiderEntry(const TRule& rule, const platform::TDirectoryReader& listing, TPass& pass) {
    const std::string name = listing.EntryName();
    Debug("name found:|" + name + "|");
    // The listing may return "." and "..", which are never files to send.
    if (name == "." || name == "..") return;
    const std::string path = JoinPath(rule.sDataDir, name);
    // Only plain files are collected: a symbolic link could hand the upload any file the
    // agent may read, wherever it lies.
    if (!listing.IsPlainFile()) return;
    if (!Admitted(rule, name, path, pass)) return;

    Debug("filequeue before find " + QueueCounters());
    // Same CRS row and name already queued: the file waits until that entry leaves the queue.
    if (_oFileQueue->FindFile(rule.iCRSRow, name)) {
        Debug("file skipped-same file name for this KMR already in queue");
        return;
    }

    platform::TExclusiveFile file;
    if (!OpenWithRetries(file, path)) return;
    const std::int64_t size = file.Size();
    const std::string sizeText = std::to_string(size);
    // Empty files are skipped and logged on every pass.
    if (size <= 0) {
        file.Close();
        Log("file " + path + " ( size:" + sizeText + "B ) skipped-empty file");
        return;
    }
    const std::int64_t maxKilobytes = _oConfigurationData->_rData.rWatchingRules.iCollectorPackageMaxSize;
    // A queue entry holds the size in 32 bits; a larger file never fits a package anyway.
    if (pass.iTotalBytes + size > maxKilobytes * 1024 || size > INT32_MAX) {
        file.Close();
        Log("file " + path + " ( size:" + sizeText + "B ) reached max.allowed package size ( " +
            std::to_string(maxKilobytes) + " kB )-now in queue is " + std::to_string(pass.iTotalBytes) + "B");
        return;
    }
    TFileStamps stamps;
    const std::int64_t bytesRead = StampFile(file, size, _oStamper, _aReadBuffer, stamps);
    file.Close();
    // The caller drops a file when fewer bytes were read than its size.
    if (bytesRead < size) {
        // Stamps of a part of the file would not describe what the sender uploads; the
        // file is looked at again in the next pass.
        Debug("less bytes read:" + std::to_string(bytesRead));
        return;
    }
    pass.iTotalBytes += size;
    Debug("crc32 - md5 - sha1: " + stamps.sCrc32 + " - " + stamps.sMd5 + " - " + stamps.sSha1);
    QueueFile(rule, name, path, size, stamps, pass);
}

// Only a Whole match counts as matching. An include rule admits whole matches, and an exclude rule
// admits everything else.
bool TFileCollector::Admitted(const TRule& rule, const std::string& name, const std::string& path, TPass& pass) {
    const TFileMaskMatcher::TResult match = _preExclFileMask.Test(name);
    if (match == TFileMaskMatcher::TResult::Error) {
        Log("error-file " + path + " skipped-file mask of rule " + std::to_string(rule.iRow + 1) +
            " cannot be tested against its name");
        return false;
    }
    const bool matches = match == TFileMaskMatcher::TResult::Whole;
    if (rule.lInclude != matches) {
        Debug("file skipped-does not match defined file mask");
        return false;
    }
    // Waiting, whether or not it can go: a name that cannot travel keeps it waiting.
    NoteWaiting(path, pass);
    const TNameSafety safety = CheckNameSafety(name, asCRSTypeCodes[rule.iCRSRow]);
    if (safety == TNameSafety::Safe) return true;
    // Such a file waits until someone renames it: say so once, not on every pass.
    const bool isNew = _rWarnings.mUnsendable.insert_or_assign({rule.iRow, path}, true).second;
    if (isNew) Log("warning-file " + path + " skipped-file name " + NameProblem(safety));
    return false;
}

// The failure callback records the attempt number, so the debug line of a later success shows how
// many opens failed.
bool TFileCollector::OpenWithRetries(platform::TExclusiveFile& file, const std::string& path) {
    int failures = 0;
    const auto open = [&] {
        if (file.Open(path) != platform::TExclusiveOpen::Opened) return false;
        Debug("opened:" + std::to_string(failures) + ", file size:" + std::to_string(file.Size()));
        return true;
    };
    return Retry(kOpenAttempts, std::chrono::milliseconds(kOpenPauseMilliseconds), open, [&](int attempt) {
        failures = attempt;
        Debug("not opened:" + std::to_string(attempt));
        return true;
    });
}

// Reads up to size bytes in buffer-sized chunks and stops at the first read returning zero or
// less. For example, a 307200-byte file with the 256 KiB buffer is read as 262144 and then 45056
// bytes. The stamps cover only what was read.
std::int64_t TFileCollector::StampFile(platform::TExclusiveFile& file, std::int64_t size, TStamper& stamper,
                                       std::vector<char>& buffer, TFileStamps& stamps) {
    std::int64_t total = 0;
    while (total < size) {
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(size - total, buffer.size()));
        const std::int64_t n = file.Read(buffer.data(), wanted);
        if (n <= 0) break;
        stamper.Update(buffer.data(), static_cast<std::size_t>(n));
        total += n;
    }
    stamps = stamper.Finish();
    return total;
}

void TFileCollector::QueueFile(const TRule& rule, const std::string& name, const std::string& path,
                               std::int64_t size, const TFileStamps& stamps, TPass& pass) {
    // Posted before the put, as the main window expects, even if the put then fails.
    if (_oPoster != nullptr) _oPoster->Post(WM_FILEQUEUED, 0, 0);
    {
        std::lock_guard lock(_muReport);
        ++_rReport.iFilesQueued;
    }
    Debug("adding to queue:" + std::to_string(rule.iRow + 1) + ", " + asCRSTypeCodes[rule.iCRSRow] + "-" + path);
    Debug("crs:" + std::to_string(rule.iCRSRow));
    Debug("filequeue before put " + QueueCounters());
    // The file count before and after the put tells whether an entry was actually added.
    const std::int32_t before = _oFileQueue->FileCount();
    _oFileQueue->PutFile(rule.iCRSRow, static_cast<std::int32_t>(rule.iRow), static_cast<std::int32_t>(size), name,
                         stamps.sCrc32, stamps.sMd5, stamps.sSha1);
    const std::int32_t after = _oFileQueue->FileCount();
    Debug("filequeue after put " + QueueCounters());
    const std::string counts = "( " + std::to_string(before) + "," + std::to_string(after) + " )";
    Debug((after == before ? "not added " : "added ") + counts);
    // A full queue ends the listing loop in CollectRule and then the rule loop in LookForFiles.
    pass.lFull = after >= _oFileQueue->MaxFilesAllowed();
}
