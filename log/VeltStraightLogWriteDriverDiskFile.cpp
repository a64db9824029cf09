#include "log/VeltStraightLogWriteDriverDiskFile.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <tuple>
#include <vector>

#include "foundation/VeltUtilsDateTimeOperations.h"
#include "foundation/VeltUtilsStringOperations.h"
#include "foundation/platform/DirectoryListing.h"
#include "foundation/platform/FileCopy.h"
#include "foundation/platform/PrivateFiles.h"
#include "foundation/platform/File.h"

namespace {

constexpr char kClassName[] = "TLogWriteDriverDiskFile";
constexpr char kLineEnd[] = "\r\n";

std::string DirectoryPart(const std::string& fileName) {
    const std::size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

std::string NamePart(const std::string& fileName) {
    const std::size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

std::string ShrinkErrorLine(const std::string& message) {
    return "[ " + NowAsText() + " ] " + "error: " + message + kLineEnd;
}

// The name a split file starts with: the log's name with its first ".log" taken out.
std::string SplitStem(const std::string& fileName) {
    std::string name = NamePart(fileName);
    const std::size_t extension = name.find(".log");
    if (extension != std::string::npos) name.erase(extension, 4);
    return name;
}

bool IsOlder(const platform::TDirectoryFile& a, const platform::TDirectoryFile& b) {
    return std::tie(a.rState.iModifiedSeconds, a.rState.iModifiedNanoseconds, a.sName) <
           std::tie(b.rState.iModifiedSeconds, b.rState.iModifiedNanoseconds, b.sName);
}

}  // namespace

TLogWriteDriverDiskFile::TLogWriteDriverDiskFile(std::int32_t driverId, std::int32_t maxFileSize,
                                                 const std::string& fileName)
    : TLogWriteDriver(driverId), _iMaxFileSize(maxFileSize * kMegabyte), _sFileName(fileName) {
    const std::string directory = TrimTrailingChar(DirectoryPart(fileName), '/');
    // A directory we cannot make shows up as a failed open.
    if (!directory.empty()) platform::CreatePrivateDirectory(directory, false);
    OpenFile();
}

TLogWriteDriverDiskFile::~TLogWriteDriverDiskFile() { CloseFile(); }

void TLogWriteDriverDiskFile::OpenFile() {
    // Appending mode keeps every write at the end, also right after a shrink. The log
    // tells what was sent where: it is for its owner only, an older file tightened too.
    if (!_fFile.OpenPrivateForAppend(_sFileName)) {
        throw ELogWriteDriver(std::string(kClassName) + " error: cannot create disk file log write driver ( " +
                              _sFileName + " )");
    }
    _iFileSize = std::max<std::int64_t>(_fFile.Size(), 0);
}

void TLogWriteDriverDiskFile::CloseFile() { _fFile.Close(); }

void TLogWriteDriverDiskFile::WriteLogLine(const std::string& line) {
    std::exception_ptr policyFailure;
    ApplySizePolicyKeepingLines(policyFailure);
    _sBatch.assign(line);
    _sBatch.append(kLineEnd);
    Flush();
    if (policyFailure) std::rethrow_exception(policyFailure);
}

void TLogWriteDriverDiskFile::WriteLogLines(const char* lines, std::int32_t linesNumb) {
    // As few writes as the size policy allows: far fewer system calls than one per
    // record, same bytes.
    std::exception_ptr policyFailure;
    ApplySizePolicyKeepingLines(policyFailure);
    _sBatch.clear();
    std::int32_t sinceCheck = 0;
    ForEachRecord(lines, linesNumb, [&](std::string_view record) {
        // A delivery may merge several batches: each of them gets its policy check.
        if (++sinceCheck > kLinesPerPolicyCheck) {
            sinceCheck = 1;
            if (!policyFailure && SizePolicyDue(_iFileSize + static_cast<std::int64_t>(_sBatch.size()))) {
                Flush();
                ApplySizePolicyKeepingLines(policyFailure);
            }
        }
        _sBatch.append(record);
        _sBatch.append(kLineEnd);
    });
    Flush();
    if (policyFailure) std::rethrow_exception(policyFailure);
}

void TLogWriteDriverDiskFile::ApplySizePolicyKeepingLines(std::exception_ptr& failure) {
    // A policy that fails with the file still open (split numbers used up) is reported,
    // but only after the lines are kept: an oversized log beats lost lines.
    try {
        ApplySizePolicy();
    } catch (const ELogWriteDriver&) {
        if (!_fFile.IsOpen()) throw;
        failure = std::current_exception();
    }
}

void TLogWriteDriverDiskFile::Flush() {
    WriteAll(_sBatch.data(), _sBatch.size());
    _sBatch.clear();
}

void TLogWriteDriverDiskFile::WriteAll(const char* data, std::size_t size) {
    const std::size_t done = _fFile.Write(data, size);
    _iFileSize += static_cast<std::int64_t>(done);
    if (done < size) {
        throw ELogWriteDriver(std::string(kClassName) + " error: cannot write disk file ( " + _sFileName + " )");
    }
}

bool TLogWriteDriverDiskFile::SizePolicyDue(std::int64_t size) const {
    if (_iMaxFileSize > 0) return size > _iMaxFileSize * 12 / 10;
    if (_iMaxFileSize < 0) return size > -_iMaxFileSize;
    return false;
}

void TLogWriteDriverDiskFile::ApplySizePolicy() {
    if (!_fFile.IsOpen()) OpenFile();  // an earlier reopen failed; try again rather than write nowhere
    if (!SizePolicyDue(_iFileSize)) return;
    if (_iMaxFileSize > 0) {
        ShrinkFile(_iFileSize);
    } else {
        SplitFile();
    }
}

void TLogWriteDriverDiskFile::ShrinkFile(std::int64_t size) {
    const std::int64_t keep = _iMaxFileSize * 8 / 10;
    std::vector<char> kept(static_cast<std::size_t>(keep));
    const auto bytesRead = static_cast<std::int64_t>(_fFile.ReadAt(size - keep, kept.data(), kept.size()));
    std::int64_t bytesWritten = 0;
    if (_fFile.Truncate()) {
        bytesWritten = static_cast<std::int64_t>(_fFile.Write(kept.data(), static_cast<std::size_t>(bytesRead)));
        _iFileSize = bytesWritten;
    }
    if (bytesRead < keep) {
        const std::string line = ShrinkErrorLine("too less data read during shrinking log file size");
        WriteAll(line.data(), line.size());
    }
    if (bytesWritten < keep) {
        const std::string line = ShrinkErrorLine("too less data written during shrinking log file size");
        WriteAll(line.data(), line.size());
    }
}

std::string TLogWriteDriverDiskFile::SplitFileName(std::int32_t counter) const {
    return DirectoryPart(_sFileName) + SplitStem(_sFileName) + PadLeftTo(std::to_string(counter), '0', 6) + ".log";
}

void TLogWriteDriverDiskFile::SplitFile() {
    CloseFile();
    platform::TMoveResult moved = platform::TMoveResult::Failed;
    for (;;) {
        ++_iSplitCounter;
        if (_iSplitCounter > kMaxSplitCounter) {
            OpenFile();  // keep a usable file for whatever the next call brings
            throw ELogWriteDriver(std::string(kClassName) + " error: counter in file splitter exceeds max.value " +
                                  std::to_string(kMaxSplitCounter));
        }
        const std::string candidate = SplitFileName(_iSplitCounter);
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec) || ec) continue;
        // A name taken since the check above is skipped too: never overwrite an older split file.
        moved = platform::MoveFileNoReplace(_sFileName, candidate);
        if (moved != platform::TMoveResult::TargetExists) break;
    }
    // After a failed move this reopens the same file and keeps appending to it.
    OpenFile();
    if (moved == platform::TMoveResult::Moved) RemoveOldSplitFiles();
}

