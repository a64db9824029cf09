/*
 * Checks the file collector against real directories in a sandbox. Each test fills the fixture's
 * configuration with watching rules, writes input files and runs one or more collection passes. It
 * then inspects the shared file queue, the log lines and the messages recorded by the poster. The
 * fixture builds the queue on a uniquely named mutex before the collector, which is given pointers
 * to the configuration, log, queue and poster; teardown runs in reverse order and then removes the
 * mutex. Helpers strip log stamps, read the queue back from its oldest entry, and run a pass on a
 * thread that has dropped its file-mode overrides. The last tests drive the worker thread through
 * Start, Wait, Run and Stop.
 */
#include "collect/OFileCollector.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "collect/OFileQueue.h"
#include "config/OCRSTypes.h"
#include "config/OConfigurationData.h"
#include "foundation/VeltDigitalStamps.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/VeltUtilsStringOperations.h"
#include "foundation/platform/NamedMutex.h"
#include "log/VeltStraightLogData.h"
#include "tests/foundation/HelperProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RecordingPoster.h"
#include "tests/support/UniqueName.h"
#include "tests/support/WaitFor.h"

namespace fs = std::filesystem;

namespace {

// Booking-type numbers the tests expect in queue entries for the two CRS type names the rules use;
// the first also indexes the global encoding table, whose row the rule test empties.
constexpr int kAmadeus = 1;
constexpr int kSabre = 16;
// Admits every name: as an exclude rule it refuses only a name that is exactly this.
constexpr const char* kNothing = "^nothing-at-all$";

// One queue entry as GetInfoFile reports it: booking type, the 0-based index of the rule that
// found the file, the file name and its three stamps.
struct TQueued {
    std::int32_t iBookingType = 0;
    std::int32_t iDataRow = 0;
    std::string sName, sCrc32, sMd5, sSha1;
};

// Each test gets a fresh configuration with no rules, a queue on its own named mutex and a
// collector wired to both; the sandbox and environment come from TEnvironmentTest.
class FileCollectorTest : public TEnvironmentTest {
protected:
    FileCollectorTest() {
        // A name unique to this test keeps concurrent test processes from sharing one named mutex,
        // and so one queue.
        mutexName = UniqueTestName("zelkotest_fcollect");
        // The queue is built before the collector because the collector is handed its raw pointer.
        queue = std::make_unique<TFileQueue>(environment, mutexName);
        collector = std::make_unique<TFileCollector>(&configuration, &logData, queue.get(), &poster);
        // Rows run from 1 to kCRSTypeCount inclusive, so every known CRS type has an encoding, and
        // a test that needs one missing empties that row. HTTP is set because, as the rule test
        // shows, a missing encoding stops a rule only under that protocol.
        for (int row = 1; row <= kCRSTypeCount; ++row) asCRSTypeEncodings[row] = "iso-8859-1";
        configuration._rData.ptUploadProtocol = tptHttp;
    }
    ~FileCollectorTest() override {
        // The collector goes first since it points at the queue; the global encoding table
        // outlives the fixture and is emptied so the next test starts bare, and the named mutex is
        // removed by name once nothing uses it.
        collector.reset();
        queue.reset();
        for (auto& encoding : asCRSTypeEncodings) encoding.clear();
        platform::TNamedMutex::Remove(mutexName);
    }

