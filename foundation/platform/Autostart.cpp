#include "foundation/platform/Autostart.h"

#include <filesystem>
#include <system_error>

#include "foundation/platform/PrivateFiles.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr const char* kEntryName = "zelkotransfer.desktop";

// Exec takes its arguments quoted the way the desktop entry format asks: reserved
// characters call for double quotes, inside which ", `, $ and \ are escaped.
std::string QuotedExecArgument(const std::string& argument) {
    const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    if (argument.find_first_of(reserved) == std::string::npos) return argument;
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// A string value of the entry escapes the backslash once more, and Exec reserves "%"
// for its field codes.
std::string ExecValue(const std::string& programFile) {
    std::string value;
    for (const char c : QuotedExecArgument(programFile)) {
        if (c == '\\') value += "\\\\";
        else if (c == '%') value += "%%";
        else value += c;
    }
    return value;
}

}  // namespace

std::string AutostartEntryFile(const TPlatform& platform) {
    const std::optional<std::string> configHome = platform.UserAppDataBase();
    if (!configHome || configHome->empty()) return "";
    return (fs::path(*configHome) / "autostart" / kEntryName).string();
}

std::string AutostartEntryText(const std::string& programFile) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=ZELKO KMR Transfer\n"
           "Exec=" +
           ExecValue(programFile) +
           "\n"
           "Terminal=false\n";
}

bool AutostartEnabled(const TPlatform& platform) {
    const std::string entryFile = AutostartEntryFile(platform);
    std::error_code error;
    return !entryFile.empty() && fs::exists(fs::symlink_status(entryFile, error));
}

TAutostartResult SetAutostart(bool enable, const TPlatform& platform) {
    const std::string entryFile = AutostartEntryFile(platform);
    if (entryFile.empty()) return arDirectoryFailed;
    const fs::path entry(entryFile);
    std::error_code error;
    if (!enable) {
        // A directory of that name is no entry we wrote: it is refused, not emptied.
        if (!fs::exists(fs::symlink_status(entry, error))) return arDone;
        if (fs::is_directory(fs::symlink_status(entry, error))) return arDeleteFailed;
        return fs::remove(entry, error) && !error ? arDone : arDeleteFailed;
    }
    fs::create_directories(entry.parent_path(), error);
    if (error || !fs::is_directory(entry.parent_path(), error)) return arDirectoryFailed;
    // Replaced whole, so that a session never starts a half-written entry.
    return ReplacePrivateFile(entry.string(), AutostartEntryText(platform.ProgramFile())) ? arDone : arWriteFailed;
}

}  // namespace platform
