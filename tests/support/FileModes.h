#pragma once
// Looking at file modes, and setting the umask the code under test (and every process
// it starts) works with.
#include <sys/stat.h>

#include <string>

// The permission bits of the file itself (a link is not followed); 01000, which no mode
// equals, when there is no such file.
inline unsigned ModeOf(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return 01000;
    return status.st_mode & 0777;
}

// Sets the process's umask for one scope.
class TUmask {
public:
    explicit TUmask(mode_t mask) : _previous(umask(mask)) {}
    ~TUmask() { umask(_previous); }
    TUmask(const TUmask&) = delete;
    TUmask& operator=(const TUmask&) = delete;

private:
    mode_t _previous;
};
