/*
 * Checks that no input was lost: each input must still sit unchanged in the data folder, or have a
 * copy with the same bytes in the backup folder under one of its transfer names, plus a same-named
 * file with those bytes below a store folder. All folders are listed once up front into name-keyed
 * multimaps, then each input is matched against them.
 */
#include "tests/support/NothingLost.h"

#include <filesystem>
#include <regex>

#include "tests/support/Sandbox.h"

namespace fs = std::filesystem;

namespace {

std::string Content(const fs::path& path) { return TSandbox::ReadFile(path.string()); }

// The plain files directly in the folder, or anywhere below it, by name.
std::multimap<std::string, fs::path> FilesBelow(const std::string& folder, bool recursive) {
    std::multimap<std::string, fs::path> files;
    // Listing errors are swallowed: a missing folder yields no files, and an error partway through
    // stops the walk with what was collected so far.
    std::error_code ec;
    const auto add = [&](const fs::directory_entry& entry) {
        std::error_code typeError;
        if (entry.is_regular_file(typeError)) files.emplace(entry.path().filename().string(), entry.path());
    };
    if (recursive) {
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) add(*it);
    } else {
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) add(*it);
    }
    return files;
}

bool IsTransferNameOf(const std::string& transferName, const std::string& input, const std::string& code) {
    // The suffix between stem and extension must be digits, optionally preceded by an
    // underscore-led number. Example: input report.csv with code AB gives stem AB_report and
    // extension .csv; AB_report123.csv leaves 123 and matches, AB_reportX.csv does not, and
    // AB_report.csv fails the size check.
    static const std::regex kSuffix("(_[0-9]+)?[0-9]+");
    const std::size_t dot = input.rfind('.');
    const std::string stem = code + "_" + (dot == std::string::npos ? input : input.substr(0, dot));
    const std::string extension = dot == std::string::npos ? "" : input.substr(dot);
    if (transferName.size() <= stem.size() + extension.size() || !transferName.starts_with(stem) ||
        !transferName.ends_with(extension)) {
        return false;
    }
    const std::string suffix = transferName.substr(stem.size(), transferName.size() - stem.size() - extension.size());
    return std::regex_match(suffix, kSuffix);
}

}  // namespace

::testing::AssertionResult NothingLost(const std::map<std::string, std::string>& inputs, const std::string& dataDir,
                                       const std::string& bakDir, const std::vector<std::string>& storeDirs,
                                       const std::string& code) {
    const auto data = FilesBelow(dataDir, false);
    const auto bak = FilesBelow(bakDir, false);
    std::multimap<std::string, fs::path> stored;
    for (const std::string& folder : storeDirs) stored.merge(FilesBelow(folder, true));

    for (const auto& [name, content] : inputs) {
        // A same-named file in the data folder decides the input alone: differing bytes fail at
        // once, and the backup is not consulted.
        if (const auto at = data.find(name); at != data.end()) {
            if (Content(at->second) != content) {
                return ::testing::AssertionFailure() << name << " changed in its data folder " << dataDir;
            }
            continue;
        }
        bool sent = false;
        for (const auto& [transferName, copy] : bak) {
            // A backup copy counts only if its bytes match and a stored file of the same transfer
            // name also has those bytes.
            if (sent || !IsTransferNameOf(transferName, name, code) || Content(copy) != content) continue;
            const auto [first, last] = stored.equal_range(transferName);
            for (auto it = first; it != last && !sent; ++it) sent = Content(it->second) == content;
        }
        if (!sent) {
            return ::testing::AssertionFailure() << name << " is neither in " << dataDir
                                                 << " nor both on the server and in " << bakDir;
        }
    }
    return ::testing::AssertionSuccess();
}
