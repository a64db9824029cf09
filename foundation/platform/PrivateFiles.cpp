#include "foundation/platform/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/platform/FileContent.h"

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
    return !tightenExisting || IsPrivate(status.st_mode) || chmod(directory.c_str(), kPrivateDirectoryMode) == 0;
}

int OpenPrivateFileForAppend(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, kPrivateFileMode);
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
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) return false;
    // Tightened before the content goes in, so that no one reads it on the way.
    const bool written = TightenOpenFile(fd) && WriteAll(fd, content.data(), content.size()) == content.size();
    return close(fd) == 0 && written;
}

bool ReplacePrivateFile(const std::string& path, const std::string& content) {
    const std::string fresh = path + ".new";
    unlink(fresh.c_str());  // a leftover of a crash, or something planted there
    const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) return false;
    const bool written = TightenOpenFile(fd) && WriteAll(fd, content.data(), content.size()) == content.size() && fsync(fd) == 0;
    int error = errno;
    const bool closed = close(fd) == 0;
    if (written && !closed) error = errno;
    if (!written || !closed || rename(fresh.c_str(), path.c_str()) != 0) {
        if (written && closed) error = errno;
        unlink(fresh.c_str());
        errno = error;
        return false;
    }
    SyncDirectoryOf(path);
    return true;
}

void SyncDirectoryOf(const std::string& path) {
    const std::string parent = ParentOf(path);
    const int fd = open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

std::string SystemErrorText(int error) {
    char buffer[256] = {};
    // The GNU strerror_r returns the text, which need not be in the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace platform
