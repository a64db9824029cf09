#pragma once
// The program's own files and folders are for their owner only, whatever the umask: the
// configuration's key derives from a value every local user can read, so the file's mode
// is what keeps its passwords, and the log and the temporary copies tell what was sent.
#include <string>

namespace platform {

inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateDirectoryMode = 0700;

// Creates the directory with its missing parents, each 0700; directories that exist are
// left as they are, except the directory itself with tightenExisting (the program's own
// folder, made by an earlier version under a lenient umask). False when it is not a
// directory afterwards.
bool CreatePrivateDirectory(const std::string& path, bool tightenExisting);

// Makes an open plain file 0600, also one that existed already (the mode given to open
// applies to new files only). Anything else (a device, a pipe) is not ours to change and
// is left as it is. False when a plain file cannot be tightened.
bool TightenOpenFile(int fd);

// Opens the file for reading and appending, creating it 0600; an existing file is
// tightened to 0600. -1 when it cannot be opened.
int OpenPrivateFileForAppend(const std::string& path);

// Makes the named file (never a link) 0600 when others may read or write it; False when
// that fails. A missing file is left missing (True).
bool TightenFileMode(const std::string& path);

// Writes the content into the file, created or truncated, and makes it 0600.
bool WritePrivateFile(const std::string& path, const std::string& content);

// Writes the content to a new 0600 file beside `path`, flushed to disk, then renames it
// over `path` and flushes the folder: the old file stays whole until the new one is
// complete, and the new one is there after a crash. False (errno telling why) leaves
// the old file as it was.
bool ReplacePrivateFile(const std::string& path, const std::string& content);

// Flushes the folder that holds path, so that a name just made in it survives a crash.
void SyncDirectoryOf(const std::string& path);

// The system's text for an errno value ("Permission denied").
std::string SystemErrorText(int error);

}  // namespace platform
