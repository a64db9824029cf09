// The reporter: lines dropped while unlinked, the debug flag, link replacement, the
// memory channel, and linking and unlinking while other threads report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/VeltEnvironment.h"
#include "log/VeltMemoryStorageSeqLines.h"
#include "log/VeltStraightLogData.h"
#include "log/VeltStraightLogReporter.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LogLines.h"
#include "tests/support/WaitFor.h"

namespace {

// T is the wall clock, so only its shape is checked; P is exact (the fake counter).
const std::string kT = R"(\d{4}\.\d{2}\.\d{2} \d{2}.\d{2}.\d{2})";
// The fixture sets the fake performance counter to 123456, and the stamp prints it as sixteen
// zero-padded digits in groups of four: 123456 becomes "0000 0000 0012 3456".
const std::string kP = "0000 0000 0012 3456";

// Each test gets a fresh log and a reporter that starts unlinked. The sandbox and environment it
// uses come from TEnvironmentTest.
class ReporterTest : public TEnvironmentTest {
protected:
    // The counter is set before any link, so every stamp written in these tests carries the same
    // value as kP.
    ReporterTest() { sandbox.platform.iPerformanceCounter = 123456; }

    // The log the reporter writes into. TakeLogLines drains it, so each check sees only the lines
    // written since the previous take.
    TLogData log{64, 1024, 16, false};
    TReporter reporter;
};

TEST_F(ReporterTest, DropsEverythingWhileUnlinked) {
    // Lines registered before any link must be dropped, not held back. A buffered line would show
    // up after the link below and fail the emptiness check.
    reporter.RegisterLog("MARK", "never linked");
    reporter.RegisterDebugLog("MARK", "never linked");
    reporter.LinkLogData(&log, &environment, true);
    reporter.UnlinkLogData();
    reporter.RegisterLog("MARK", "after unlink");
    reporter.RegisterDebugLog("MARK", "after unlink");
    reporter.LinkLogData(&log, nullptr, true);  // no environment to stamp with: unlinked
    reporter.RegisterLog("MARK", "without environment");
    // No lines are taken in between, so this one check covers all five registrations, across both
    // links and the unlink.
    EXPECT_TRUE(TakeLogLines(log).empty());

    TMemoryStorageSeqLines storage("mem", 0, 0);
    // The memory channel links apart from the log channel. A line before the link and a line after
    // the unlink both leave the total at zero.
    reporter.RegisterMem(1, "no storage linked");
    reporter.LinkMemStorage(&storage);
    reporter.UnlinkMemStorage();
    reporter.RegisterMem(1, "after unlink");
    EXPECT_EQ(storage.LinesTotal(), 0);
}

TEST_F(ReporterTest, DebugFlagDecidesStampAndDebugLines) {
    // debug is the flag given when linking, debugLine picks RegisterDebugLog over RegisterLog, and
    // pattern must match the whole written line.
    struct Case {
        bool debug;
        bool debugLine;
        std::string marker;
        std::string pattern;  // empty: nothing written
    };
    // With debug off, the stamp holds only the time and debug lines are dropped. With debug on,
    // the counter follows " - " and debug lines carry "[debug]" after the marker. A blank marker
    // ("  ") or an empty one adds no marker text, giving "[ T ] msg".
    const std::vector<Case> cases = {
        {false, false, "MARK", R"(\[ )" + kT + R"( \] MARK msg)"},
        {false, false, "  ", R"(\[ )" + kT + R"( \] msg)"},
        {false, true, "MARK", ""},
        {true, false, "MARK", R"(\[ )" + kT + " - " + kP + R"( \] MARK msg)"},
        {true, true, "MARK", R"(\[ )" + kT + " - " + kP + R"( \] MARK \[debug\] msg)"},
        {true, true, "", R"(\[ )" + kT + " - " + kP + R"( \] \[debug\] msg)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("debug " + std::to_string(c.debug) + ", debug line " + std::to_string(c.debugLine) + ", marker '" +
                     c.marker + "'");
        // Linking the same log again also switches the debug flag, so the cases need no unlink
        // between them.
        reporter.LinkLogData(&log, &environment, c.debug);
        if (c.debugLine) {
            reporter.RegisterDebugLog(c.marker, "msg");
        } else {
            reporter.RegisterLog(c.marker, "msg");
        }
        const std::vector<std::string> lines = TakeLogLines(log);
        if (c.pattern.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            // regex_match must cover the whole line, so any extra text, such as a trailing space,
            // fails the case.
            EXPECT_TRUE(std::regex_match(lines[0], std::regex(c.pattern))) << lines[0];
        }
    }
}

TEST_F(ReporterTest, LinkReplacesThePreviousOne) {
    TLogData other(64, 1024, 16, false);
    reporter.LinkLogData(&log, &environment, true);
    // The second link both moves output to other and turns debug off, so the debug line after it
    // is written nowhere.
    reporter.LinkLogData(&other, &environment, false);
    reporter.RegisterLog("MARK", "to other");
    reporter.RegisterDebugLog("MARK", "debug is off now");
    EXPECT_TRUE(TakeLogLines(log).empty());
    const std::vector<std::string> lines = TakeLogLines(other);
    ASSERT_EQ(lines.size(), 1u);
    // Only the tail is compared, because the stamp before "]" holds the wall time.
    EXPECT_TRUE(lines[0].ends_with("] MARK to other")) << lines[0];
}

TEST_F(ReporterTest, MemoryChannelFeedsTheStorageAndPassesItsErrors) {
    TMemoryStorageSeqLines storage("mem", 0, 0);
    reporter.LinkMemStorage(&storage);
    // Classes 2 and 1 are interleaved so the checks below can tell the per-class order from the
    // overall order.
    reporter.RegisterMem(2, "first");
    reporter.RegisterMem(1, "second");
    // The storage rejects class 0 and empty text, and the reporter lets its exception through.
    // Neither line is kept, so the total stays 3.
    EXPECT_THROW(reporter.RegisterMem(0, "bad class"), ErrorMemoryStorageSeqLines);
    EXPECT_THROW(reporter.RegisterMem(1, ""), ErrorMemoryStorageSeqLines);
    reporter.RegisterMem(2, "third");  // the reporter still works after an error

    ASSERT_EQ(storage.LinesTotal(), 3);
    // Walking class 2 from its top gives "first" then "third" and skips class 1's "second".
    // GetLineNo(2) counts across all classes from 1, so it returns "second".
    storage.GoTopLineForClass(2);
    EXPECT_EQ(storage.GetCurrentLineForClass(), "first");
    EXPECT_EQ(storage.GetCurrentLineForClass(), "third");
    EXPECT_EQ(storage.GetLineNo(2), "second");
    EXPECT_TRUE(TakeLogLines(log).empty());  // the log channel is separate
}

TEST_F(ReporterTest, ProcessWideReporterIsOneObjectThatStartsUnlinked) {
    TReporter& first = oReporter();
    // oReporter hands out the same object on every call.
    EXPECT_EQ(&first, &oReporter());
    // The process-wide reporter starts unlinked, so this line is dropped and only "linked" reaches
    // the log.
    first.RegisterLog("MARK", "unlinked");
    first.LinkLogData(&log, &environment, false);
    first.RegisterLog("MARK", "linked");
    // Unlinked before the test ends, because the fixture's log is destroyed afterwards and later
    // users of the same reporter must not reach it.
    first.UnlinkLogData();
    const std::vector<std::string> lines = TakeLogLines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("] MARK linked"));
}

