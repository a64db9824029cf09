#pragma once
// A file is written under a name of its own in the folder it belongs in, and takes its
// real name only when it is complete: a crash or a SIGKILL at any moment leaves either no
// file or the whole file under the real name, never an empty or cut one. The staging
// names follow one strict pattern that no booking system produces, so that what a killed
// run left can be told from everything else and removed.
#include <cstdint>
#include <string>

namespace platform {

enum class TPublish {
    Published,
    TargetExists,  // the name was taken and nothing was to replace it; the staged file is gone
    Failed         // the staged file is gone
};

class TStagedFile {
public:
    TStagedFile() = default;
    // Removes the staging file unless it was published.
    ~TStagedFile() { Discard(); }
    TStagedFile(const TStagedFile&) = delete;
    TStagedFile& operator=(const TStagedFile&) = delete;

    // A new, empty file for its owner only (0600) under a fresh staging name in the
    // directory; created exclusively, so nothing already there is opened or followed.
    // False with Error() set.
    bool Create(const std::string& directory);
    // The staged file, open for writing; -1 when there is none.
    int Descriptor() const { return _fd; }
    // The errno value of the last failure.
    int Error() const { return _iError; }
    // Gives the staged file the name (no folder: the one it was created in). With durable,
    // its bytes are synced first and the folder after, so that both survive a power loss.
    // replace: the name is taken over from whatever has it (a link planted there is
    // replaced, never written through); otherwise an existing name is left as it is.
    TPublish Publish(const std::string& name, bool replace, bool durable);
    // Removes the staging file now; True when it was there and this call removed it.
    // Something another account slipped in under the staging name is left alone.
    bool Discard();

private:
    int _dirFd = -1;
    int _fd = -1;
    std::string _sName;
    std::uint64_t _iDevice = 0;
    std::uint64_t _iInode = 0;
    int _iError = 0;
};

// Whether the name has the staging pattern: "." + "zelkotransfer-" + 16 lower-case hex
// digits + ".part".
bool IsStagingName(const std::string& name);

// Removes the staged files a killed run left in the directory: names of the pattern that
// are plain files (a link is not) of the effective user. Only while no copy of this
// program may be writing there. The number removed.
int RemoveStagingLeftovers(const std::string& directory);

// Whether the user may list the directory and create and remove files in it: a new file
// is made under a staging name and removed again. Nothing already in the directory is
// opened, followed or changed.
bool DirectoryAcceptsNewFiles(const std::string& directory);

enum class TMoveResult { Moved, TargetExists, Failed };

// Renames `from` (relative to the folder descriptor fromDir, or AT_FDCWD) to `to`,
// never over an existing name: where the file system cannot promise that in one step, a
// hard link does, and where it has no links either, a check just before the rename.
TMoveResult RenameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to);

}  // namespace platform