    // Adds a rule and returns its data directory.
    std::string AddRule(const std::string& crsType, const std::string& folder, const std::string& mask,
                        bool include = true) {
        // The rule lists run in parallel, so the new rule's index is the current size of
        // slDataDirs, taken before the push_backs: the first rule gets include bit 0, the second
        // bit 1. All rules share one backup directory.
        auto& rules = configuration._rData.rWatchingRules;
        const std::string directory = sandbox.Path(folder);
        fs::create_directories(directory);
        rules.biDataFileMaskIncl.SetBit(rules.slDataDirs.size(), include);
        rules.slCRSTypes.push_back(crsType);
        rules.slDataDirs.push_back(directory);
        rules.slBakDirs.push_back(sandbox.Path("backup"));
        rules.slDataFileMask.push_back(mask);
        return directory;
    }
    static std::string WriteFile(const std::string& directory, const std::string& name, const std::string& content) {
        const std::string path = directory + "/" + name;
        // Binary mode writes the content byte for byte, NULs included; the temporary stream is
        // flushed and closed at the end of the statement, so the file is complete when the path is
        // returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Log lines with their stamp removed, debug lines with their "[debug] " kept.
    std::vector<std::string> TakeLog() {
        // LineRead drains the lines not yet taken, so each call sees only what was logged since
        // the last one. A line holding "COLLECTOR " keeps what follows those 10 characters; any
        // other line keeps what follows the first "] ".
        std::vector<std::string> lines;
        std::string line;
        while (logData.LineRead(line)) {
            const auto marker = line.find("COLLECTOR ");
            const auto stampEnd = line.find("] ");
            lines.push_back(marker != std::string::npos ? line.substr(marker + 10) : line.substr(stampEnd + 2));
        }
        return lines;
    }
    // A pass without the right to pass over file modes, which root has: on a thread of its
    // own that drops it (capabilities belong to a thread), so that modes count as for anyone.
    void CollectWithoutPrivileges() {
        std::thread pass([this] {
            // Version 3 of the capability interface uses two data words, bits 0 to 31 in the first
            // and 32 to 63 in the second. Both rights cleared here are below 32, so only the first
            // word's effective set changes, and capset acts on the calling thread alone.
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct capabilities[2] = {};
            ASSERT_EQ(syscall(SYS_capget, &header, capabilities), 0);
            capabilities[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            // A failing ASSERT here returns from the lambda only; join waits for the pass, so the
            // caller sees all of its effects.
            ASSERT_EQ(syscall(SYS_capset, &header, capabilities), 0);
            collector->CollectFiles();
        });
        pass.join();
    }
    static std::size_t CountOf(const std::vector<std::string>& lines, const std::string& text) {
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
    }

    std::vector<TQueued> Queued() {
        std::vector<TQueued> entries;
        // Earlier reads may have moved the read cursor, so it is reset first to start at the
        // oldest entry; the reused e is overwritten field by field on each read.
        queue->ResetGetInfoFile();
        TQueued e;
        while (queue->GetInfoFile(e.iBookingType, e.iDataRow, e.sName, e.sCrc32, e.sMd5, e.sSha1)) entries.push_back(e);
        return entries;
    }
    std::set<std::string> QueuedNames() {
        // A set drops order and duplicates; tests that care about either use Queued.
        std::set<std::string> names;
        for (const TQueued& e : Queued()) names.insert(e.sName);
        return names;
    }

    // Members are built in this order, after the TEnvironmentTest base that supplies environment
    // and sandbox; mutexName must be set before the constructor body creates the queue with it.
    TConfigurationData configuration{environment};
    TLogData logData{10240, 4096, 128, false};
    TRecordingPoster poster;
    std::string mutexName;
    std::unique_ptr<TFileQueue> queue;
    std::unique_ptr<TFileCollector> collector;
};

// Helper program that, as the tests drive it, opens the given file for writing and prints "open",
// then closes it and prints "closed" once its input is closed.
std::string Holder() { return std::string(ZELKO_TEST_HELPER_DIR) + "/hold_open_for_write"; }

}  // namespace

// Runs the same files under an include rule and then under an exclude rule. An include rule queues
// exactly the names the mask matches whole, and an exclude rule exactly the others. Neither queues
// the subdirectory or the symlink, though both names match the mask.
TEST_F(FileCollectorTest, TheMaskMustCoverTheWholeNameIgnoringCase) {
    // The mask has no $, yet "a(b).txt", whose first character alone matches, counts as not
    // matching, and "ABC.TXT" matches only when case is ignored.
    const std::string mask = "^[^\\.][a-z0-9_\\x20\\-\\.]*";
    const std::set<std::string> matching = {"abc.txt", "ABC.TXT"};
    const std::set<std::string> others = {".hidden", "a(b).txt"};
    for (const bool include : {true, false}) {
        SCOPED_TRACE(include ? "include" : "exclude");
        // The queue is cleared so the exclude pass does not see the include pass's entries as
        // already queued.
        queue->ClearQueue();
        const std::string folder = include ? "include" : "exclude";
        const std::string directory = AddRule("Amadeus", folder, mask, include);
        for (const auto& name : matching) WriteFile(directory, name, "content of " + name);
        for (const auto& name : others) WriteFile(directory, name, "content of " + name);
        fs::create_directories(directory + "/sub.txt");
        fs::create_symlink(directory + "/abc.txt", directory + "/link.txt");

        collector->CollectFiles();
        EXPECT_EQ(QueuedNames(), include ? matching : others);
        // Resetting the rules leaves the exclude pass with only its own directory.
        configuration._rData.rWatchingRules = {};
    }
}

TEST_F(FileCollectorTest, AQueuedEntryCarriesTheStampsRuleAndCrsRowAndIsQueuedOnce) {
    // This first rule, in another folder with a mask nothing there matches, makes the tested rule
    // index 1, which the entry must carry as its row.
    AddRule("Sabre", "other", "^x$");
    const std::string directory = AddRule("Amadeus", "ama", ".*");
    // Longer than one read buffer, so the stamps span several reads.
    std::string content(300000, '\0');
    // Varied bytes, NULs included, so a stamp computed over only part of the data, or stopped at a
    // NUL, would differ.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    WriteFile(directory, "PNR0001.txt", content);

    collector->CollectFiles();
    const std::vector<TQueued> entries = Queued();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].sName, "PNR0001.txt");
    EXPECT_EQ(entries[0].iBookingType, kAmadeus);
    EXPECT_EQ(entries[0].iDataRow, 1);
    EXPECT_EQ(entries[0].sCrc32, StampCrc32(content));
    EXPECT_EQ(entries[0].sMd5, StampMd5(content));
    EXPECT_EQ(entries[0].sSha1, StampSha1(content));
    // One message is posted for the one file queued in the pass.
    EXPECT_EQ(poster.Count(WM_FILEQUEUED), 1u);

