#pragma once
// A stop asked of the transfer in progress, and the retry pattern that honours it. The
// sender raises it from another thread; the engine and its clients look at it in every
// network wait and every pause between attempts, so that no transfer outlasts a stop by
// more than a moment and no step starts another attempt after it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class TTransferStop {
public:
    TTransferStop() = default;
    TTransferStop(const TTransferStop&) = delete;
    TTransferStop& operator=(const TTransferStop&) = delete;

    // From any thread; ends every pause at once.
    void Request();
    void Clear();
    // Every network wait asks this on every turn, so it also tells the thread's progress
    // heart that the transfer is alive, however long it takes.
    bool Requested() const;

    // Sleeps for the pause unless a stop comes first; False when stopped.
    bool Pause(std::chrono::milliseconds pause) const;

    // The program's Retry (foundation/VeltRetry.h) with pauses that a stop ends; after a
    // stop no further try.
    bool Retry(int attempts, std::chrono::milliseconds pause, const std::function<bool()>& attempt,
               const std::function<bool(int)>& failed = {}) const;

private:
    std::atomic<bool> _lRequested{false};
    mutable std::mutex _mPause;
    mutable std::condition_variable _cvPause;
};
