#pragma once
// Whole writes and whole reads: a write or read may move fewer bytes than asked, or be
// interrupted by a signal, and every caller needs all of them.
#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// Writes the bytes at the descriptor's position, going on after short and interrupted
// writes; returns how many were written, fewer than size when writing failed (errno says why).
std::size_t WriteAll(int fd, const char* data, std::size_t size);

// Everything from the descriptor's position to the end, going on after interrupted reads;
// none when reading fails (errno says why).
std::optional<std::string> ReadAll(int fd);

// The whole content of a file; none when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace platform
