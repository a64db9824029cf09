/*
 * Implements the ring queue described in the header. The constructor first deletes what earlier
 * runs left in the temporary directories. PutFile builds an entry and retries TryPut, which fills
 * a slot and publishes it by advancing the put counter. The sender reads entries through two
 * cursors, GetInfoFile and CountBySizeFiles, which start at the away counter. AwayFiles moves the
 * away counter and both cursors together under the named mutex, and FindFile holds that same mutex
 * while it scans, so the bounds of a scan cannot move under it.
 */
#include "collect/OFileQueue.h"

#include <chrono>
#include <filesystem>
#include <functional>

#include "foundation/VeltDigitalStamps.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/VeltRetry.h"
#include "foundation/VeltUtilsStringOperations.h"

namespace fs = std::filesystem;

namespace {

// Deletes the plain files of `directory` whose names `matches` accepts; failures are
// of no interest, a file gone meanwhile is simply not there any more.
void DeleteFilesWhere(const fs::path& directory, const std::function<bool(const std::string&)>& matches) {
    // The error_code overloads turn a missing or unlistable directory into an empty loop instead
    // of an exception, and the first iteration error ends the walk.
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // An entry whose type cannot be read makes is_directory return false with typeError set,
        // so it is still offered to matches.
        if (it->is_directory(typeError)) continue;
        if (matches(it->path().filename().string())) fs::remove(it->path(), typeError);
    }
}

// rfind starting at position 0 only finds a match at the very start: with prefix "i_B_", "i_B_2"
// gives 0 and is true, while "x_i_B_2" gives npos.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool EndsWith(const std::string& text, const std::string& suffix) {
    // The size test comes first so that the subtraction cannot wrap; "a.sfv" (5 bytes) against
    // ".sfv" (4) compares from offset 1.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// What the update check leaves behind: its archive and the installer unpacked from it
// ("i_" + base + "_" + version, no extension on Linux).
void DeleteUpdateLeftovers(const fs::path& directory, const std::string& baseName) {
    const std::string archive = "i_" + baseName + ".zip";
    const std::string installerPrefix = "i_" + baseName + "_";
    // For base name "B" this deletes "i_B.zip" and every plain file whose name begins "i_B_", such
    // as "i_B_2".
    DeleteFilesWhere(directory, [&](const std::string& name) {
        return name == archive || StartsWith(name, installerPrefix);
    });
}

bool IsDirectory(const fs::path& path) {
    // An unreadable or missing path reads as false instead of throwing.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

}  // namespace

TFileQueue::TFileQueue(const TEnvironment& environment, const std::string& awayMutexName)
    : _muForAwayAndFindFile(awayMutexName) {
    CleanTemporaryFiles(environment);
}

void TFileQueue::CleanTemporaryFiles(const TEnvironment& environment) {
    const std::string& baseName = environment.ProgramData().sProgramBaseName;

    // "Temp" is appended with no separator, so sCommonApplicationData is expected to end in one.
    const fs::path common = environment.Paths().sCommonApplicationData + "Temp";
    if (IsDirectory(common)) {
        DeleteUpdateLeftovers(common, baseName);
        // Checksum list files are removed only from the common temporary directory, not from the
        // user's.
        DeleteFilesWhere(common, [](const std::string& name) { return EndsWith(name, ".sfv"); });
    }
    const fs::path local = TrimTrailingChar(environment.Paths().sUserLocalTemp, '/');
    // The trailing '/' is trimmed first; an empty local temp path skips the cleanup entirely.
    if (!local.empty() && IsDirectory(local)) DeleteUpdateLeftovers(local, baseName);
}

bool TFileQueue::PutFile(std::int32_t iBookingType, std::int32_t iDataRow, std::int32_t iSize,
                         const std::string& sName, const std::string& sCrc32, const std::string& sMd5,
                         const std::string& sSha1) {
    // An over-long name is refused before any attempt, leaving the queue unchanged.
    if (sName.size() > kMaxNameLength) return false;
    TFileQueueEntry entry;
    entry.iBookingType = iBookingType;
    entry.iDataRow = iDataRow;
    entry.sName = sName;
    // FindFile compares this stamp, not the name itself.
    entry.sNameMD5 = StampMd5(sName);
    // substr caps the stamps at 8, 32 and 40 characters; shorter strings are kept as they are.
    entry.Crc32 = sCrc32.substr(0, 8);
    entry.sContentsMD5 = sMd5.substr(0, 32);
    entry.sContentsSha1 = sSha1.substr(0, 40);
    entry.iSize = iSize;

    return Retry(kPutAttempts, std::chrono::milliseconds(kPutPauseMilliseconds), [&] { return TryPut(entry); });
}

