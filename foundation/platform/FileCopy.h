#pragma once
// Copying and deleting the files the send engines move around. A copy never
// overwrites: an existing file of the target's name stays as it is and the copy fails. A
// copy is written under a staging name beside its target and takes the target's name
// only when complete (see StagedFile.h): killed at any moment, it leaves no target or a
// whole one (bytes on disk, the source's modification time kept), never a cut one.
#include <cstdint>
#include <string>

#include "foundation/platform/PrivateFiles.h"
#include "foundation/platform/StagedFile.h"

namespace platform {

// What tells one version of a file from another on its own file system: a rewrite
// changes the size or the modification time, a replacement the inode.
struct TFileState {
    std::uint64_t iDevice = 0;
    std::uint64_t iInode = 0;
    std::int64_t iSize = -1;
    std::int64_t iModifiedSeconds = 0;
    std::int64_t iModifiedNanoseconds = 0;
    std::uint32_t iPermissions = 0;  // the mode's permission bits; not part of the version

    // The same version of the file: a change of mode alone leaves what it holds as it was.
    bool operator==(const TFileState& other) const {
        return iDevice == other.iDevice && iInode == other.iInode && iSize == other.iSize &&
               iModifiedSeconds == other.iModifiedSeconds && iModifiedNanoseconds == other.iModifiedNanoseconds;
    }
};

enum class TCopyResult {
    Copied,
    SourceBusy,     // another process is (or may still be) writing the source
    SourceFailed,   // missing, not a regular file, not readable
    TargetExists,   // a file of the target's name is there already; left untouched
    TargetFailed,   // the target cannot be created (no such folder, no permission...)
    WriteFailed     // reading, writing or syncing broke off; the partial target is gone
};

// Opens the source with exclusive sharing (see ExclusiveFile.h) for the whole copy. The
// copy gets the permission bits given: by default for its owner only (0600), as the
// temporary copies of booking files in the program's private folder are; a backup copy
// takes the mode its input had.
// sourceState, when given, receives the state of the source that was copied: that of the
// file opened and read, whatever has its name by then. A durable copy is on disk, name
// and bytes, when the call returns; a scratch copy that nothing relies on after a crash
// may skip that and save two disk flushes.
TCopyResult CopyFileNoOverwrite(const std::string& source, const std::string& target,
                                TFileState* sourceState = nullptr, bool durable = true,
                                std::uint32_t permissions = kPrivateFileMode);

// Removes a file (never a directory). True when this call removed it.
bool RemoveFile(const std::string& path);

// Renames a file, never over an existing one (see RenameNoReplace).
TMoveResult MoveFileNoReplace(const std::string& source, const std::string& target);

// True when a file system object of that name exists (a dangling link counts).
bool FileExists(const std::string& path);

// The state of the file behind the name (links followed); none (size -1) when it cannot
// be had.
TFileState FileStateOf(const std::string& path);

}  // namespace platform
