#pragma once
// The program's own files and folders are for their owner only, whatever the umask: the
// configuration's key derives from a value every local user can read, so the file's mode
// is what keeps its passwords, and the log and the temporary copies tell what was sent.
#include <optional>
#include <string>

namespace platform {

inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateDirectoryMode = 0700;

// Creates the directory with its missing parents, each 0700; directories that exist are
// left as they are, except the directory itself with tightenExisting (the program's own
// folder, made by an earlier version under a lenient umask) when it is the user's and
// no other account may write to it: one that fails UnsafeFolderReason is not made to
// look safe. False when it is not a directory afterwards.
bool CreatePrivateDirectory(const std::string& path, bool tightenExisting);

// Makes an open plain file 0600, also one that existed already (the mode given to open
// applies to new files only). Anything else (a device, a pipe) is not ours to change and
// is left as it is. False when a plain file cannot be tightened.
bool TightenOpenFile(int fd);

// Opens the file for reading and appending, creating it 0600; an existing file is
// tightened to 0600. Never through a link. -1 when it cannot be opened.
int OpenPrivateFileForAppend(const std::string& path);

// Makes the named file (never a link) 0600 when others may read or write it; False when
// that fails. A missing file is left missing (True).
bool TightenFileMode(const std::string& path);

// Writes the content into the file, created or truncated, and makes it 0600. Never
// through a link.
bool WritePrivateFile(const std::string& path, const std::string& content);

// Writes the content to a new 0600 file beside `path` (see StagedFile.h), flushed to
// disk, then renames it over `path` and flushes the folder: the old file stays whole
// until the new one is complete, and the new one is there after a crash; a link planted
// under the name is replaced, never written through. False (errno telling why) leaves
// the old file as it was.
bool ReplacePrivateFile(const std::string& path, const std::string& content);

// The content of one of the program's own files, never read through a link; an existing
// file is tightened to 0600 first. None when it cannot be read: error then holds the
// errno value (ENOENT when there is no such file).
std::optional<std::string> ReadPrivateFile(const std::string& path, int& error);

// Why the folder may not hold the program's own files, as an SSH server judges its
// user's files; empty when it may. The folder must be the effective user's, and the
// folders above it the user's or root's; no other account may write to any of them (its
// group only when that is the user's own private group), except that a folder above
// with the sticky bit (/tmp) lets nobody replace what is not theirs. A folder that is not
// there is no concern of this check.
std::string UnsafeFolderReason(const std::string& path);

// The system's text for an errno value ("Permission denied").
std::string SystemErrorText(int error);

}  // namespace platform
