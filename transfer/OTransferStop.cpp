#include "transfer/OTransferStop.h"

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
    for (int n = 1; n <= attempts; ++n) {
        if (attempt()) return true;
        if (failed && !failed(n)) return false;
        if (n == attempts || !Pause(pause)) return false;
    }
    return false;
}
