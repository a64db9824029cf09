/*
 * Copies a file without overwriting. The source is opened under TExclusiveFile and its fstat
 * taken. Its bytes go into a TStagedFile beside the target, with the requested mode and the
 * source's times. The staged file is then published under the target's name without replacing
 * anything. The result code names the step that failed. The remaining functions are thin wrappers
 * over unlink, lstat, stat and RenameNoReplace.
 */
#include "foundation/platform/FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
        // A read error or a short write ends the copy with false; a zero read means the whole
        // source was copied.
        if (n < 0 || WriteAll(target, buffer.data(), static_cast<std::size_t>(n)) != static_cast<std::size_t>(n)) return false;
    }
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // For "a/b" the folder is "a", for "/b" it is "/", and for a bare "b" it is ".", so the
    // staging file lands in the working directory.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Fills the staged target; False leaves it to the caller to drop it.
bool FillTarget(TExclusiveFile& source, int target, const struct stat& sourceStatus, std::uint32_t permissions) {
    // Set outright: the umask may have taken the owner's rights away.
    if (fchmod(target, permissions & 0777) != 0 || !CopyBytes(source, target)) return false;
    // futimens takes the access time first, then the modification time, both from the state of the
    // file that was opened.
    const struct timespec times[2] = {sourceStatus.st_atim, sourceStatus.st_mtim};
    return futimens(target, times) == 0;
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
    // The state of what was opened: by name, it could already be a newer version, which
    // would then count as copied.
    struct stat sourceStatus {};
    if (fstat(input.Descriptor(), &sourceStatus) != 0) return TCopyResult::SourceFailed;
    // Decided for good by the rename below; this spares copying a file for nothing.
    if (FileExists(target)) return TCopyResult::TargetExists;

    TStagedFile staged;
    if (!staged.Create(DirectoryOf(target))) return TCopyResult::TargetFailed;
    const bool filled = FillTarget(input, staged.Descriptor(), sourceStatus, permissions);
    // The source is closed before publishing, so its guard is not held while the publish runs.
    input.Close();
    if (!filled) return TCopyResult::WriteFailed;
    switch (staged.Publish(NameOf(target), false, durable)) {
        case TPublish::Published: break;
        // TargetExists here means another file took the name after the FileExists check above.
        case TPublish::TargetExists: return TCopyResult::TargetExists;
        case TPublish::Failed: return TCopyResult::WriteFailed;
    }
    // The state handed back is the one taken through the open descriptor, not a fresh lookup by
    // name.
    if (sourceState != nullptr) *sourceState = StateOf(sourceStatus);
    return TCopyResult::Copied;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

TMoveResult MoveFileNoReplace(const std::string& source, const std::string& target) {
    return RenameNoReplace(AT_FDCWD, source, AT_FDCWD, target);
}

bool FileExists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

TFileState FileStateOf(const std::string& path) {
    struct stat status {};
    // On a failed stat the default state is returned, with size -1.
    if (stat(path.c_str(), &status) != 0) return {};
    return StateOf(status);
}

}  // namespace platform
