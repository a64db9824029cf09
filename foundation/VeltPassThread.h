#pragma once
// The one periodic worker of the program: a thread that runs a pass, then waits for the
// next one. The wait is a single timed wait that a stop or a wake-up ends at once, so a
// stop is noticed as promptly as the design's 200 ms naps promise while an idle thread
// sleeps through instead of waking five times a second. A pass in progress is never
// interrupted.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class TProgressHeart;

class TPassThread {
public:
    using TDuration = std::chrono::milliseconds;
    // A pass that answers this waits for Wake (or a stop) with no deadline.
    static constexpr TDuration kUntilWoken = TDuration::max();
    // The design's nap: the longest a stop may go unnoticed, and the shortest interval,
    // so that no configuration can make a busy loop.
    static constexpr TDuration kNap{200};
    // Runs one pass and answers how long to wait before the next.
    using TPass = std::function<TDuration()>;

    TPassThread(std::string threadName, TPass pass, std::function<void()> atStart = {});
    // Passes every `interval` (at least kNap), counted from the end of the previous one.
    TPassThread(std::string threadName, TDuration interval, std::function<void()> pass,
                std::function<void()> atStart = {});
    ~TPassThread();  // terminates and waits
    TPassThread(const TPassThread&) = delete;
    TPassThread& operator=(const TPassThread&) = delete;

    // The heart the thread beats (VeltProgressHeart.h): at every wake-up and, bound to
    // the thread, wherever a pass beats it; it rests while the thread waits between passes
    // and once the thread has ended. Set before Start; it must outlive the thread.
    void SetHeart(TProgressHeart* heart) { _oHeart = heart; }
    // Starts the thread: it names itself, runs atStart, then its first pass at once.
    void Start();
    // Ends the wait at once and waits until the thread has ended; a pass in progress is
    // finished first.
    void Terminate();
    // The next pass starts now, or right after the one in progress.
    void Wake();
    // While waiting the passes are skipped, and the waits between them go on.
    void SetWait(bool wait);
    bool Waiting() const;
    // A suspended thread finishes its pass, then neither runs passes nor counts the time
    // to the next one until resumed; a wake-up meanwhile is kept for the resume.
    void Suspend();
    void Resume();
    bool Suspended() const;

private:
    void Execute();
    // False when the wait ended because termination was asked.
    bool WaitBeforeNextPass(TDuration interval);
    bool Stopped() const;

    const std::string _sThreadName;
    const TPass _pPass;
    const std::function<void()> _pAtStart;
    TProgressHeart* _oHeart = nullptr;
    mutable std::mutex _muState;
    std::condition_variable _cvState;
    bool _lTerminated = false;
    bool _lWakeRequested = false;
    bool _lWait = false;
    bool _lSuspended = false;
    std::thread _thThread;
};
