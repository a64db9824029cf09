/*
 * Tests for two log write drivers. The disk-file driver appends CR LF-terminated records and
 * creates missing folders. Before each batch it moves or trims an oversized file, and it keeps
 * split files within a size budget. The string-list driver is a ring of numbered lines that a
 * window reads, and it announces new lines with WM_NEWLOGLINES. Helpers pack lines into the
 * length-prefixed format that WriteLogLines takes, so each test feeds a driver as a writer would,
 * and each disk test works in its own TSandbox folder and reads it back byte for byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "foundation/VeltUtilsStringOperations.h"
#include "log/VeltStraightLogWriteDriverDiskFile.h"
#include "log/VeltStraightLogWriteDriverStringList.h"
#include "tests/support/RecordingPoster.h"
#include "tests/support/Sandbox.h"

namespace fs = std::filesystem;

namespace {

// The log data's batch format: 2-byte little-endian length, then the bytes.
std::string Pack(const std::vector<std::string>& lines) {
    // Example: a 301-byte line gets the prefix bytes 0x2D then 0x01, because 301 is 0x012D and the
    // low byte comes first.
    std::string packed;
    for (const auto& line : lines) {
        packed += static_cast<char>(line.size() & 0xFF);
        packed += static_cast<char>(line.size() >> 8);
        packed += line;
    }
    return packed;
}

void WriteBatch(TLogWriteDriver& driver, const std::vector<std::string>& lines) {
    const std::string packed = Pack(lines);
    // The count passed is the number of lines, not bytes; the driver walks the buffer by the
    // length prefixes.
    driver.WriteLogLines(packed.data(), static_cast<std::int32_t>(lines.size()));
}

// Content whose every position is recognisable, so a cut at the wrong byte shows.
std::string Pattern(std::size_t size) {
    std::string text(size, ' ');
    // Example: i = 0 gives 'a' and i = 1 gives 'h'; i = 26 gives (182 + 1) % 26 = 1, which is 'b'.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return text;
}

}  // namespace

TEST(LogDiskDriver, AppendsRecordsWithCrLfToExistingFileInNewFolders) {
    TSandbox sandbox;
    const std::string fileName = sandbox.Path("a/b/agent.log");
    {
        TLogWriteDriverDiskFile driver(1, -1, fileName);
        WriteBatch(driver, {"first", "", "third line"});
    }
    // This second driver on the same path must keep the three earlier records. The empty batch
    // below adds nothing, while an empty line still gets its CR LF.
    TLogWriteDriverDiskFile driver(1, -1, fileName);  // reopening appends
    driver.WriteLogLine("single");
    WriteBatch(driver, {"x" + std::string(300, 'y')});
    WriteBatch(driver, {});
    EXPECT_EQ(TSandbox::ReadFile(fileName),
              "first\r\n\r\nthird line\r\nsingle\r\nx" + std::string(300, 'y') + "\r\n");
}

TEST(LogDiskDriver, FailuresToOpenOrWriteRaise) {
    TSandbox sandbox;
    const std::string blocker = sandbox.WriteFile("plain-file", "not a folder");
    const std::string fileName = blocker + "/agent.log";
    try {
        TLogWriteDriverDiskFile driver(1, -1, fileName);
        FAIL() << "opened below a plain file";
    } catch (const ELogWriteDriver& e) {
        EXPECT_EQ(std::string(e.what()),
                  "TLogWriteDriverDiskFile error: cannot create disk file log write driver ( " + fileName + " )");
    }
    // /dev/full opens but fails every write, so construction succeeds and the first WriteLogLine
    // throws.
    TLogWriteDriverDiskFile full(2, 0, "/dev/full");  // every write fails: no space left
    EXPECT_THROW(full.WriteLogLine("lost"), ELogWriteDriver);
}

struct TSizePolicyCase {
    const char* sName;
    std::string sFileName;
    // As the cases below expect, -1 splits above 1 MiB, -2 splits above 2 MiB, 1 trims and 0 never
    // touches the file.
    std::int32_t iMaxFileSize;
    std::size_t iInitialSize;
    std::vector<std::string> aPresent;  // numbered files that exist before
    std::string sMovedTo;               // empty: the file stays where it is
    std::size_t iKeptTail;              // bytes of the old content left in the file
};

TEST(LogDiskDriver, SizePoliciesBeforeEachBatch) {
    const std::size_t MiB = 1048576;
    // 1258291 is 1.2 MiB and 838860 is 0.8 MiB, both rounded down. So with limit 1, a file of up
    // to 1.2 MiB stays whole, and one byte more keeps only its last 0.8 MiB. A split name drops
    // only the first ".log", case-sensitively, then adds six digits and ".log".
    const std::vector<TSizePolicyCase> cases = {
        {"split at exactly the limit", "agent.log", -1, MiB, {}, "", MiB},
        {"split one byte over", "agent.log", -1, MiB + 1, {}, "agent000000.log", 0},
        {"split skips existing", "agent.log", -1, MiB + 1, {"agent000000.log"}, "agent000001.log", 0},
        {"split name without .log", "agent.txt", -1, MiB + 1, {}, "agent.txt000000.log", 0},
        {"split is case-sensitive", "AGENT.LOG", -1, MiB + 1, {}, "AGENT.LOG000000.log", 0},
        {"split removes first .log only", "a.log.log", -1, MiB + 1, {}, "a.log000000.log", 0},
        {"split at 2 MiB", "agent.log", -2, 2 * MiB + 1, {}, "agent000000.log", 0},
        {"shrink at the threshold", "agent.log", 1, 1258291, {}, "", 1258291},
        {"shrink one byte over", "agent.log", 1, 1258292, {}, "", 838860},
        {"no limit", "agent.log", 0, 3 * MiB, {}, "", 3 * MiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sName);
        TSandbox sandbox;
        const std::string initial = Pattern(c.iInitialSize);
        const std::string fileName = sandbox.WriteFile("logs/" + c.sFileName, initial);
        for (const auto& present : c.aPresent) sandbox.WriteFile("logs/" + present, "older run");

        TLogWriteDriverDiskFile driver(1, c.iMaxFileSize, fileName);
        WriteBatch(driver, {"new one", "new two"});

        // With iKeptTail 0 the substring is empty, so after a move the live file holds only the
        // new batch; with the full size nothing was cut.
        EXPECT_EQ(TSandbox::ReadFile(fileName), initial.substr(initial.size() - c.iKeptTail) + "new one\r\nnew two\r\n");
        if (!c.sMovedTo.empty()) {
            EXPECT_EQ(TSandbox::ReadFile(sandbox.Path("logs/" + c.sMovedTo)), initial);
        }
        for (const auto& present : c.aPresent) EXPECT_EQ(TSandbox::ReadFile(sandbox.Path("logs/" + present)), "older run");
        // Expected: the live file, the pre-existing numbered files and the moved file, and nothing
        // else in the folder.
        const std::size_t expectedFiles = 1 + c.aPresent.size() + (c.sMovedTo.empty() ? 0 : 1);
        EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(sandbox.Path("logs")), fs::directory_iterator())),
                  expectedFiles);
    }
}

TEST(LogDiskDriver, LaterSplitsTakeTheNextFreeNumbers) {
    TSandbox sandbox;
    const std::string fileName = sandbox.Path("agent.log");
    sandbox.WriteFile("agent000001.log", "older run");
    TLogWriteDriverDiskFile driver(1, -1, fileName);
    const std::string chunk = Pattern(1048576) + "\r\n";
    // Round 1 leaves the chunk alone in the file, so "after" finds it over 1 MiB and moves it to
    // 000000. Rounds 2 and 3 append the chunk to "after\r\n", and the next "after" moves that to
    // the next free number, skipping the existing 000001.
    for (int split = 0; split < 3; ++split) {
        driver.WriteLogLine(Pattern(1048576));  // brings the file over the limit
        driver.WriteLogLine("after");
    }
    EXPECT_EQ(TSandbox::ReadFile(sandbox.Path("agent000000.log")), chunk);
    EXPECT_EQ(TSandbox::ReadFile(sandbox.Path("agent000001.log")), "older run");
    EXPECT_EQ(TSandbox::ReadFile(sandbox.Path("agent000002.log")), "after\r\n" + chunk);
    EXPECT_EQ(TSandbox::ReadFile(sandbox.Path("agent000003.log")), "after\r\n" + chunk);
    EXPECT_EQ(TSandbox::ReadFile(fileName), "after\r\n");
}

TEST(LogDiskDriver, ADeliveryOfMergedBatchesSplitsWithinOneBatchOfTheLimit) {
    TSandbox sandbox;
    const std::size_t MiB = 1048576;
    const std::string fileName = sandbox.WriteFile("agent.log", Pattern(MiB - 100));
    TLogWriteDriverDiskFile driver(1, -1, fileName);
    // Five batches of 128 lines in one delivery, as the writer merges them under load.
    const std::vector<std::string> lines(5 * 128, std::string(98, 'x'));
    // Each line is 100 bytes with CR LF. Starting 100 bytes below the limit, the file crosses it
    // within the first 128 lines, so the moved file is above 1 MiB and at most 12800 bytes over.
    // The sum check shows that no line was lost or written twice.
    WriteBatch(driver, lines);

    const std::size_t batchBytes = 128 * 100;
    const std::string moved = TSandbox::ReadFile(sandbox.Path("agent000000.log"));
    EXPECT_GT(moved.size(), MiB);
    EXPECT_LE(moved.size(), MiB + batchBytes);
    EXPECT_EQ(moved.size() + TSandbox::ReadFile(fileName).size(), MiB - 100 + lines.size() * 100);
}

TEST(LogDiskDriver, SplitFilesStayWithinTheirMaximumOldestRemovedFirst) {
    TSandbox sandbox;
    const std::size_t MiB = 1048576;
    const std::string fileName = sandbox.Path("logs/agent.log");
    // An earlier run left two split files; numbers start again at 0 after a restart, so
    // only the age tells the oldest. Files of other names are not the log's.
    const std::vector<std::string> earlier = {"agent000007.log", "agent000003.log"};
    for (std::size_t i = 0; i < earlier.size(); ++i) {
        sandbox.WriteFile("logs/" + earlier[i], std::string(MiB, 'o'));
        // Going back 48 and 47 hours makes agent000007.log the oldest, even though its number is
        // higher.
        fs::last_write_time(sandbox.Path("logs/" + earlier[i]),
                            fs::file_time_type::clock::now() - std::chrono::hours(48 - static_cast<int>(i)));
    }
    // None of these fit the split pattern: one has four digits, one a .txt extension, one another
    // stem.
    for (const char* other : {"agent0001.log", "agent000001.txt", "notes.log"}) sandbox.WriteFile(std::string("logs/") + other, "x");

    std::vector<std::string> removals;
    TLogWriteDriverDiskFile driver(1, -1, fileName);
    // The callback receives each removal message. With 2 MiB of split files already present,
    // nothing is removed when the limit is set.
    driver.LimitSplitFiles(5, [&](const std::string& line) { removals.push_back(line); });
    EXPECT_TRUE(removals.empty()) << "2 MiB of split files fit 5";

    // 8 MiB of lines in batches of 128.
    std::size_t number = 0;
    // Each line is 8 digits, 990 dots and CR LF, so 1000 bytes, and a batch is 128000 bytes; 66
    // batches (8448 lines) pass 8 MiB.
    for (std::size_t written = 0; written < 8 * MiB; written += 128 * 1000) {
        std::vector<std::string> batch;
        for (int i = 0; i < 128; ++i) batch.push_back(PadLeftTo(std::to_string(++number), '0', 8) + std::string(990, '.'));
        WriteBatch(driver, batch);
    }

    // The split files, oldest first.
    std::vector<fs::directory_entry> splits;
    for (const auto& entry : fs::directory_iterator(sandbox.Path("logs"))) {
        const std::string name = entry.path().filename().string();
        // Length 15 is "agent", six digits and ".log", so the short agent0001.log is excluded.
        if (name.size() == 15 && name.starts_with("agent0") && name.ends_with(".log")) splits.push_back(entry);
    }
    std::sort(splits.begin(), splits.end(),
              [](const auto& a, const auto& b) { return a.last_write_time() < b.last_write_time(); });
    std::uintmax_t total = 0;
    std::string kept;
    for (const auto& split : splits) {
        total += split.file_size();
        kept += TSandbox::ReadFile(split.path().string());
    }
    EXPECT_LE(total, 5 * MiB);
    // Split files here are about 1 MiB each, so removing only what the 5 MiB budget requires
    // leaves at least 4 MiB.
    EXPECT_GE(total, 4 * MiB);

    // The oldest went first (the earlier run's, though they had higher numbers), each
    // removal told; files of other names stay.
    ASSERT_GE(removals.size(), 3u);
    const std::regex removal("old log file " + sandbox.Path("logs/") +
                             R"(agent\d{6}\.log removed-split log files exceed max\.log size \( 5 MB \))");
    for (const auto& line : removals) EXPECT_TRUE(std::regex_match(line, removal)) << line;
    EXPECT_NE(removals[0].find("/agent000007.log "), std::string::npos);
    EXPECT_NE(removals[1].find("/agent000003.log "), std::string::npos);
    for (const char* other : {"agent0001.log", "agent000001.txt", "notes.log"}) {
        EXPECT_TRUE(fs::exists(sandbox.Path("logs/") + other)) << other;
    }
    // The newest lines are kept without a gap, the live file continuing the newest split file.
    kept += TSandbox::ReadFile(fileName);
    const std::string last = PadLeftTo(std::to_string(number), '0', 8) + std::string(990, '.') + "\r\n";
    EXPECT_TRUE(kept.ends_with(last));
    // A leading 'o' would mean a file from the earlier run outlived newer ones. Otherwise the
    // first 8 characters are the first kept line number.
    ASSERT_NE(kept.front(), 'o') << "a file of the earlier run was kept";
    const std::size_t firstKept = std::stoul(kept.substr(0, 8));
    // At 1000 bytes per line, this holds only if no line between the first kept and the last is
    // missing or repeated.
    EXPECT_EQ(kept.size(), (number - firstKept + 1) * 1000);
}

TEST(LogStringListDriver, SmallRingKeepsNewestLinesOfABatch) {
    TRecordingPoster poster;
    // The ring holds 3 lines, and the poster counts each WM_NEWLOGLINES post.
    TLogWriteDriverStringList driver(1, 3, &poster);
    driver.WriteLogLine("old unread");
    WriteBatch(driver, {"b1", "b2", "b3", "b4", "b5"});
    EXPECT_EQ(poster.Count(WM_NEWLOGLINES), 2u);  // once per call, also for a batch

    std::string line;
    std::int32_t id = -5;
    std::vector<std::pair<std::string, std::int32_t>> read;
    while (driver.ReadLogLine(line, id)) read.emplace_back(line, id);
    // Only the batch's tail entered the ring, pushing out the unread older line; ids count
    // the lines stored, from 1.
    EXPECT_EQ(read, (std::vector<std::pair<std::string, std::int32_t>>{{"b3", 2}, {"b4", 3}, {"b5", 4}}));
    // When no line is left, ReadLogLine returns false and resets the line to empty and the id to
    // 0.
    EXPECT_EQ(line, "");
    EXPECT_EQ(id, 0);
}

TEST(LogStringListDriver, FetchForTheWindowKeepsNewestWithinCapacity) {
    TLogWriteDriverStringList driver(1, 100, nullptr);
    std::vector<std::string> memo = {"stale 1", "stale 2"};
    std::int32_t id = -1;
    for (int i = 1; i <= 40; ++i) driver.WriteLogLine("l" + std::to_string(i));
    // An id of -1 matches no stored line, so memo is refilled with the newest 15 lines, l26 to
    // l40.
    driver.ReadLogLines(15, memo, id);
    ASSERT_EQ(memo.size(), 15u);  // the caller had missed lines: cleared first
    EXPECT_EQ(memo.front(), "l26");
    EXPECT_EQ(memo.back(), "l40");
    EXPECT_EQ(id, 40);

    // Up to date: the list is kept and scrolls, oldest entries leaving at the top.
    for (int i = 41; i <= 45; ++i) driver.WriteLogLine("l" + std::to_string(i));
    // With id 40 current, the 5 new lines are appended and the 5 oldest are dropped to stay at 15.
    driver.ReadLogLines(15, memo, id);
    ASSERT_EQ(memo.size(), 15u);
    EXPECT_EQ(memo.front(), "l31");
    EXPECT_EQ(memo.back(), "l45");
    EXPECT_EQ(id, 45);

    driver.ReadLogLines(15, memo, id);  // nothing new: nothing changes
    EXPECT_EQ(memo.size(), 15u);
    EXPECT_EQ(id, 45);
}

TEST(LogStringListDriver, RingNeedsALine) {
    // A capacity of 0 is rejected at construction.
    EXPECT_THROW(TLogWriteDriverStringList(1, 0, nullptr), ELogWriteDriver);
}
