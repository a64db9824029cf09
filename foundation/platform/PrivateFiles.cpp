#include "foundation/platform/PrivateFiles.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "foundation/platform/FileContent.h"
#include "foundation/platform/StagedFile.h"

namespace platform {

namespace {

bool IsDirectory(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// mkdir's mode passes through the umask, which could take the owner's rights away too.
bool MakeDirectory(const std::string& path) {
    if (mkdir(path.c_str(), kPrivateDirectoryMode) != 0) return errno == EEXIST && IsDirectory(path);
    return chmod(path.c_str(), kPrivateDirectoryMode) == 0;
}

bool CreateWithParents(const std::string& path) {
    if (path.empty() || IsDirectory(path)) return true;
    return CreateWithParents(ParentOf(path)) && MakeDirectory(path);
}

bool IsPrivate(mode_t mode) { return (mode & 077) == 0; }

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The user's private group (its primary group, with no other member listed) may write
// where the user may: that is how a umask of 002 leaves the user's folders.
bool IsPrivateGroup(gid_t gid) {
    std::vector<char> buffer(16384);
    passwd account {};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &account, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        account.pw_gid != gid) {
        return false;
    }
    const std::string userName = account.pw_name;
    std::vector<char> groupBuffer(65536);
    group entry {};
    group* groupFound = nullptr;
    if (getgrgid_r(gid, &entry, groupBuffer.data(), groupBuffer.size(), &groupFound) != 0 || groupFound == nullptr) {
        return false;
    }
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (userName != *member) return false;
    }
    return true;
}

// In a user namespace that does not map root (a systemd unit with PrivateUsers=), root's
// files show the overflow id; so do those of every other unmapped account, which the
// program, outside such a sandbox, judges by their real owners.
bool IsRootOrUnmappedRoot(uid_t owner) {
    if (owner == 0) return true;
    static const bool unmappedRoot = [] {
        std::ifstream map("/proc/self/uid_map");
        unsigned long inside = 0, outside = 0, count = 0;
        while (map >> inside >> outside >> count) {
            if (inside == 0 && count > 0) return false;
        }
        return true;
    }();
    static const uid_t overflow = [] {
        uid_t id = 65534;
        std::ifstream("/proc/sys/kernel/overflowuid") >> id;
        return id;
    }();
    return unmappedRoot && owner == overflow;
}

// What is wrong with one folder on the way: the program's own (`own`) must be the
// user's; one above it may also be root's, and may let others write when its sticky bit
// keeps them from replacing what is not theirs. Empty when nothing is.
std::string FolderProblem(const struct stat& status, bool own) {
    const uid_t user = geteuid();
    if (status.st_uid != user && (own || !IsRootOrUnmappedRoot(status.st_uid))) {
        return "belongs to another account, uid " + std::to_string(status.st_uid);
    }
    const bool sticky = !own && (status.st_mode & S_ISVTX) != 0;
    if ((status.st_mode & S_IWOTH) != 0 && !sticky) {
        return "may be written by other accounts, mode " + ModeText(status.st_mode);
    }
    if ((status.st_mode & S_IWGRP) != 0 && !sticky && !IsPrivateGroup(status.st_gid)) {
        return "may be written by its group, mode " + ModeText(status.st_mode);
    }
    return std::string();
}

}  // namespace

bool TightenOpenFile(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return false;
    if (!S_ISREG(status.st_mode)) return true;
    // Exactly 0600: the umask may have taken the owner's own rights as well.
    return (status.st_mode & 0777) == kPrivateFileMode || fchmod(fd, kPrivateFileMode) == 0;
}

bool CreatePrivateDirectory(const std::string& path, bool tightenExisting) {
    const std::string directory = WithoutTrailingSlashes(path);
    if (!CreateWithParents(directory)) return false;
    struct stat status {};
    if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    if (!tightenExisting || IsPrivate(status.st_mode) || !FolderProblem(status, true).empty()) return true;
    return chmod(directory.c_str(), kPrivateDirectoryMode) == 0;
}

int OpenPrivateFileForAppend(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
    if (fd < 0) return -1;
    TightenOpenFile(fd);
    return fd;
}

bool TightenFileMode(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return errno == ENOENT;
    if (!S_ISREG(status.st_mode)) return false;
    return IsPrivate(status.st_mode) || chmod(path.c_str(), kPrivateFileMode) == 0;
}

bool WritePrivateFile(const std::string& path, const std::string& content) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
    if (fd < 0) return false;
    // Tightened before the content goes in, so that no one reads it on the way.
    const bool written = TightenOpenFile(fd) && WriteAll(fd, content.data(), content.size()) == content.size();
    return close(fd) == 0 && written;
}

bool ReplacePrivateFile(const std::string& path, const std::string& content) {
    const std::size_t slash = path.find_last_of('/');
    TStagedFile staged;
    if (!staged.Create(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash))) {
        errno = staged.Error();
        return false;
    }
    errno = 0;
    if (WriteAll(staged.Descriptor(), content.data(), content.size()) != content.size()) {
        const int error = errno != 0 ? errno : EIO;
        staged.Discard();
        errno = error;
        return false;
    }
    if (staged.Publish(NameOf(path), true, true) == TPublish::Published) return true;
    errno = staged.Error();
    return false;
}

std::optional<std::string> ReadPrivateFile(const std::string& path, int& error) {
    error = 0;
    // Not waiting: a pipe slipped in under the name would wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = S_ISREG(status.st_mode) || status.st_mode == 0 ? errno : EINVAL;
        close(fd);
        return std::nullopt;
    }
    // A file an earlier version left readable by others is closed to them now, not only
    // at the next save, which may never come.
    TightenOpenFile(fd);
    std::optional<std::string> content = ReadAll(fd);
    if (!content) error = errno;
    close(fd);
    return content;
}

std::string UnsafeFolderReason(const std::string& path) {
    // A folder that is not there (or is no folder) protects nothing and holds nothing: the
    // files to be made in it fail where they are made, with their own messages.
    char* resolved = realpath(WithoutTrailingSlashes(path).c_str(), nullptr);
    if (resolved == nullptr) return std::string();
    std::string folder = resolved;
    std::free(resolved);
    for (bool own = true;; own = false) {
        struct stat status {};
        if (stat(folder.c_str(), &status) != 0) return folder + " cannot be looked at, " + SystemErrorText(errno);
        if (own && !S_ISDIR(status.st_mode)) return std::string();
        const std::string problem = FolderProblem(status, own);
        if (!problem.empty()) return own ? "it " + problem : "the folder above it, " + folder + ", " + problem;
        if (folder == "/") return std::string();
        folder = ParentOf(folder);
    }
}

std::string SystemErrorText(int error) {
    char buffer[256] = {};
    // The GNU strerror_r returns the text, which need not be in the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace platform
