/*
 * Creates a file under a random hidden staging name inside its target directory, lets the caller
 * write it through a descriptor, then renames it to its real name or removes it. Create opens and
 * keeps a directory descriptor and records the new file's device and inode. Publish and Discard
 * work relative to that descriptor and close it, so Create must come before either. Discard
 * unlinks the staging name only while it still refers to the recorded file. IsStagingName and
 * RemoveStagingLeftovers recognise the pattern FreshStagingName builds. RenameNoReplace moves a
 * file without overwriting, falling back to a hard link or a check where RENAME_NOREPLACE is
 * refused.
 */
#include "foundation/platform/StagedFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/platform/DirectoryListing.h"
#include "foundation/platform/PrivateFiles.h"

namespace platform {

namespace {

const std::string kStagingPrefix = ".zelkotransfer-";
const std::string kStagingSuffix = ".part";
// Eight random bytes give sixteen hex digits, two per byte; IsStagingName checks for this same
// count.
constexpr std::size_t kStagingDigits = 16;
// Only a name collision (EEXIST) leads to another attempt; any other open error stops at once.
constexpr int kNameAttempts = 8;

std::string FreshStagingName() {
    unsigned char random[kStagingDigits / 2] = {};
    std::size_t filled = 0;
    // getrandom may fill fewer bytes than asked, so the loop tops up; EINTR retries, and any other
    // failure stops with what was filled.
    while (filled < sizeof random) {
        const ssize_t n = getrandom(random + filled, sizeof random - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string name = kStagingPrefix;
    // Each byte gives its high nibble, then its low one: 0x3c becomes "3c", always lower case, as
    // IsHexDigit expects.
    for (const unsigned char byte : random) {
        name += kHex[byte >> 4];
        name += kHex[byte & 0x0F];
    }
    return name + kStagingSuffix;
}

// The directory for creating and renaming in; readable where possible, so that it can
// be synced.
int OpenDirectory(const std::string& directory) {
    const std::string path = directory.empty() ? "." : directory;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Only a refusal to read falls back. The O_PATH descriptor still serves openat and renameat,
    // but the folder fsync in Publish cannot use it.
    if (fd >= 0 || errno != EACCES) return fd;
    return open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool TStagedFile::Create(const std::string& directory) {
    // An earlier staging file of this object is removed first, so one object holds at most one.
    Discard();
    _dirFd = OpenDirectory(directory);
    if (_dirFd < 0) {
        _iError = errno;
        return false;
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = FreshStagingName();
        // With O_EXCL and O_NOFOLLOW, anything already under the name, a planted link included,
        // gives EEXIST, and a fresh name is tried instead of opening it.
        const int fd = openat(_dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              kPrivateFileMode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) break;
        // Exactly 0600: the umask may have taken the owner's own rights as well.
        fchmod(fd, kPrivateFileMode);
        struct stat status {};
        // Device and inode let Discard later tell this very file from anything put under the same
        // name.
        fstat(fd, &status);
        _fd = fd;
        _sName = name;
        _iDevice = status.st_dev;
        _iInode = status.st_ino;
        _iError = 0;
        return true;
    }
    // After eight collisions errno is EEXIST; after a break it is the failing open's error.
    _iError = errno;
    close(_dirFd);
    _dirFd = -1;
    return false;
}

TPublish TStagedFile::Publish(const std::string& name, bool replace, bool durable) {
    if (_fd < 0) return TPublish::Failed;
    // Without durable no sync is done. The close error is recorded only when the sync succeeded,
    // so Error reports the first failure.
    bool complete = !durable || fsync(_fd) == 0;
    if (!complete) _iError = errno;
    if (close(_fd) != 0 && complete) {
        complete = false;
        _iError = errno;
    }
    // Cleared before Discard so that Discard does not close the descriptor a second time.
    _fd = -1;
    if (!complete) {
        Discard();
        return TPublish::Failed;
    }
    TPublish result = TPublish::Published;
    if (replace) {
        if (renameat(_dirFd, _sName.c_str(), _dirFd, name.c_str()) != 0) result = TPublish::Failed;
    } else {
        switch (RenameNoReplace(_dirFd, _sName, _dirFd, name)) {
            case TMoveResult::Moved: break;
            case TMoveResult::TargetExists: result = TPublish::TargetExists; break;
            case TMoveResult::Failed: result = TPublish::Failed; break;
        }
    }
    if (result != TPublish::Published) {
        // EEXIST is set explicitly, since the path that found the name taken may have left another
        // errno.
        _iError = result == TPublish::TargetExists ? EEXIST : errno;
        // On any failure the staging file is removed, as TPublish promises; the target name is not
        // touched.
        Discard();
        return result;
    }
    // The new name must outlast a crash too: an input is deleted on the strength of it.
    if (durable) fsync(_dirFd);
    // With the name cleared and the folder closed, the destructor's Discard finds nothing to
    // remove, so the published file stays.
    _sName.clear();
    close(_dirFd);
    _dirFd = -1;
    return TPublish::Published;
}

bool TStagedFile::Discard() {
    if (_fd >= 0) close(_fd);
    _fd = -1;
    bool removed = false;
    if (_dirFd >= 0 && !_sName.empty()) {
        // Only the file made here: in a shared folder another account may have renamed
        // ours away and put something of its own under the name.
        struct stat status {};
        // Not following links, and comparing device and inode, means a link or another file under
        // our staging name is never unlinked.
        if (fstatat(_dirFd, _sName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_dev == _iDevice &&
            status.st_ino == _iInode) {
            removed = unlinkat(_dirFd, _sName.c_str(), 0) == 0;
        }
    }
    if (_dirFd >= 0) close(_dirFd);
    _dirFd = -1;
    _sName.clear();
    return removed;
}

bool IsStagingName(const std::string& name) {
    // The prefix's length plus 16 digits plus the five characters of ".part"; any other length is
    // rejected before the digits are looked at.
    const std::size_t length = kStagingPrefix.size() + kStagingDigits + kStagingSuffix.size();
    if (name.size() != length || !name.starts_with(kStagingPrefix) || !name.ends_with(kStagingSuffix)) return false;
    for (std::size_t i = kStagingPrefix.size(); i < kStagingPrefix.size() + kStagingDigits; ++i) {
        if (!IsHexDigit(name[i])) return false;
    }
    return true;
}

int RemoveStagingLeftovers(const std::string& directory) {
    const int dirFd = OpenDirectory(directory);
    // A directory that cannot be opened counts as nothing removed, not as an error.
    if (dirFd < 0) return 0;
    int removed = 0;
    TDirectoryReader reader;
    if (reader.Open(directory.empty() ? "./" : directory) == 0) {
        while (reader.Next()) {
            const std::string& name = reader.EntryName();
            if (!IsStagingName(name)) continue;
            struct stat status {};
            // Only regular files of the effective user are removed; a link, or another account's
            // file, with a matching name stays.
            if (fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
                status.st_uid != geteuid()) {
                continue;
            }
            // The bool adds 1 for each successful unlink.
            removed += unlinkat(dirFd, name.c_str(), 0) == 0;
        }
    }
    close(dirFd);
    return removed;
}

bool DirectoryAcceptsNewFiles(const std::string& directory) {
    // Readability is checked on its own, because Create falls back to O_PATH when listing is
    // refused.
    const int readable = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0) return false;
    close(readable);
    TStagedFile probe;
    // True only when the probe was both created and removed again, which proves the rights to
    // create and to delete.
    return probe.Create(directory) && probe.Discard();
}

TMoveResult RenameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
    if (renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return TMoveResult::Moved;
    if (errno == EEXIST) return TMoveResult::TargetExists;
    // EINVAL and ENOSYS are read as the flag being unsupported here; any other error is a real
    // failure.
    if (errno != EINVAL && errno != ENOSYS) return TMoveResult::Failed;
    // A hard link is made only where nothing has the name.
    if (linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) == 0) {
        // Once linked, the file has both names; removing the staging name completes the move.
        unlinkat(fromDir, from.c_str(), 0);
        return TMoveResult::Moved;
    }
    if (errno == EEXIST) return TMoveResult::TargetExists;
    struct stat status {};
    // Where linking failed for another reason, an existing target still counts as taken; otherwise
    // only this check guards the final plain rename.
    if (fstatat(toDir, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return TMoveResult::TargetExists;
    return renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0 ? TMoveResult::Moved : TMoveResult::Failed;
}

}  // namespace platform