bool TFileQueue::TryPut(const TFileQueueEntry& entry) {
    // The lock serialises concurrent PutFile calls, so two puts cannot claim the same number.
    std::lock_guard guard(_csForPut);
    // Relaxed is enough here because, apart from ClearQueue, only this locked path writes the put
    // counter.
    const std::int64_t put = _iFilesPut.load(std::memory_order_relaxed);
    // The away counter only grows: a value read too early makes the queue look fuller.
    if (put - _iFilesAway.load(std::memory_order_acquire) >= kMaxFiles) return false;
    // Example: put 300 and away 50 leave 250 entries below the limit, so entry 300 goes to slot
    // 300 % 256 = 44.
    Slot(put) = entry;
    // The release store makes the slot's contents visible to any reader that loads FilesPut with
    // acquire.
    _iFilesPut.store(put + 1, std::memory_order_release);
    return true;
}

bool TFileQueue::FindFile(std::int32_t iBookingType, const std::string& sName) {
    // An empty queue answers false without waiting for the mutex.
    if (FileCount() < 1) return false;
    if (!_muForAwayAndFindFile.Get(kMutexWaitMilliseconds)) return true;

    // Both sides use the same MD5 stamp, so equal stamps stand for equal name bytes.
    const std::string nameMd5 = StampMd5(sName);
    bool found = false;
    // Bounds read under the mutex: an AwayFiles that ran meanwhile has moved the old end.
    const std::int64_t put = FilesPut();
    for (std::int64_t number = FilesAway(); number < put && !found; ++number) {
        const TFileQueueEntry& entry = Slot(number);
        found = entry.iBookingType == iBookingType && entry.sNameMD5 == nameMd5;
    }
    _muForAwayAndFindFile.Release();
    return found;
}

std::int32_t TFileQueue::FileCount() const {
    const std::int64_t away = FilesAway();
    // ClearQueue zeroes the put counter before the away counter, so a read between the two stores
    // sees put below away; the clamp then reports 0.
    const std::int64_t count = FilesPut() - away;
    return count < 0 ? 0 : static_cast<std::int32_t>(count);
}

void TFileQueue::ResetCountBySizeFiles() { _iFilesCountBySize.store(FilesAway(), std::memory_order_relaxed); }

std::int32_t TFileQueue::CountBySizeFiles(std::int32_t iMaxSize) {
    std::int64_t cursor = _iFilesCountBySize.load(std::memory_order_relaxed);
    // The int64 sum cannot overflow on int32 sizes. Example: sizes 100, 200 and 300 with a limit
    // of 350 give running sums of 100, 300 and 600; the loop breaks at 600 with counted 3 and
    // returns 2.
    const std::int64_t available = FilesPut() - cursor;
    std::int32_t counted = 0;
    std::int64_t sum = 0;
    while (counted < available) {
        sum += Slot(cursor).iSize;
        ++cursor;
        ++counted;
        if (sum > iMaxSize) break;
    }
    _iFilesCountBySize.store(cursor, std::memory_order_relaxed);
    // A single oversized entry (1000 against 500) is still returned as 1, so the sender always
    // gets at least one entry.
    return (sum > iMaxSize && counted > 1) ? counted - 1 : counted;
}

void TFileQueue::ResetGetInfoFile() { _iFilesGetInfo.store(FilesAway(), std::memory_order_relaxed); }

bool TFileQueue::GetInfoFile(std::int32_t& iBookingType, std::int32_t& iDataRow, std::string& sName,
                             std::string& sCrc32, std::string& sMd5, std::string& sSha1) {
    const std::int64_t cursor = _iFilesGetInfo.load(std::memory_order_relaxed);
    // FilesPut loads with acquire, so the slot read below holds the data that TryPut stored.
    if (cursor >= FilesPut()) return false;
    const TFileQueueEntry& entry = Slot(cursor);
    iBookingType = entry.iBookingType;
    iDataRow = entry.iDataRow;
    sName = entry.sName;
    sCrc32 = entry.Crc32;
    sMd5 = entry.sContentsMD5;
    sSha1 = entry.sContentsSha1;
    // The cursor moves only after the entry has been copied out.
    _iFilesGetInfo.store(cursor + 1, std::memory_order_relaxed);
    return true;
}

bool TFileQueue::AwayFiles(std::int32_t iFilesNumb) {
    // A negative count would move the old end backwards onto freed slots.
    if (iFilesNumb < 0 || FileCount() < iFilesNumb) return false;
    if (!_muForAwayAndFindFile.Get(kMutexWaitMilliseconds)) return false;
    const std::int64_t away = FilesAway() + iFilesNumb;
    // Both cursors move to the new old end before the release store frees the slots, so no cursor
    // is left pointing at a freed slot.
    _iFilesGetInfo.store(away, std::memory_order_relaxed);
    _iFilesCountBySize.store(away, std::memory_order_relaxed);
    _iFilesAway.store(away, std::memory_order_release);
    _muForAwayAndFindFile.Release();
    return true;
}

void TFileQueue::ClearQueue() {
    _iFilesPut.store(0, std::memory_order_release);
    _iFilesAway.store(0, std::memory_order_release);
    _iFilesGetInfo.store(0, std::memory_order_relaxed);
    _iFilesCountBySize.store(0, std::memory_order_relaxed);
}