    // A second pass finds the name already queued for this CRS type, so it neither queues nor
    // posts again.
    collector->CollectFiles();
    EXPECT_EQ(queue->FileCount(), 1) << "the waiting file is not queued twice";
    EXPECT_EQ(poster.Count(WM_FILEQUEUED), 1u);
    EXPECT_TRUE(fs::exists(directory + "/PNR0001.txt")) << "the collector never removes an input";
}

TEST_F(FileCollectorTest, DebugModeTracesAPassStepByStep) {
    configuration._rData.rSupport.lDebugModeInLog = true;
    const std::string directory = AddRule("Amadeus", "ama", "^a\\.txt$");
    WriteFile(directory, "a.txt", "hello");
    WriteFile(directory, "b.txt", "other");

    collector->CollectFiles();
    // These lines must appear in this order, with other lines allowed between them; lines that
    // depend on the listing order are counted instead.
    const std::vector<std::string> expected = {
        "[debug] start collecting files...",
        "[debug] (start)files in queue:0, max.:256",
        "[debug] dirs set:1",
        "[debug] include file mask:" + directory + " | ^a\\.txt$, rc:0",
        "[debug] name found:|a.txt|",
        "[debug] filequeue before find ( 0,0 )",
        "[debug] opened:0, file size:5",
        "[debug] crc32 - md5 - sha1: " + StampCrc32("hello") + " - " + StampMd5("hello") + " - " + StampSha1("hello"),
        "[debug] adding to queue:1, ama-" + directory + "/a.txt",
        "[debug] crs:1",
        "[debug] filequeue before put ( 0,0 )",
        "[debug] filequeue after put ( 1,0 )",
        "[debug] added ( 0,1 )",
    };
    const std::vector<std::string> lines = TakeLog();
    auto cursor = lines.begin();
    for (const std::string& line : expected) {
        cursor = std::find(cursor, lines.end(), line);
        ASSERT_NE(cursor, lines.end()) << "missing in order: " << line;
    }
    EXPECT_EQ(CountOf(lines, "[debug] file skipped-does not match defined file mask"), 1u);
    EXPECT_EQ(CountOf(lines, "[debug] name found:|b.txt|"), 1u);
    EXPECT_EQ(CountOf(lines, "[debug] next:0"), 3u) << "., .., and one of the files precede an entry";
    EXPECT_EQ(CountOf(lines, "[debug] next:2"), 1u) << "the end of the listing";

    // Without debug, a pass that queues a file logs nothing. The queue is cleared first so a.txt
    // is queued again rather than skipped as present.
    configuration._rData.rSupport.lDebugModeInLog = false;
    queue->ClearQueue();
    collector->CollectFiles();
    EXPECT_TRUE(TakeLog().empty()) << "nothing but debug lines in a normal pass";
}

