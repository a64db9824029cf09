/*
 * Finds the user's private runtime directory, reads small files only when they belong to the
 * effective user and others cannot change them, and writes files by staging and renaming.
 * ReadOwnFile judges the opened descriptor rather than the path, so what it checks is what it
 * reads. PublishFile relies on TStagedFile to swap the whole file in at once. FileLockHeld and
 * ProcessExists let a caller test whether another instance holds the lock file or whether a
 * recorded process id is alive. The functions share no state.
 */
#include "foundation/platform/StatusFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "foundation/platform/FileContent.h"
#include "foundation/platform/PrivateFiles.h"
#include "foundation/platform/StagedFile.h"

namespace platform {

namespace {

bool PrivateDirectoryOfUser(const std::string& path) {
    struct stat info {};
    // A relative path, such as one from a stray variable, is refused outright.
    if (path.empty() || path[0] != '/' || lstat(path.c_str(), &info) != 0) return false;
    // lstat makes a link to a private directory fail the S_ISDIR test. Mode 0700 passes, while
    // 0755 or 0710 fail, since any group or other bit counts.
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

std::optional<std::string> UserRuntimeDirectory() {
    if (const char* variable = std::getenv("XDG_RUNTIME_DIR"); variable != nullptr) {
        if (PrivateDirectoryOfUser(variable)) return std::string(variable);
    }
    // The standard place, for callers whose environment lost the variable (sudo, cron).
    const std::string standard = "/run/user/" + std::to_string(geteuid());
    if (PrivateDirectoryOfUser(standard)) return standard;
    return std::nullopt;
}

TOwnFile ReadOwnFile(const std::string& path, std::size_t maxBytes) {
    TOwnFile file;
    // O_NONBLOCK keeps the open of a FIFO from hanging until a writer appears; such a file is then
    // refused as not plain. With O_NOFOLLOW, a link fails with ELOOP.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // A missing file returns the default state, Missing, with no reason.
        if (error == ENOENT) return file;
        file.eState = error == ELOOP ? TOwnFileState::Untrusted : TOwnFileState::Failed;
        file.sReason = error == ELOOP ? "it is a symbolic link" : SystemErrorText(error);
        return file;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        file.eState = TOwnFileState::Failed;
        file.sReason = SystemErrorText(errno);
    } else if (!S_ISREG(info.st_mode)) {
        file.eState = TOwnFileState::Untrusted;
        file.sReason = "it is not a plain file";
    } else if (info.st_uid != geteuid()) {
        file.eState = TOwnFileState::Untrusted;
        file.sReason = "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    } else if ((info.st_mode & 022) != 0) {
        file.eState = TOwnFileState::Untrusted;
        file.sReason = "its group or other users may write it";
    } else if (static_cast<std::size_t>(info.st_size) > maxBytes) {
        file.eState = TOwnFileState::Failed;
        file.sReason = "it is larger than " + std::to_string(maxBytes) + " bytes";
    } else {
        file.eState = TOwnFileState::Read;
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got > 0) {
                file.sContent.append(buffer, static_cast<std::size_t>(got));
                // Reading goes on while the content is within the limit; a return of 0 at the end
                // falls through to the checks below and stops.
                if (file.sContent.size() <= maxBytes) continue;
            }
            if (got < 0 && errno == EINTR) continue;
            // Example: with maxBytes 100 and a file that grows to 150 after fstat, the append
            // passes 100 and the state becomes Failed. The content is cleared so that no partial
            // text is returned.
            if (got < 0 || file.sContent.size() > maxBytes) {
                file.eState = TOwnFileState::Failed;
                file.sReason = got < 0 ? SystemErrorText(errno) : "it grew while it was read";
                file.sContent.clear();
            }
            break;
        }
    }
    close(fd);
    return file;
}

bool PublishFile(const std::string& path, const std::string& content, unsigned mode) {
    const std::size_t slash = path.rfind('/');
    // "/run/x/a.prom" gives folder "/run/x" and name "a.prom"; "/a" gives "/"; "a" gives "." and,
    // as npos + 1 wraps to 0, the name "a".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // A hidden name of its own, without the file's own ending, so that a reader of "*.prom"
    // passes over it.
    TStagedFile staged;
    // Staged files are made 0600, so the mode is set here. On any failure, staged's destructor
    // removes the staging file.
    if (!staged.Create(folder) || fchmod(staged.Descriptor(), mode) != 0 ||
        WriteAll(staged.Descriptor(), content.data(), content.size()) != content.size()) {
        return false;
    }
    // No flush to disk: the file is rewritten within seconds, and after a crash the next
    // start writes it anew.
    return staged.Publish(path.substr(slash + 1), true, false) == TPublish::Published;
}

bool FileLockHeld(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A file that cannot be opened (missing, or a link) counts as not locked.
    if (fd < 0) return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    // With l_start and l_len left zero, the test covers the whole file.
    lock.l_whence = SEEK_SET;
    // An open file description lock, as the lock file's holder takes, conflicts with this
    // test as well as a process-associated one does.
    const bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    return held;
}

bool ProcessExists(long pid) {
    if (pid <= 0) return false;
    // Signal 0 only checks; EPERM means the process exists but may not be signalled by this user.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

long CurrentProcessId() { return static_cast<long>(getpid()); }

}  // namespace platform
