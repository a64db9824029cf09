/*
 * Loops over write and read so callers get every byte. An EINTR repeats the same call, and a short
 * count continues from where it stopped.
 */
#include "foundation/platform/FileContent.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::size_t WriteAll(int fd, const char* data, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes is treated like a failure and ends the loop, so the caller sees
        // fewer bytes than asked.
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    return written;
}

std::optional<std::string> ReadAll(int fd) {
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        // A zero read is the end, and whatever was gathered so far is returned.
        if (n == 0) return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> content = ReadAll(fd);
    close(fd);
    return content;
}

}  // namespace platform
