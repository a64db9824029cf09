#pragma once
// Reading directories: the collector walks a data directory entry by entry, the
// clean-ups pick plain files by name and age.
#include <string>
#include <vector>

#include "foundation/platform/FileCopy.h"

namespace platform {

struct TDirectoryFile {
    std::string sName;  // without the directory
    TFileState rState;
};

// One pass over a directory's entries, "." and ".." included, in the system's order.
class TDirectoryReader {
public:
    TDirectoryReader() = default;
    ~TDirectoryReader() { Close(); }
    TDirectoryReader(const TDirectoryReader&) = delete;
    TDirectoryReader& operator=(const TDirectoryReader&) = delete;

    // 0 when the directory is open, else the errno value (ENOENT, ENOTDIR, EACCES...).
    int Open(const std::string& directory);
    // Moves to the next entry; False at the end of the listing or when reading failed,
    // which Error() tells apart (0 at the end, else the errno value).
    bool Next();
    int Error() const { return _iError; }
    // The current entry: its name, the directory and its name, and whether it is a plain
    // file (a symbolic link is not, wherever it points).
    const std::string& EntryName() const { return _sName; }
    std::string EntryPath() const { return _sPrefix + _sName; }
    bool IsPlainFile() const;
    void Close();

private:
    void* _pDir = nullptr;  // the system's DIR, kept out of this header
    std::string _sPrefix;
    std::string _sName;
    unsigned char _iType = 0;
    int _iError = 0;
};

// Regular files only (links are not followed); empty when the directory cannot be read.
std::vector<TDirectoryFile> ListPlainFiles(const std::string& directory);

}  // namespace platform
