#include "foundation/platform/FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "foundation/platform/ExclusiveFile.h"
#include "foundation/platform/FileContent.h"
#include "foundation/platform/PrivateFiles.h"

namespace platform {

namespace {

constexpr std::size_t kCopyBufferSize = 256 * 1024;

bool CopyBytes(TExclusiveFile& source, int target) {
    std::vector<char> buffer(kCopyBufferSize);
    for (;;) {
        const std::int64_t n = source.Read(buffer.data(), buffer.size());
        if (n == 0) return true;
        if (n < 0 || WriteAll(target, buffer.data(), static_cast<std::size_t>(n)) != static_cast<std::size_t>(n)) return false;
    }
}

// Completes the copy on an open, freshly created target; False leaves it to the caller
// to remove the target.
bool FillTarget(TExclusiveFile& source, int target, const struct stat& sourceStatus, bool durable,
                std::uint32_t permissions) {
    // Set outright: the umask may have taken the owner's rights away.
    if (fchmod(target, permissions & 0777) != 0 || !CopyBytes(source, target)) return false;
    const struct timespec times[2] = {sourceStatus.st_atim, sourceStatus.st_mtim};
    if (futimens(target, times) != 0) return false;
    return !durable || fsync(target) == 0;
}

TFileState StateOf(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::int64_t>(status.st_size), static_cast<std::int64_t>(status.st_mtim.tv_sec),
            static_cast<std::int64_t>(status.st_mtim.tv_nsec), static_cast<std::uint32_t>(status.st_mode & 0777)};
}

}  // namespace

TCopyResult CopyFileNoOverwrite(const std::string& source, const std::string& target, TFileState* sourceState,
                                bool durable, std::uint32_t permissions) {
    TExclusiveFile input;
    switch (input.Open(source)) {
        case TExclusiveOpen::Opened: break;
        case TExclusiveOpen::Busy: return TCopyResult::SourceBusy;
        case TExclusiveOpen::Failed: return TCopyResult::SourceFailed;
    }
    struct stat sourceStatus {};
    if (stat(source.c_str(), &sourceStatus) != 0) return TCopyResult::SourceFailed;

    const int output =
        open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
    if (output < 0) return errno == EEXIST ? TCopyResult::TargetExists : TCopyResult::TargetFailed;

    const bool filled = FillTarget(input, output, sourceStatus, durable, permissions);
    const bool closed = close(output) == 0;
    input.Close();
    if (!filled || !closed) {
        unlink(target.c_str());
        return TCopyResult::WriteFailed;
    }
    // The new name itself must survive a crash too, not only the bytes behind it: the
    // input file is deleted on the strength of this copy.
    if (durable) SyncDirectoryOf(target);
    if (sourceState != nullptr) *sourceState = StateOf(sourceStatus);
    return TCopyResult::Copied;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

TMoveResult MoveFileNoReplace(const std::string& source, const std::string& target) {
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return TMoveResult::Moved;
    if (errno == EEXIST) return TMoveResult::TargetExists;
    if (errno != EINVAL && errno != ENOSYS) return TMoveResult::Failed;
    if (FileExists(target)) return TMoveResult::TargetExists;
    return std::rename(source.c_str(), target.c_str()) == 0 ? TMoveResult::Moved : TMoveResult::Failed;
}

bool FileExists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

TFileState FileStateOf(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return {};
    return StateOf(status);
}

}  // namespace platform
