#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/VeltPassThread.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;

// What the program's workers rely on: a wake-up or a stop ends even a long wait at once,
// a wake-up asked during a pass is not lost, and while suspended or waiting no pass runs.
// The negative checks ("no pass") need a short pause: there is nothing to wait for.
constexpr auto kQuietPause = 3 * TPassThread::kNap;

TEST(PassThreadConcurrency, AWakeUpOrAStopEndsALongWaitAtOnce) {
    std::atomic<int> passes{0};
    TPassThread thread("TESTPASS", std::chrono::hours(1), [&] { ++passes; });
    thread.Start();
    ASSERT_TRUE(waitFor([&] { return passes == 1; })) << "the first pass runs at once";
    thread.Wake();
    ASSERT_TRUE(waitFor([&] { return passes == 2; })) << "woken, it does not wait out the hour";

    const auto started = std::chrono::steady_clock::now();
    thread.Terminate();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(passes, 2);
}

TEST(PassThreadConcurrency, APassThatWaitsUntilWokenKeepsAWakeUpAskedDuringIt) {
    std::atomic<int> passes{0};
    TPassThread* self = nullptr;
    TPassThread thread("TESTPASS", [&] {
        // The first pass asks for the next one itself, as a writer short of room asks the
        // log writer while it drains.
        if (++passes == 1) self->Wake();
        return TPassThread::kUntilWoken;
    });
    self = &thread;
    thread.Start();
    ASSERT_TRUE(waitFor([&] { return passes == 2; }));
    std::this_thread::sleep_for(kQuietPause);
    EXPECT_EQ(passes, 2) << "without a wake-up the thread sleeps";
    thread.Wake();
    EXPECT_TRUE(waitFor([&] { return passes == 3; }));
}

TEST(PassThreadConcurrency, NoPassRunsWhileWaitingOrSuspended) {
    std::atomic<int> passes{0};
    TPassThread thread("TESTPASS", TPassThread::kNap, [&] { ++passes; });
    thread.Start();
    ASSERT_TRUE(waitFor([&] { return passes >= 2; })) << "a pass every interval";

    thread.SetWait(true);
    EXPECT_TRUE(thread.Waiting());
    std::this_thread::sleep_for(kQuietPause);  // a pass in progress may still end
    int before = passes;
    std::this_thread::sleep_for(kQuietPause);
    EXPECT_EQ(passes, before) << "waiting skips the passes";
    thread.SetWait(false);
    ASSERT_TRUE(waitFor([&] { return passes > before; }));

    thread.Suspend();
    EXPECT_TRUE(thread.Suspended());
    std::this_thread::sleep_for(kQuietPause);
    before = passes;
    thread.Wake();
    std::this_thread::sleep_for(kQuietPause);
    EXPECT_EQ(passes, before) << "a suspended thread keeps the wake-up for its resume";
    thread.Resume();
    EXPECT_TRUE(waitFor([&] { return passes > before; }));

    thread.Suspend();
    const auto started = std::chrono::steady_clock::now();
    thread.Terminate();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "a stop also ends a suspension";
}

// Suspended shortly before its pass is due and resumed after the due time, the thread
// runs the pass with the rest of the interval, not a whole interval later.
TEST(PassThreadConcurrency, ASuspensionAcrossTheDueTimeDelaysThePassOnlyByItsLength) {
    constexpr auto kInterval = 4s;
    std::atomic<int> passes{0};
    TPassThread thread("TESTPASS", std::chrono::duration_cast<std::chrono::milliseconds>(kInterval),
                       [&] { ++passes; });
    thread.Start();
    ASSERT_TRUE(waitFor([&] { return passes == 1; }));
    const auto firstPass = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(firstPass + kInterval - 1s);
    thread.Suspend();
    std::this_thread::sleep_until(firstPass + kInterval + 500ms);
    thread.Resume();
    // About a second is left; a whole interval more would be four.
    EXPECT_TRUE(waitFor([&] { return passes == 2; }, 2500ms));
}

TEST(PassThreadConcurrency, NoIntervalIsShorterThanANap) {
    std::atomic<int> passes{0};
    std::chrono::steady_clock::time_point first;
    std::chrono::steady_clock::time_point second;
    TPassThread thread("TESTPASS", 0ms, [&] {
        const int pass = ++passes;
        if (pass == 1) first = std::chrono::steady_clock::now();
        if (pass == 2) second = std::chrono::steady_clock::now();
    });
    thread.Start();
    ASSERT_TRUE(waitFor([&] { return passes >= 2; }));
    thread.Terminate();
    EXPECT_GE(second - first, TPassThread::kNap) << "no configuration makes a busy loop";
}

}  // namespace
