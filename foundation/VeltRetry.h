#pragma once
// The one retry loop of the program: network steps, local copies and deletions, the file
// queue and the collector's opens all try a few times with a pause between two tries.
#include <chrono>
#include <functional>

// Pauses for the given time; False when a stop cut the pause short.
using TRetryPause = std::function<bool(std::chrono::milliseconds)>;

// Up to `attempts` tries of `attempt`, stopping at the first success. After a failed try
// n, `failed(n)` runs (when given); it returns False when trying again is of no use.
// Between two tries `pauseFor` the pause (a plain sleep when not given); after a pause
// cut short no further try.
bool Retry(int attempts, std::chrono::milliseconds pause, const std::function<bool()>& attempt,
           const std::function<bool(int)>& failed = {}, const TRetryPause& pauseFor = {});
