#include "foundation/platform/ThreadPriority.h"

#include <sys/resource.h>

#include <cerrno>

namespace platform {

void LowerCurrentThreadPriority() {
    // -1 is a valid nice value: only errno tells a failure.
    errno = 0;
    const int niceValue = getpriority(PRIO_PROCESS, 0);
    if (errno == 0) setpriority(PRIO_PROCESS, 0, niceValue + 1);
}

}  // namespace platform
