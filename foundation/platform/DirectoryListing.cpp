/*
 * Wraps opendir and readdir in TDirectoryReader, and builds ListPlainFiles on top of it. Open
 * stores a prefix ending in a slash, so EntryPath is that prefix plus the name. Next fills the
 * current entry's name and type, and IsPlainFile answers from that type or from lstat.
 */
#include "foundation/platform/DirectoryListing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform {

int TDirectoryReader::Open(const std::string& directory) {
    Close();
    // A slash is added only when missing: "data" and "data/" both give "data/", so entry "a.log"
    // has the path "data/a.log".
    _sPrefix = directory.empty() || directory.back() == '/' ? directory : directory + "/";
    _pDir = opendir(directory.c_str());
    _iError = _pDir == nullptr ? errno : 0;
    return _iError;
}

bool TDirectoryReader::Next() {
    if (_pDir == nullptr) return false;
    // readdir returns null both at the end and on failure; clearing errno first lets the errno
    // read afterwards tell the two apart.
    errno = 0;
    const dirent* entry = readdir(static_cast<DIR*>(_pDir));
    _iError = errno;
    if (entry == nullptr) return false;
    _sName = entry->d_name;
    _iType = entry->d_type;
    return true;
}

bool TDirectoryReader::IsPlainFile() const {
    if (_iType != DT_UNKNOWN) return _iType == DT_REG;
    // Some file systems do not say in the listing.
    struct stat status {};
    return lstat(EntryPath().c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

void TDirectoryReader::Close() {
    if (_pDir == nullptr) return;
    closedir(static_cast<DIR*>(_pDir));
    _pDir = nullptr;
}

std::vector<TDirectoryFile> ListPlainFiles(const std::string& directory) {
    std::vector<TDirectoryFile> files;
    TDirectoryReader reader;
    if (reader.Open(directory.empty() ? "./" : directory) != 0) return files;
    while (reader.Next()) {
        if (!reader.IsPlainFile()) continue;
        const TFileState state = FileStateOf(reader.EntryPath());
        // A file removed after it was listed gives size -1 and is skipped.
        if (state.iSize >= 0) files.push_back({reader.EntryName(), state});
    }
    return files;
}

}  // namespace platform
