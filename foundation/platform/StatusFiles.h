#pragma once
// The files through which the running agent tells how it does: a status file for its
// own user (in the user's runtime directory) and a metrics file that a collector running
// as another account reads. Folders like /tmp are open to every account, so nothing is
// taken from a place or a file another account could have made or changed.
#include <optional>
#include <string>

namespace platform {

// The user's runtime directory: $XDG_RUNTIME_DIR, else /run/user/<uid>, each only when it
// is a directory (not a link) of the effective user that no other account may enter.
std::optional<std::string> UserRuntimeDirectory();

enum class TOwnFileState {
    Read,       // content holds the file
    Missing,    // no such file
    Untrusted,  // not a plain file of the effective user, or others may write it
    Failed      // it could not be read
};

struct TOwnFile {
    TOwnFileState eState = TOwnFileState::Missing;
    std::string sContent;
    std::string sReason;  // why it is untrusted or unreadable
};

// Reads a plain file of the effective user that neither its group nor others may write;
// a link is not followed. Files over maxBytes count as unreadable.
TOwnFile ReadOwnFile(const std::string& path, std::size_t maxBytes = 1 << 20);

// Replaces the file with one of the given mode: the content goes to a new file of an
// unguessable name in the same folder, which is then renamed over it, so a reader sees
// the old file or the new one, never a part. Nothing is written through a link another
// account planted. False (and no file left behind) when it fails.
bool PublishFile(const std::string& path, const std::string& content, unsigned mode);

// True when some process holds a lock on the file (the single-instance lock file).
bool FileLockHeld(const std::string& path);
// True when a process of that id exists.
bool ProcessExists(long pid);
// The id of this process.
long CurrentProcessId();

}  // namespace platform
