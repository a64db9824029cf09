#include "foundation/platform/DirectoryListing.h"

#include <dirent.h>
#include <sys/stat.h>

namespace platform {

namespace {

bool IsPlainFile(const dirent& entry, const std::string& path) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::vector<TDirectoryFile> ListPlainFiles(const std::string& directory) {
    std::vector<TDirectoryFile> files;
    const std::string prefix = directory.empty() || directory.back() == '/' ? directory : directory + "/";
    DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
    if (listing == nullptr) return files;
    for (const dirent* entry = readdir(listing); entry != nullptr; entry = readdir(listing)) {
        const std::string path = prefix + entry->d_name;
        if (!IsPlainFile(*entry, path)) continue;
        const TFileState state = FileStateOf(path);
        if (state.iSize >= 0) files.push_back({entry->d_name, state});
    }
    closedir(listing);
    return files;
}

}  // namespace platform