TEST_F(FileCollectorTest, ThePackageAllowanceLimitsTheBytesAdmittedPerPass) {
    // The allowance is in kB: 1024 kB is 1,048,576 bytes. The two 600 kB files (1,228,800 bytes)
    // do not fit together, while one of them with the 300 kB file (921,600) does.
    configuration._rData.rWatchingRules.iCollectorPackageMaxSize = 1024;
    const std::string directory = AddRule("Amadeus", "ama", ".*");
    WriteFile(directory, "big1.txt", std::string(600 * 1024, 'a'));
    WriteFile(directory, "big2.txt", std::string(600 * 1024, 'b'));
    WriteFile(directory, "small.txt", std::string(300 * 1024, 'c'));

    // Whatever order the listing gives, one big file does not fit beside the others.
    std::vector<std::string> order;
    DIR* listing = opendir(directory.c_str());
    while (const dirent* entry = readdir(listing))
        if (entry->d_name[0] != '.') order.push_back(entry->d_name);
    closedir(listing);
    std::int64_t total = 0;
    std::string refused;
    std::int64_t totalWhenRefused = 0;
    // Replays the collector's check in listing order. For big1, big2, small: big1 gives 614,400,
    // big2 would reach 1,228,800 and is refused at 614,400, and small still fits at 921,600. So a
    // refusal does not end the pass.
    for (const auto& name : order) {
        const std::int64_t size = name == "small.txt" ? 300 * 1024 : 600 * 1024;
        if (total + size > 1024 * 1024) {
            refused = name;
            totalWhenRefused = total;
        } else {
            total += size;
        }
    }

    collector->CollectFiles();
    std::set<std::string> expected = {"big1.txt", "big2.txt", "small.txt"};
    expected.erase(refused);
    EXPECT_EQ(QueuedNames(), expected);
    // The refusal is the pass's only log line; it gives the file's size in bytes and the allowance
    // in kB.
    const std::vector<std::string> lines = TakeLog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "file " + directory + "/" + refused + " ( size:614400B ) reached max.allowed package size ( "
                            "1024 kB )-now in queue is " + std::to_string(totalWhenRefused) + "B");

    // Waiting files do not count against the next pass.
    collector->CollectFiles();
    // The refused file is queued now that the entries already queued no longer count, giving all
    // three.
    EXPECT_EQ(queue->FileCount(), 3);
}

// Unlike an unusable name, which is told once, an empty file is reported on each pass and stays
// unqueued.
TEST_F(FileCollectorTest, AnEmptyFileIsLoggedEveryPassAndNeverQueued) {
    const std::string directory = AddRule("Amadeus", "ama", ".*");
    WriteFile(directory, "empty.txt", "");
    const std::string line = "file " + directory + "/empty.txt ( size:0B ) skipped-empty file";
    for (int pass = 0; pass < 2; ++pass) {
        collector->CollectFiles();
        EXPECT_EQ(TakeLog(), std::vector<std::string>{line});
    }
    EXPECT_EQ(queue->FileCount(), 0);
}

