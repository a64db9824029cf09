/*
 * Finds the HTML help file in one of two places, the path as given or a share/zelkotransfer folder
 * one level above that path's folder, and builds the anchor of one help topic.
 */
#include "shell/HelpTopic.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool IsFile(const fs::path& path) {
    std::error_code error;
    // The error_code overload does not throw for a missing or unreadable path; it answers false.
    return fs::is_regular_file(path, error);
}

}  // namespace

std::optional<std::string> LocateHelpFile(const std::string& helpFile) {
    if (helpFile.empty()) return std::nullopt;
    const fs::path besideProgram(helpFile);
    if (IsFile(besideProgram)) return besideProgram.string();
    const fs::path installed =
        besideProgram.parent_path() / ".." / "share" / "zelkotransfer" / besideProgram.filename();
    // lexically_normal folds the "..", e.g. "/opt/z/bin/help.html" becomes
    // "/opt/z/share/zelkotransfer/help.html".
    if (IsFile(installed)) return installed.lexically_normal().string();
    return std::nullopt;
}

std::string HelpTopicAnchor(std::int32_t helpContext) { return "topic-" + std::to_string(helpContext); }
