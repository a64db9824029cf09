#include "foundation/platform/LockFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/platform/FileContent.h"
#include "foundation/platform/PrivateFiles.h"

namespace platform {

namespace {

// A previous holder removes the file while it still holds the lock; a copy that opened
// the old file just before gets the lock of a file nobody can see any more.
bool PathStillNamesFile(int fd, const std::string& path) {
    struct stat opened {}, named {};
    if (fstat(fd, &opened) != 0 || stat(path.c_str(), &named) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool TryExclusiveLock(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file, however long it grows
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

TLockAttempt TryLockFile(const std::string& path, int& fd, int& error) {
    fd = -1;
    error = 0;
    constexpr int kAttempts = 10;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int opened = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
        if (opened < 0) {
            error = errno;
            return TLockAttempt::Failed;
        }
        if (!TryExclusiveLock(opened)) {
            error = errno;
            close(opened);
            return (error == EAGAIN || error == EACCES) ? TLockAttempt::HeldByOther : TLockAttempt::Failed;
        }
        if (PathStillNamesFile(opened, path)) {
            // Ours now: a file left by an earlier version may be readable by others.
            TightenOpenFile(opened);
            fd = opened;
            return TLockAttempt::Locked;
        }
        close(opened);
    }
    error = EAGAIN;
    return TLockAttempt::Failed;
}

bool ReplaceFileContent(int fd, const std::string& content) {
    return ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0 &&
           WriteAll(fd, content.data(), content.size()) == content.size();
}

void RemoveAndUnlockFile(int fd, const std::string& path) {
    if (fd < 0) return;
    if (PathStillNamesFile(fd, path)) unlink(path.c_str());
    close(fd);
}

}  // namespace platform
