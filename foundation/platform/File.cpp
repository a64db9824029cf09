/*
 * Implements TFile over a raw descriptor. Each open first closes any previous file and passes its
 * result through Opened, which stores the descriptor and, on failure, the errno. Reads and writes
 * loop until done or refused. WriteWholeFile chains create, write and close, and removes the file
 * when any of them fails.
 */
#include "foundation/platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/platform/FileContent.h"
#include "foundation/platform/PrivateFiles.h"

namespace platform {

bool TFile::Opened(int fd) {
    _iError = fd < 0 ? errno : 0;
    _fd = fd;
    return fd >= 0;
}

bool TFile::OpenForReading(const std::string& path) {
    Close();
    // Without waiting: opening a pipe would wait for a writer before it could be refused.
    if (!Opened(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))) return false;
    struct stat status {};
    if (fstat(_fd, &status) == 0 && S_ISREG(status.st_mode)) return true;
    // A descriptor fstat cannot read, or one that is not a regular file, is closed again with
    // EINVAL as the reason.
    _iError = EINVAL;
    Close();
    return false;
}

bool TFile::OpenPrivateForAppend(const std::string& path) {
    Close();
    return Opened(OpenPrivateFileForAppend(path));
}

bool TFile::CreateOrTruncate(const std::string& path, std::uint32_t permissions) {
    Close();
    return Opened(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, permissions));
}

TFileCreation TFile::Replace(const std::string& path, std::uint32_t permissions) {
    Close();
    // ENOENT means nothing had the name, which is already the wanted state; any other unlink
    // failure leaves something in place.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        _iError = errno;
        return TFileCreation::NotRemoved;
    }
    // O_EXCL makes the create fail if an entry appeared between the unlink and the open, instead
    // of writing into it.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
    return Opened(fd) ? TFileCreation::Created : TFileCreation::NotCreated;
}

std::int64_t TFile::Size() const {
    struct stat status {};
    return fstat(_fd, &status) == 0 ? status.st_size : -1;
}

std::size_t TFile::Write(const char* data, std::size_t size) {
    errno = 0;
    const std::size_t done = WriteAll(_fd, data, size);
    // A write that returned 0 leaves errno at 0, so that short write is reported as EIO.
    if (done < size) _iError = errno != 0 ? errno : EIO;
    return done;
}

std::size_t TFile::ReadAt(std::int64_t offset, char* buffer, std::size_t size) {
    _iError = 0;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(_fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) _iError = errno;
        // A zero read is the end of the file: done stays short and _iError stays 0, which is how
        // callers tell the end from a failure.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool TFile::Truncate() {
    if (ftruncate(_fd, 0) == 0) return true;
    _iError = errno;
    return false;
}

bool TFile::Close() {
    if (_fd < 0) return true;
    const bool closed = close(_fd) == 0;
    if (!closed) _iError = errno;
    _fd = -1;
    return closed;
}

bool WriteWholeFile(const std::string& path, const std::string& content, std::uint32_t permissions, int& error) {
    TFile file;
    if (!file.CreateOrTruncate(path, permissions)) {
        error = file.Error();
        return false;
    }
    const bool written = file.Write(content.data(), content.size()) == content.size();
    // Close can fail after a good write, so its result counts as well.
    if (written && file.Close()) return true;
    error = file.Error();
    file.Close();
    unlink(path.c_str());
    return false;
}

}  // namespace platform
