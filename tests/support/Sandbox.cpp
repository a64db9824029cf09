/*
 * Creates a unique temporary folder per test, containing XDG data, config and cache folders and a
 * bin folder, points the fake platform's base paths into it, and removes it all on destruction.
 * Helpers build paths below the root, write and read files, and export the XDG homes into the
 * environment.
 */
#include "tests/support/Sandbox.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

TSandbox::TSandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelko-test-XXXXXX").string();
    // mkdtemp replaces the trailing six X's in place, so pattern holds the created path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("sandbox: mkdtemp failed");
    _root = pattern;
    for (const char* d : {"xdg/data", "xdg/config", "xdg/cache", "bin"}) std::filesystem::create_directories(_root / d);
    platform.sProgramFile = Path("bin/zelkotransfer");
    platform.sCommonAppDataBase = DataHome();
    platform.sUserAppDataBase = ConfigHome();
    platform.sUserLocalAppDataBase = CacheHome();
    platform.sCommonFilesBase = Path("common-files");
}

TSandbox::~TSandbox() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(_root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    // The error_code overloads keep the destructor from throwing; failures are ignored.
    std::filesystem::remove_all(_root, ec);
}

std::string TSandbox::Path(const std::string& relative) const { return (_root / relative).string(); }

std::string TSandbox::Folder(const std::string& relative) const {
    std::filesystem::create_directories(Path(relative));
    return Path(relative);
}

std::string TSandbox::WriteFile(const std::string& relative, const std::string& content) const {
    const std::filesystem::path path = _root / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) throw std::runtime_error("sandbox: cannot write " + path.string());
    return path.string();
}

std::string TSandbox::ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // A file that cannot be opened gives an empty string rather than an error.
    content << in.rdbuf();
    return content.str();
}

void TSandbox::ExportXdgVariables() const {
    // The final argument 1 overwrites values that are already set, so child processes see the
    // sandbox homes.
    setenv("XDG_DATA_HOME", DataHome().c_str(), 1);
    setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
    setenv("XDG_CACHE_HOME", CacheHome().c_str(), 1);
}
