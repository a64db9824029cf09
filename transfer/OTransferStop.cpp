/*
 * A stop flag shared by threads: Request sets it and wakes every Pause at once, Requested and
 * Pause also beat the thread's progress heart, and Retry pauses through Pause.
 */
#include "transfer/OTransferStop.h"

#include "foundation/VeltProgressHeart.h"
#include "foundation/VeltRetry.h"

void TTransferStop::Request() {
    {
        // Storing under the lock keeps a Pause that has just found the flag false from missing the
        // notify and sleeping out its whole pause.
        std::lock_guard lock(_mPause);
        _lRequested.store(true);
    }
    _cvPause.notify_all();
}

void TTransferStop::Clear() { _lRequested.store(false); }

bool TTransferStop::Requested() const {
    TProgressHeart::BeatThisThread();
    return _lRequested.load();
}

bool TTransferStop::Pause(std::chrono::milliseconds pause) const {
    TProgressHeart::BeatThisThread();
    bool stopped = false;
    {
        std::unique_lock lock(_mPause);
        stopped = _cvPause.wait_for(lock, pause, [this] { return _lRequested.load(); });
    }
    TProgressHeart::BeatThisThread();
    return !stopped;
}

bool TTransferStop::Retry(int attempts, std::chrono::milliseconds pause, const std::function<bool()>& attempt,
                          const std::function<bool(int)>& failed) const {
    return ::Retry(attempts, pause, attempt, failed, [this](std::chrono::milliseconds time) { return Pause(time); });
}