TEST_F(FileCollectorTest, TheSameNameIsQueuedOncePerCrsTypeWhicheverRuleHoldsIt) {
    configuration._rData.rSupport.lDebugModeInLog = true;
    // Two rules of one CRS type and one rule of another each hold a file a.txt whose content is
    // its folder name.
    const std::vector<std::pair<std::string, std::string>> rules = {
        {"Amadeus", "ama1"}, {"Amadeus", "ama2"}, {"Sabre", "sabre"}};
    for (const auto& [crs, folder] : rules) WriteFile(AddRule(crs, folder, ".*"), "a.txt", folder);

    collector->CollectFiles();
    const std::vector<TQueued> entries = Queued();
    // The first rule's file is queued with row 0, as its MD5 over "ama1" shows. The second rule's
    // a.txt is skipped once as a name already queued for that CRS type, and the third rule, of
    // another type, is queued with row 2.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].iBookingType, kAmadeus);
    EXPECT_EQ(entries[0].iDataRow, 0);
    EXPECT_EQ(entries[0].sMd5, StampMd5("ama1"));
    EXPECT_EQ(entries[1].iBookingType, kSabre);
    EXPECT_EQ(entries[1].iDataRow, 2);
    EXPECT_EQ(CountOf(TakeLog(), "[debug] file skipped-same file name for this KMR already in queue"), 1u);
}

TEST_F(FileCollectorTest, AFileAnotherProcessKeepsOpenForWritingWaitsForTheWriter) {
    configuration._rData.rSupport.lDebugModeInLog = true;
    const std::string directory = AddRule("Amadeus", "ama", ".*");
    const std::string path = WriteFile(directory, "PNR0001.txt", "first half");
    // The helper keeps the file open for writing until its input is closed; reading "open" ensures
    // the pass runs while the file is held.
    THelperProcess writer(Holder(), {path});
    ASSERT_EQ(writer.ReadLine(), "open");

    collector->CollectFiles();
    EXPECT_EQ(queue->FileCount(), 0);
    const std::vector<std::string> lines = TakeLog();
    // Three failed open attempts are each logged once, and the file is not queued.
    for (const char* line : {"[debug] not opened:1", "[debug] not opened:2", "[debug] not opened:3"})
        EXPECT_EQ(CountOf(lines, line), 1u) << line;

    writer.CloseInput();
    ASSERT_EQ(writer.ReadLine(), "closed");
    // With the writer gone, the next pass queues the file with the content it wrote.
    collector->CollectFiles();
    ASSERT_EQ(queue->FileCount(), 1);
    EXPECT_EQ(Queued()[0].sMd5, StampMd5("first half"));
}

TEST_F(FileCollectorTest, AFullQueueEndsThePass) {
    configuration._rData.rSupport.lDebugModeInLog = true;
    const std::string first = AddRule("Amadeus", "ama", ".*");
    const std::string second = AddRule("Sabre", "sabre", ".*");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFile(first, name, name);
    WriteFile(second, "d.txt", "d");
    // 255 entries fill all but one of the 256 slots, the maximum the start line reports.
    for (int i = 0; i < 255; ++i) ASSERT_TRUE(queue->PutFile(kSabre, 1, 1, "q" + std::to_string(i), "C", "M", "S"));

    // The pass queues one file of the first rule and finds the queue full at the next. It then
    // ends without scanning the second rule, and posts one message for the one file queued.
    collector->CollectFiles();
    EXPECT_EQ(queue->FileCount(), 256);
    EXPECT_EQ(poster.Count(WM_FILEQUEUED), 1u);
    std::vector<std::string> lines = TakeLog();
    EXPECT_EQ(CountOf(lines, "[debug] queue is full at the moment ( 256 )"), 1u);
    EXPECT_EQ(CountOf(lines, "[debug] include file mask:" + second + " | .*, rc:0"), 0u) << "second rule not scanned";

    // A pass that starts on a full queue stops right after its start line.
    collector->CollectFiles();
    lines = TakeLog();
    EXPECT_EQ(lines.back(), "[debug] (start)files in queue:256, max.:256");
}

