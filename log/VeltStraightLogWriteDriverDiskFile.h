#pragma once
// Appends log lines to a text file (CR LF after each) and keeps the file within its
// size policy: shrink it to its newest part, or move it aside to a numbered file.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "foundation/VeltCallbacks.h"
#include "foundation/platform/File.h"
#include "log/VeltStraightLogWriteDriver.h"

class TLogWriteDriverDiskFile : public TLogWriteDriver {
public:
    // maxFileSize in MiB: positive shrinks at that size, negative splits at its absolute
    // value, 0 lets the file grow. Raises ELogWriteDriver when the file cannot be opened.
    TLogWriteDriverDiskFile(std::int32_t driverId, std::int32_t maxFileSize, const std::string& fileName);
    ~TLogWriteDriverDiskFile() override;

    // Both raise ELogWriteDriver when the file cannot be written, and after writing when
    // the split numbers have run out. The size policy is applied before the lines, and
    // before every further kLinesPerPolicyCheck of them: a delivery that merges several
    // batches passes the limit by one batch at most, as a single batch does.
    void WriteLogLine(const std::string& line) override;
    void WriteLogLines(const char* lines, std::int32_t linesNumb) override;

    // Keeps the split files of this log within maxMegabytes together (0: no limit): after
    // each split, and at once, the oldest are removed until the rest fit. report receives
    // a line for each removal; it is called on the writer's thread.
    void LimitSplitFiles(std::int32_t maxMegabytes, TObjectProcStr1 report);

    static constexpr std::int64_t kMegabyte = 1048576;
    static constexpr std::int32_t kMaxSplitCounter = 999999;
    static constexpr std::int32_t kLinesPerPolicyCheck = 128;  // the program's batch of log lines

private:
    void OpenFile();
    void CloseFile();
    void ApplySizePolicy();
    void ApplySizePolicyKeepingLines(std::exception_ptr& failure);
    bool SizePolicyDue(std::int64_t size) const;
    void Flush();
    void ShrinkFile(std::int64_t size);
    void SplitFile();
    std::string SplitFileName(std::int32_t counter) const;
    bool IsSplitFileName(std::string_view name) const;
    void RemoveOldSplitFiles();
    void WriteAll(const char* data, std::size_t size);

    std::int64_t _iMaxFileSize;  // bytes; 64 bits so that large megabyte settings cannot overflow
    std::int32_t _iSplitCounter = -1;
    std::string _sFileName;
    platform::TFile _fFile;
    // Our own count of the file's length: we are its only writer, and it saves a system
    // call per batch.
    std::int64_t _iFileSize = 0;
    std::string _sBatch;  // reused so that a batch costs one write and no allocation
    std::int32_t _iMaxSplitMegabytes = 0;
    TObjectProcStr1 _fReport;
};
