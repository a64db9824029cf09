#pragma once
// The service manager that started the program (systemd), when one listens: readiness,
// a one-line status and the watchdog's keep-alive go to it through sd_notify. Outside a
// service nobody listens, and every call does nothing.
#include <chrono>
#include <string>

namespace platform {

// True when a service manager listens for the program's notifications.
bool ServiceManagerListens();
// The watchdog interval the service manager expects of this process; zero when it
// watches none.
std::chrono::microseconds ServiceWatchdogInterval();
// Sends newline-separated assignments ("READY=1", "STATUS=...", "WATCHDOG=1",
// "STOPPING=1"); False when nobody listens or the message could not be sent.
bool NotifyServiceManager(const std::string& assignments);

}  // namespace platform
