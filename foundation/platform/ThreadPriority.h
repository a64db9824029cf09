#pragma once

namespace platform {

// Makes the calling thread one step less urgent than it was (nice value + 1), for work
// that can always wait. On Linux the nice value belongs to the thread, not the process.
void LowerCurrentThreadPriority();

}  // namespace platform
