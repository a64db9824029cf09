#include "foundation/platform/ServiceManager.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace platform {

bool ServiceManagerListens() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket != nullptr && *socket != '\0';
}

std::chrono::microseconds ServiceWatchdogInterval() {
    std::uint64_t microseconds = 0;
    // Only for the process the manager named (WATCHDOG_PID), never for a child.
    if (sd_watchdog_enabled(0, &microseconds) <= 0) return std::chrono::microseconds(0);
    return std::chrono::microseconds(microseconds);
}

bool NotifyServiceManager(const std::string& assignments) { return sd_notify(0, assignments.c_str()) > 0; }

}  // namespace platform