// Threads report while the main thread links a fresh log, unlinks it and destroys it
// at once, as a send session ending does; a line must never reach a destroyed log.
TEST(ReporterConcurrencyTest, UnlinkThenDestroyWhileOthersReport) {
    // No fixture here: the test builds its own sandbox, environment and reporter, so the writer
    // threads share nothing else.
    TSandbox sandbox;
    TEnvironment environment({}, sandbox.platform);
    TReporter reporter;
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        // t is captured by value so that each writer keeps its own marker, W0, W1 or W2.
        writers.emplace_back([&reporter, &stop, t] {
            while (!stop.load()) {
                reporter.RegisterLog("W" + std::to_string(t), "line");
                reporter.RegisterDebugLog("W" + std::to_string(t), "debug line");
                // Paced so that the ring never fills and writers never wait for room.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        // Each round links a new log. It is destroyed straight after the unlink, so a write still
        // going into it after unlinking would touch freed memory.
        auto log = std::make_unique<TLogData>(4096, 256, 64, false);
        reporter.LinkLogData(log.get(), &environment, true);
        std::string line;
        // waitFor polls until a line arrives, which shows the writers reach the newly linked log.
        // line keeps the first line read.
        EXPECT_TRUE(waitFor([&] { return log->LineRead(line); }));
        // Every writer marker starts with W and follows the closing bracket of the stamp.
        EXPECT_NE(line.find("] W"), std::string::npos) << line;
        reporter.UnlinkLogData();
        // Resetting straight after the unlink is only sound if unlinking does not return while a
        // register call is still writing. This order exercises that.
        log.reset();
    }
    // Writers check stop on each pass, so setting it lets each one finish its current pass and
    // exit before the join.
    stop = true;
    for (std::thread& w : writers) w.join();
}

}  // namespace
