#include "foundation/platform/Autostart.h"

#include <filesystem>
#include <fstream>
#include <system_error>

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

bool WriteEntry(const fs::path& entry, const std::string& text) {
    // Written beside the entry and renamed over it, so that a session never starts a
    // half-written entry.
    const fs::path scratch = entry.string() + ".new";
    {
        std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(scratch, ignored);
            return false;
        }
    }
    std::error_code error;
    fs::rename(scratch, entry, error);
    if (!error) return true;
    fs::remove(scratch, error);
    return false;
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
    return WriteEntry(entry, AutostartEntryText(platform.ProgramFile())) ? arDone : arWriteFailed;
}

}  // namespace platform
