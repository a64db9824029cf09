/*
 * Runs a pass on its own thread, then waits before the next. Every flag lives under one mutex and
 * is signalled through one condition variable. Terminate, Wake, Suspend and Resume set their flag
 * under the lock and notify after releasing it. Execute loops over the passes, and
 * WaitBeforeNextPass rechecks termination, suspension, wake and deadline, in that order, after
 * every wake of the condition.
 */
#include "foundation/VeltPassThread.h"

#include <algorithm>

#include "foundation/VeltProgressHeart.h"
#include "foundation/platform/ThreadName.h"

TPassThread::TPassThread(std::string threadName, TPass pass, std::function<void()> atStart)
    : _sThreadName(std::move(threadName)), _pPass(std::move(pass)), _pAtStart(std::move(atStart)) {}

TPassThread::TPassThread(std::string threadName, TDuration interval, std::function<void()> pass,
                         std::function<void()> atStart)
    : TPassThread(
          std::move(threadName),
          [pass = std::move(pass), interval = std::max(interval, kNap)] {
              pass();
              return interval;
          },
          std::move(atStart)) {}

TPassThread::~TPassThread() { Terminate(); }

// Start must be called at most once, since assigning over a joinable std::thread calls
// std::terminate.
void TPassThread::Start() { _thThread = std::thread([this] { Execute(); }); }

void TPassThread::Terminate() {
    {
        std::lock_guard lock(_muState);
        _lTerminated = true;
    }
    _cvState.notify_all();
    if (_thThread.joinable()) _thThread.join();
}

void TPassThread::Wake() {
    {
        std::lock_guard lock(_muState);
        _lWakeRequested = true;
    }
    _cvState.notify_all();
}

void TPassThread::SetWait(bool wait) {
    std::lock_guard lock(_muState);
    _lWait = wait;
}

bool TPassThread::Waiting() const {
    std::lock_guard lock(_muState);
    return _lWait;
}

void TPassThread::Suspend() {
    {
        std::lock_guard lock(_muState);
        _lSuspended = true;
    }
    // A waiting thread stops its clock now, not only at its deadline.
    _cvState.notify_all();
}

void TPassThread::Resume() {
    {
        std::lock_guard lock(_muState);
        _lSuspended = false;
    }
    _cvState.notify_all();
}

bool TPassThread::Suspended() const {
    std::lock_guard lock(_muState);
    return _lSuspended;
}

bool TPassThread::Stopped() const {
    std::lock_guard lock(_muState);
    return _lTerminated;
}

void TPassThread::Execute() {
    platform::SetCurrentThreadName(_sThreadName);
    TProgressHeart idle("");
    // Without a heart from SetHeart, a local heart that no check watches takes the beats.
    TProgressHeart& heart = _oHeart != nullptr ? *_oHeart : idle;
    const TProgressHeart::TBinding binding(heart);
    heart.Beat();
    if (_pAtStart) _pAtStart();
    // Used if the first pass is skipped, so the first wait then lasts kNap.
    TDuration interval = kNap;
    while (!Stopped()) {
        heart.Beat();
        // A skipped pass keeps the interval of the last one that ran.
        if (!Waiting() && !Suspended()) interval = _pPass();
        // The wait below ends at its deadline or when woken: nothing there can hang.
        heart.Rest();
        if (!WaitBeforeNextPass(interval)) break;
    }
    heart.Rest();
}

bool TPassThread::WaitBeforeNextPass(TDuration interval) {
    using TClock = std::chrono::steady_clock;
    const bool untilWoken = interval == kUntilWoken;
    // time_point::max stands for no deadline; now() plus TDuration::max would overflow.
    TClock::time_point deadline = untilWoken ? TClock::time_point::max() : TClock::now() + interval;
    std::unique_lock lock(_muState);
    for (;;) {
        if (_lTerminated) return false;
        if (_lSuspended) {
            // Time stands still while suspended: the rest of the interval follows the resume.
            const TClock::duration left = deadline - TClock::now();
            _cvState.wait(lock, [this] { return _lTerminated || !_lSuspended; });
            // Trace: a 5 s interval suspended after 2 s keeps 3 s left, and the deadline becomes
            // resume time plus 3 s. A wake requested meanwhile is still set and ends the wait on
            // the next turn.
            if (!untilWoken) deadline = TClock::now() + left;
            continue;
        }
        if (_lWakeRequested) {
            _lWakeRequested = false;
            return true;
        }
        if (!untilWoken && TClock::now() >= deadline) return true;
        // Every decision is taken above, after each wake of the condition.
        if (untilWoken) {
            // A spurious wake is harmless, because the loop rechecks every flag.
            _cvState.wait(lock);
        } else {
            _cvState.wait_until(lock, deadline);
        }
    }
}
