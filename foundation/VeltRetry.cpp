/*
 * One retry loop: each failed try may be vetoed by the callback, then a sleep or a cancellable
 * pause comes before the next.
 */
#include "foundation/VeltRetry.h"

#include <thread>

bool Retry(int attempts, std::chrono::milliseconds pause, const std::function<bool()>& attempt,
           const std::function<bool(int)>& failed, const TRetryPause& pauseFor) {
    // With zero or fewer attempts no try runs and the result is false.
    for (int n = 1; n <= attempts; ++n) {
        if (attempt()) return true;
        if (failed && !failed(n)) return false;
        // The last failure returns at once, with no pause after it.
        if (n == attempts) return false;
        if (!pauseFor) {
            std::this_thread::sleep_for(pause);
        } else if (!pauseFor(pause)) {
            return false;
        }
    }
    return false;
}
