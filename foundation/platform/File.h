#pragma once
// A file the program reads or writes itself: the log it appends to and cuts short, a
// downloaded archive, an unpacked update, a file it uploads. A write or read goes on
// until all is done or the system refuses; Error() gives the errno value of the last
// failure.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class TFileCreation {
    Created,
    NotRemoved,  // what had the name could not be removed
    NotCreated
};

class TFile {
public:
    TFile() = default;
    ~TFile() { Close(); }
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;

    // A plain file for reading; anything else (a pipe, a device, a folder) is refused.
    bool OpenForReading(const std::string& path);
    // For reading and appending, for its owner only (see PrivateFiles.h): every write
    // lands at the end, also right after the file was cut short.
    bool OpenPrivateForAppend(const std::string& path);
    // Created with the permission bits (the umask applies), or the file of that name
    // emptied; never through a symbolic link planted under the name.
    bool CreateOrTruncate(const std::string& path, std::uint32_t permissions);
    // Whatever has the name goes first, then the file is created afresh with the
    // permission bits (the umask applies): nothing planted there is written through.
    TFileCreation Replace(const std::string& path, std::uint32_t permissions);

    bool IsOpen() const { return _fd >= 0; }
    // The file's length; -1 when it cannot be had.
    std::int64_t Size() const;
    // The number of bytes written, less than `size` only when the system refused.
    std::size_t Write(const char* data, std::size_t size);
    // The number of bytes read from `offset` on, less than `size` at the end of the
    // file or when the system refused (then Error() is not 0).
    std::size_t ReadAt(std::int64_t offset, char* buffer, std::size_t size);
    // Cuts the file to nothing.
    bool Truncate();
    // False when closing failed: what was written may not all be in the file.
    bool Close();
    int Error() const { return _iError; }

private:
    bool Opened(int fd);

    int _fd = -1;
    int _iError = 0;
};

// The whole content into a file as CreateOrTruncate makes it; on a failure the file is
// removed and `error` holds the errno value.
bool WriteWholeFile(const std::string& path, const std::string& content, std::uint32_t permissions, int& error);

}  // namespace platform
