// The progress check the systemd watchdog pings on: a worker that waits for work, however
// long, or works and beats, passes; a single worker stuck inside a piece of work fails
// the whole check, and the check names it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/VeltPassThread.h"
#include "foundation/VeltProgressHeart.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
using TClock = TProgressHeart::TClock;

// A pass that blocks until released, as a worker hung in a system call would.
class TLatch {
public:
    void Wait() {
        std::unique_lock lock(_mutex);
        _lEntered = true;
        _cv.notify_all();
        _cv.wait(lock, [this] { return _lOpen; });
    }
    bool Entered() {
        std::lock_guard lock(_mutex);
        return _lEntered;
    }
    void Open() {
        std::lock_guard lock(_mutex);
        _lOpen = true;
        _cv.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _cv;
    bool _lEntered = false;
    bool _lOpen = false;
};

TEST(ProgressHeartTest, AWorkingHeartIsStuckOnlyOnceItsLastBeatIsOlderThanTheLimit) {
    const TClock::time_point t0{std::chrono::hours(1000)};
    TProgressHeart resting("resting"), beating("beating"), silent("silent");
    beating.Beat(t0 + 9s);
    silent.Beat(t0);
    TProgressCheck check;
    check.Watch(resting);
    check.Watch(beating);
    check.Watch(silent);

    EXPECT_TRUE(check.Stuck(t0 + 10s, 10s).empty()) << "a beat exactly as old as the limit still counts";
    EXPECT_EQ(check.Stuck(t0 + 11s, 10s), std::vector<std::string>{"silent"});
    EXPECT_EQ(check.Stuck(t0 + 1h, 10s), (std::vector<std::string>{"beating", "silent"}))
        << "a heart that never rests must keep beating";
    silent.Rest();
    beating.Rest();
    EXPECT_TRUE(check.Stuck(t0 + 1h, 10s).empty()) << "waiting for work is not being stuck";
}

TEST(ProgressHeartConcurrency, AnIdleWorkerPassesAndAStuckOneFailsTheWholeCheck) {
    // Generous: the machine may be busy, and a beat comes every fifth of it.
    constexpr auto kLimit = 1000ms;
    TProgressHeart idleHeart("collector"), stuckHeart("sender"), busyHeart("log writer");
    TProgressCheck check;
    check.Watch(idleHeart);
    check.Watch(stuckHeart);
    check.Watch(busyHeart);

    // Nothing to do for an hour: the worker waits and never wakes.
    std::atomic<int> idlePasses{0};
    TPassThread idle("TESTIDLE", 1h, [&] { ++idlePasses; });
    idle.SetHeart(&idleHeart);
    // A long piece of work that beats as it goes, as a network wait does.
    std::atomic<bool> busyDone{false};
    TPassThread busy("TESTBUSY", 1h, [&] {
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(kLimit / 5);
            TProgressHeart::BeatThisThread();
        }
        busyDone = true;
    });
    busy.SetHeart(&busyHeart);
    TLatch latch;
    TPassThread stuck("TESTSTUCK", 1h, [&] { latch.Wait(); });
    stuck.SetHeart(&stuckHeart);

    idle.Start();
    busy.Start();
    ASSERT_TRUE(waitFor([&] { return idlePasses == 1; }));
    // Through the whole long work (more than a limit) the check passes.
    while (!busyDone) {
        EXPECT_TRUE(check.Stuck(TClock::now(), kLimit).empty()) << check.Stuck(TClock::now(), kLimit).front();
        std::this_thread::sleep_for(20ms);
    }

    stuck.Start();
    ASSERT_TRUE(waitFor([&] { return latch.Entered(); }));
    EXPECT_TRUE(check.Stuck(TClock::now(), kLimit).empty()) << "just started";
    ASSERT_TRUE(waitFor([&] { return !check.Stuck(TClock::now(), kLimit).empty(); }));
    EXPECT_EQ(check.Stuck(TClock::now(), kLimit), std::vector<std::string>{"sender"});

    // Released, it waits for work again and passes; so does a worker that has ended.
    latch.Open();
    EXPECT_TRUE(waitFor([&] { return check.Stuck(TClock::now(), kLimit).empty(); }));
    idle.Terminate();
    busy.Terminate();
    stuck.Terminate();
    EXPECT_TRUE(check.Stuck(TClock::now() + 1h, kLimit).empty());
}

}  // namespace
