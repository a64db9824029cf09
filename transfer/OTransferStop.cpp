#include "transfer/OTransferStop.h"

#include "foundation/VeltRetry.h"

void TTransferStop::Request() {
    {
        std::lock_guard lock(_mPause);
        _lRequested.store(true);
    }
    _cvPause.notify_all();
}

void TTransferStop::Clear() { _lRequested.store(false); }

bool TTransferStop::Pause(std::chrono::milliseconds pause) const {
    std::unique_lock lock(_mPause);
    return !_cvPause.wait_for(lock, pause, [this] { return _lRequested.load(); });
}

bool TTransferStop::Retry(int attempts, std::chrono::milliseconds pause, const std::function<bool()>& attempt,
                          const std::function<bool(int)>& failed) const {
    return ::Retry(attempts, pause, attempt, failed, [this](std::chrono::milliseconds time) { return Pause(time); });
}