void TLogWriteDriverDiskFile::LimitSplitFiles(std::int32_t maxMegabytes, TObjectProcStr1 report) {
    _iMaxSplitMegabytes = maxMegabytes;
    _fReport = std::move(report);
    RemoveOldSplitFiles();
}

bool TLogWriteDriverDiskFile::IsSplitFileName(std::string_view name) const {
    const std::string stem = SplitStem(_sFileName);
    constexpr std::size_t kDigits = 6;
    if (name.size() != stem.size() + kDigits + 4 || !name.starts_with(stem) || !name.ends_with(".log")) return false;
    const std::string_view number = name.substr(stem.size(), kDigits);
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void TLogWriteDriverDiskFile::RemoveOldSplitFiles() {
    if (_iMaxSplitMegabytes <= 0) return;
    const std::string directory = DirectoryPart(_sFileName);
    std::vector<platform::TDirectoryFile> splits = platform::ListPlainFiles(directory);
    std::erase_if(splits, [this](const platform::TDirectoryFile& file) { return !IsSplitFileName(file.sName); });
    // Numbers start again at 0 after a restart and fill gaps: only the age tells the oldest.
    std::sort(splits.begin(), splits.end(), IsOlder);
    std::int64_t total = 0;
    for (const auto& file : splits) total += file.rState.iSize;
    const std::int64_t limit = _iMaxSplitMegabytes * kMegabyte;
    // The newest stays, whatever its size: it holds what happened last.
    for (std::size_t i = 0; i + 1 < splits.size() && total > limit; ++i) {
        const std::string path = directory + splits[i].sName;
        if (!platform::RemoveFile(path)) continue;
        total -= splits[i].rState.iSize;
        if (_fReport) {
            _fReport("old log file " + path + " removed-split log files exceed max.log size ( " +
                    std::to_string(_iMaxSplitMegabytes) + " MB )");
        }
    }
}
