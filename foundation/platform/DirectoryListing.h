#pragma once
// The plain files of one directory, for the clean-ups that pick files by name and age.
#include <string>
#include <vector>

#include "foundation/platform/FileCopy.h"

namespace platform {

struct TDirectoryFile {
    std::string sName;  // without the directory
    TFileState rState;
};

// Regular files only (links are not followed); empty when the directory cannot be read.
std::vector<TDirectoryFile> ListPlainFiles(const std::string& directory);

}  // namespace platform