TEST_F(FileCollectorTest, ARuleThatCannotBeWatchedIsReportedEveryPassAndTheOthersGoOn) {
    struct TCase {
        const char* what;
        TProtocolType protocol;
        std::string crsType, mask;
        bool encodingMissing;
        std::string line;  // empty: the rule works
    };
    // Each case has a first rule under test and a working second rule. The line, when given, is
    // the only one logged on each of the two passes, and rule numbers in messages start at 1.
    const std::vector<TCase> cases = {
        {"bad mask", tptHttp, "Amadeus", "a(b", false,
         "error-file mask |a(b| of rule 1 is not a valid regular expression ( missing closing parenthesis at offset "
         "3 )-rule not watched"},
        {"unknown type", tptHttp, "Nonesuch", ".*", false, "error-crs type |Nonesuch| of rule 1 is not known-rule not watched"},
        {"no encoding", tptHttp, "Amadeus", ".*", true,
         "CRS Amadeus not watched, because encoding type for this CRS is not defined"},
        {"ftp needs none", tptFtp, "Amadeus", ".*", true, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Rules, protocol, queue and the first CRS type's encoding are reset per case so nothing
        // carries over between cases.
        configuration._rData.rWatchingRules = {};
        configuration._rData.ptUploadProtocol = c.protocol;
        queue->ClearQueue();
        asCRSTypeEncodings[kAmadeus] = c.encodingMissing ? "" : "iso-8859-1";
        WriteFile(AddRule(c.crsType, std::string("first-") + c.what, c.mask), "a.txt", "a");
        WriteFile(AddRule("Sabre", std::string("second-") + c.what, ".*"), "s.txt", "s");

        // Two passes check that the problem is reported on every pass, not only the first.
        for (int pass = 0; pass < 2; ++pass) {
            collector->CollectFiles();
            const std::vector<std::string> lines = TakeLog();
            if (c.line.empty()) {
                EXPECT_TRUE(lines.empty());
            } else {
                EXPECT_EQ(lines, std::vector<std::string>{c.line});
            }
        }
        // A rule that cannot be watched queues nothing, while the second rule's file is still
        // queued.
        const std::set<std::string> expected =
            c.line.empty() ? std::set<std::string>{"a.txt", "s.txt"} : std::set<std::string>{"s.txt"};
        EXPECT_EQ(QueuedNames(), expected);
    }
}

TEST_F(FileCollectorTest, NamesThatCannotTravelSafelyStayWhereTheyAreAndAreToldOnce) {
    // An exclude rule whose mask matches nothing admits every name, so only the name checks
    // decide.
    const std::string directory = AddRule("Amadeus", "ama", kNothing, false);
    // "ama_" + name + a 14-digit time signature must fit 255 bytes.
    const std::string tooLong = std::string(234, 'x') + ".txt";
    // Worked: 4 + 238 + 14 is 256 bytes, one over. C2 85 is the UTF-8 form of the C1 control
    // U+0085, and a lone byte FC is not valid UTF-8.
    const std::vector<std::pair<std::string, std::string>> unsafe = {
        {"a\nb.txt", "holds control characters"}, {"a\rb.txt", "holds control characters"},
        {"tab\t.txt", "holds control characters"}, {"c1\xC2\x85.txt", "holds control characters"},
        {"latin1-\xFC.txt", "is not valid utf-8"},  {tooLong, "is too long"}};
    for (const auto& [name, reason] : unsafe) WriteFile(directory, name, "x");
    WriteFile(directory, "fine.txt", "x");

    const auto warning = [&](const std::string& name, const std::string& reason) {
        return "warning-file " + directory + "/" + name + " skipped-file name " + reason;
    };
    collector->CollectFiles();
    EXPECT_EQ(QueuedNames(), std::set<std::string>{"fine.txt"});
    std::vector<std::string> lines = TakeLog();
    for (const auto& [name, reason] : unsafe) {
        // Each warning is logged once, with control characters escaped as EscapeControlCharacters
        // writes them, and the file is left in place.
        EXPECT_EQ(CountOf(lines, EscapeControlCharacters(warning(name, reason))), 1u) << warning(name, reason);
        EXPECT_TRUE(fs::exists(directory + "/" + name));
    }
    // The files wait for a person to rename them: no line on the next passes.
    collector->CollectFiles();
    collector->CollectFiles();
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});

    // The end is told too; a name that comes back is new again.
    fs::rename(directory + "/" + tooLong, sandbox.Path("aside"));
    // Two passes after the removal log the departure once; when the name returns, the next pass
    // warns about it again.
    collector->CollectFiles();
    collector->CollectFiles();
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"file " + directory + "/" + tooLong + " gone from the data directory"});
    fs::rename(sandbox.Path("aside"), directory + "/" + tooLong);
    collector->CollectFiles();
    EXPECT_EQ(TakeLog(), std::vector<std::string>{warning(tooLong, "is too long")});
}

