#pragma once
// Starting the program with the desktop session: an XDG autostart entry in the user's
// configuration home, "autostart/zelkotransfer.desktop", which the session starts at
// every login. Writing it enables the start, deleting it disables it.
#include <string>

#include "foundation/platform/Platform.h"

namespace platform {

enum TAutostartResult {
    arDone = 0,
    arDirectoryFailed = 1,  // the autostart directory cannot be found or created
    arWriteFailed = 2,      // the entry cannot be written
    arDeleteFailed = 3,     // the entry cannot be deleted
};

// The entry's path; empty when the platform knows no configuration home.
std::string AutostartEntryFile(const TPlatform& platform);

// Writes the entry for the platform's program file (replacing an older one), or deletes
// it when it exists. Disabling an entry that does not exist succeeds.
TAutostartResult SetAutostart(bool enable, const TPlatform& platform);

// True when there is an entry (whatever it starts).
bool AutostartEnabled(const TPlatform& platform);

// The entry's text: the product name and the program file as its command.
std::string AutostartEntryText(const std::string& programFile);

}  // namespace platform