TEST_F(FileCollectorTest, UnicodeBlankAndLongestNamesGoThroughUnchanged) {
    const std::string directory = AddRule("Amadeus", "ama", kNothing, false);
    const std::set<std::string> names = {"Prüfung vom 1. März.txt", "日本語 ファイル.dat", " leading and trailing ",
                                         std::string(233, 'x') + ".txt", "Ελληνικά_ΑΒΓ.TXT"};
    for (const auto& name : names) WriteFile(directory, name, "content " + name);

    collector->CollectFiles();
    EXPECT_EQ(QueuedNames(), names);
    // Each entry's SHA-1 matches its own name's content, which ties every queued name to the right
    // file.
    for (const TQueued& e : Queued()) EXPECT_EQ(e.sSha1, StampSha1("content " + e.sName)) << e.sName;
}

TEST_F(FileCollectorTest, AMissingDataDirectoryIsPassedOver) {
    configuration._rData.rSupport.lDebugModeInLog = true;
    // AddRule creates the directory and it is removed again, so the rule points at nothing.
    const std::string missing = AddRule("Amadeus", "gone", ".*");
    fs::remove(missing);
    WriteFile(AddRule("Sabre", "sabre", ".*"), "s.txt", "s");

    collector->CollectFiles();
    EXPECT_EQ(QueuedNames(), std::set<std::string>{"s.txt"});
    // The missing directory shows as rc:2 where an existing one shows rc:0, and the pass goes on
    // to the next rule.
    EXPECT_EQ(CountOf(TakeLog(), "[debug] include file mask:" + missing + " | .*, rc:2"), 1u);
}

TEST_F(FileCollectorTest, AVanishedOrUnreadableDataDirectoryIsToldOnceAndSoIsItsReturn) {
    const std::string directory = AddRule("Amadeus", "ama", ".*");
    // Each case spoils and then mends this same directory.
    const std::string rule = "data directory " + directory + " of rule 1";
    const std::string back = rule + " readable again-files are collected";
    const struct {
        const char* what;
        std::function<void()> spoil, mend;
        std::string sWarning;
    } cases[] = {
        {"vanished", [&] { fs::rename(directory, sandbox.Path("aside")); },
         [&] { fs::rename(sandbox.Path("aside"), directory); },
         "warning-" + rule + " not found-files are not collected until it is there"},
        {"unreadable", [&] { fs::permissions(directory, fs::perms::none); },
         [&] { fs::permissions(directory, fs::perms::owner_all); },
         "warning-" + rule + " cannot be read ( Permission denied )-files are not collected until it can"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A pass with the directory readable comes first, so what follows is a change from a
        // working state.
        collector->CollectFiles();
        c.spoil();
        // These passes run without the rights root uses to ignore file modes; otherwise the
        // emptied permissions would not stop reading. Three passes log the warning once.
        for (int pass = 0; pass < 3; ++pass) CollectWithoutPrivileges();
        EXPECT_EQ(TakeLog(), std::vector<std::string>{c.sWarning});
        c.mend();
        WriteFile(directory, std::string(c.what) + ".txt", "booking");
        // After mending, a new file is written; two passes log the return once and queue the file.
        for (int pass = 0; pass < 2; ++pass) CollectWithoutPrivileges();
        EXPECT_EQ(TakeLog(), std::vector<std::string>{back});
        EXPECT_EQ(QueuedNames().count(std::string(c.what) + ".txt"), 1u);
    }
}

TEST(FileCollectorCreateTest, EachMissingCollaboratorIsNamed) {
    // Builds its own sandbox and environment because it does not use the fixture; each collector
    // is made inside a lambda so its exception is caught at construction.
    TSandbox sandbox;
    TEnvironment environment{TEnvironmentOptions{}, sandbox.platform};
    TConfigurationData configuration{environment};
    TLogData logData{16, 256, 4, false};
    // The process id keeps the name apart from other test processes.
    const std::string mutexName = "zelkotest_fcreate_" + std::to_string(getpid());
    TFileQueue queue(environment, mutexName);
    const std::string prefix = "TFileCollector error: cannot create object, ";
    // Returns the what() text of an EFileCollector thrown by create, or "no exception"; any other
    // exception escapes and fails the test.
    const auto messageOf = [](auto create) {
        try {
            create();
        } catch (const EFileCollector& error) {
            return std::string(error.what());
        }
        return std::string("no exception");
    };
    // With every pointer null, the configuration is the one named, so it is checked first; log
    // data and queue are then each checked with the others present. The three-argument form leaves
    // out the poster.
    EXPECT_EQ(messageOf([&] { TFileCollector c(nullptr, nullptr, nullptr); }), prefix + "configuration data not defined");
    EXPECT_EQ(messageOf([&] { TFileCollector c(&configuration, nullptr, &queue); }), prefix + "log data not defined");
    EXPECT_EQ(messageOf([&] { TFileCollector c(&configuration, &logData, nullptr); }), prefix + "file queue not defined");
    platform::TNamedMutex::Remove(mutexName);
}

// The worker thread: names itself, collects every interval, skips passes while told to
// wait and ends promptly between passes.
class FileCollectorConcurrencyTest : public FileCollectorTest {};

TEST_F(FileCollectorConcurrencyTest, TheWorkerCollectsUntilStoppedAndStopsPromptlyBetweenPasses) {
    // An interval of 1 lets a later pass find a new file within waitFor's wait, and debug mode
    // makes any pass leave log lines, which shows below whether a pass ran.
    configuration._rData.rWatchingRules.iCollectorInterval = 1;
    configuration._rData.rSupport.lDebugModeInLog = true;
    const std::string directory = AddRule("Amadeus", "ama", ".*");
    WriteFile(directory, "a.txt", "a");

    collector->Start();
    collector->Start();  // a second start keeps the running worker
    ASSERT_TRUE(waitFor([&] { return queue->FileCount() == 1; }));
    WriteFile(directory, "b.txt", "b");
    ASSERT_TRUE(waitFor([&] { return queue->FileCount() == 2; })) << "a later pass picks up the new file";

    bool named = false;
    // Linux keeps at most 15 characters of a thread name, so the worker is sought by its cut name
    // among this process's threads.
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        named = named || TSandbox::ReadFile((task.path() / "comm").string()) == "THREADFILECOLLE\n";
    EXPECT_TRUE(named);

    collector->Wait();
    // A pass that was running when Wait was called may still end; after that none starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Drains whatever the last pass logged, so any later line means a new pass ran.
    TakeLog();
    WriteFile(directory, "c.txt", "c");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // While waiting, no pass logs and c.txt stays unqueued; Run then resumes passes, and a later
    // one queues it.
    EXPECT_TRUE(TakeLog().empty()) << "no pass while waiting";
    EXPECT_EQ(QueuedNames().count("c.txt"), 0u);
    collector->Run();
    ASSERT_TRUE(waitFor([&] { return QueuedNames().count("c.txt") == 1; }));

    const auto start = std::chrono::steady_clock::now();
    // Stop returns within 2 s, and afterwards the collector reports that it is not started.
    collector->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(collector->Started());
}

TEST_F(FileCollectorConcurrencyTest, AStopDuringALongIntervalIsHonouredAtOnce) {
    // With a long interval the worker sleeps after its first pass; Stop must still return within a
    // second, so it cuts that sleep short.
    configuration._rData.rWatchingRules.iCollectorInterval = 30;
    WriteFile(AddRule("Amadeus", "ama", ".*"), "a.txt", "a");
    collector->Start();
    ASSERT_TRUE(waitFor([&] { return queue->FileCount() == 1; }));

    const auto start = std::chrono::steady_clock::now();
    collector->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    // The data directory is read back from the configuration because AddRule's return went
    // straight to WriteFile.
    WriteFile(configuration._rData.rWatchingRules.slDataDirs[0], "b.txt", "b");
    collector->Start();  // a new worker after a stop, with a first pass at once
    EXPECT_TRUE(waitFor([&] { return queue->FileCount() == 2; }));
    collector->Stop();
}
