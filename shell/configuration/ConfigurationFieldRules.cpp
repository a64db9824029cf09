/*
 * Checks the configuration screen's typed values before a save. The host and FTP-grid checks
 * normalise texts in place and return the first fault found, together with the cell to mark. The
 * watching-rules check runs its steps in a fixed order: any rule at all, incomplete rows, repeated
 * directories, then file masks. The earliest failing step decides the message. Numbers go through
 * DigitsValue, which accepts digits only and caps their length before converting.
 */
#include "shell/configuration/ConfigurationFieldRules.h"

#include "collect/OFileMaskMatcher.h"
#include "foundation/VeltUtilsStringOperations.h"

namespace {

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A whole number of digits only; -1 when it is none or too long to be an hour or port.
long DigitsValue(const std::string& text) {
    if (!AllDigits(text)) return -1;
    const std::string significant = TrimLeadingChar(text, '0');
    // More than six significant digits give -1, which also keeps std::stol far from overflow.
    if (significant.size() > 6) return -1;
    return significant.empty() ? 0 : std::stol(significant);
}

// Only spaces are removed; tabs and other blanks stay and then fail the digit checks.
std::string WithoutBlanks(const std::string& text) {
    std::string result;
    for (const char c : text) {
        if (c != ' ') result += c;
    }
    return result;
}

// "0-24" and "23-24" pass; "8-8", "9-8", "24-25" and "-5" fail. "1-2-3" fails because "2-3" is not
// all digits.
bool HourRangeValid(const std::string& range) {
    const std::size_t dash = range.find('-');
    if (dash == std::string::npos) return false;
    const long first = DigitsValue(range.substr(0, dash));
    const long last = DigitsValue(range.substr(dash + 1));
    return first >= 0 && first <= 23 && last >= 1 && last <= 24 && first < last;
}

// Each character must be 1..7 and must not appear again later: "135" passes, "11" and "8" fail.
bool DaysValid(const std::string& days) {
    for (std::size_t i = 0; i < days.size(); ++i) {
        if (days[i] < '1' || days[i] > '7' || days.find(days[i], i + 1) != std::string::npos) return false;
    }
    return true;
}

// Ranges are split at commas, so "8-12,14-18" passes, while "8-12," fails on its empty last range.
bool HoursValid(const std::string& hours) {
    if (hours.empty()) return true;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = hours.find(',', from);
        if (!HourRangeValid(hours.substr(from, comma == std::string::npos ? std::string::npos : comma - from))) {
            return false;
        }
        if (comma == std::string::npos) return true;
        from = comma + 1;
    }
}

bool RowEmpty(const TRuleCells& rules, int row) {
    for (const std::string& cell : rules[row]) {
        if (!cell.empty()) return false;
    }
    return true;
}

// Names the first empty column of a partly filled row, read from the left.
std::string IncompleteRowMessage(int column) {
    switch (column) {
        case kRuleCRSType: return "Watching rules incomplete-no CRS type !\t";
        case kRuleDataDir: return "Watching rules incomplete-no data directory type !\t";
        case kRuleBakDir: return "Watching rules incomplete-no backup directory !\t";
        case kRuleFileMask: return "Watching rules incomplete-file mask not defined !\t";
        default: return "Watching rules incomplete-action for file mask not defined !\t";
    }
}

// Rows that are wholly empty or wholly filled are skipped; only partly filled rows are reported.
std::optional<TCellFault> IncompleteRowFault(const TRuleCells& rules) {
    for (int row = 0; row < kRuleRows; ++row) {
        if (RowEmpty(rules, row) || RuleRowFilled(rules, row)) continue;
        for (int column = 0; column < kRuleColumns; ++column) {
            if (rules[row][column].empty()) return TCellFault{IncompleteRowMessage(column), row, column};
        }
    }
    return std::nullopt;
}

// Directories are compared as exact strings, so paths that differ in letter case or in a trailing
// separator count as different. A repeat is reported at the later row.
std::optional<TCellFault> DirectoryFault(const TRuleCells& rules) {
    for (int row = 0; row < kRuleRows; ++row) {
        if (!RuleRowFilled(rules, row)) continue;
        for (int earlier = 0; earlier < row; ++earlier) {
            if (RuleRowFilled(rules, earlier) && rules[earlier][kRuleDataDir] == rules[row][kRuleDataDir]) {
                return TCellFault{"Data directory repeated !\t", row, kRuleDataDir};
            }
        }
    }
    for (int row = 0; row < kRuleRows; ++row) {
        if (RuleRowFilled(rules, row) && rules[row][kRuleDataDir] == rules[row][kRuleBakDir]) {
            return TCellFault{"Data directory and backup directory are equal !\t", row, kRuleBakDir};
        }
    }
    return std::nullopt;
}

// One matcher is reused for every row; a failed Load supplies the text shown in the message.
std::optional<TCellFault> FileMaskFault(const TRuleCells& rules) {
    TFileMaskMatcher matcher;
    for (int row = 0; row < kRuleRows; ++row) {
        if (RuleRowFilled(rules, row) && !matcher.Load(rules[row][kRuleFileMask])) {
            return TCellFault{"Bad file mask ( " + matcher.ErrorText() + " ) !\t", row, kRuleFileMask};
        }
    }
    return std::nullopt;
}

}  // namespace

// The host is trimmed and lower-cased in place, even when it is refused; an empty return means it
// passes.
std::string HostNameFault(std::string& host) {
    host = LowerCaseAscii(TrimBlanks(host));
    if (host.find("..") != std::string::npos) return "found ..  in host name";
    if (host.find(',') != std::string::npos) return "found , in host name";
    return "";
}

// "  080 " becomes "80" and passes; "0", "65536" and "8o" fail and leave the port trimmed but
// otherwise unchanged.
bool PortValid(std::string& port) {
    port = TrimBlanks(port);
    const long value = DigitsValue(port);
    if (value < 1 || value > 65535) return false;
    port = std::to_string(value);
    return true;
}

// substr copes with strings shorter than eight characters, which then simply do not match.
bool HasHttpsPrefix(const std::string& url) { return LowerCaseAscii(url.substr(0, 8)) == "https://"; }

std::optional<TCellFault> FtpHostsFault(TFtpHostCells& hosts) {
    bool anyName = false;
    // A name made of blanks alone does not count as a host here.
    for (auto& row : hosts) anyName = anyName || !TrimBlanks(row[kFtpHostName]).empty();
    if (!anyName) return TCellFault{"At least one host name have to be defined !\t", 0, kFtpHostName};
    for (int row = 0; row < kFtpHostRows; ++row) {
        std::string& name = hosts[row][kFtpHostName];
        if (TrimBlanks(name).empty()) continue;
        const std::string reason = HostNameFault(name);
        if (!reason.empty()) {
            name.clear();
            return TCellFault{"Bad host name ( " + reason + " ) !\t", row, kFtpHostName};
        }
        std::string& port = hosts[row][kFtpHostPort];
        // The port is checked only in rows that have a name.
        if (!PortValid(port)) {
            port.clear();
            return TCellFault{"Bad host port-" + std::string(kBadPortReason) + " !\t", row, kFtpHostPort};
        }
    }
    // The comparison runs after names were lower-cased and ports made canonical, so "Host" with
    // "021" equals "host" with "21"; the fault is reported at the first of the two rows.
    for (int first = 0; first < kFtpHostRows; ++first) {
        for (int second = first + 1; second < kFtpHostRows; ++second) {
            if (hosts[first][kFtpHostName].empty() || hosts[second][kFtpHostName].empty()) continue;
            if (hosts[first][kFtpHostName] + " " + hosts[first][kFtpHostPort] ==
                hosts[second][kFtpHostName] + " " + hosts[second][kFtpHostPort]) {
                return TCellFault{"Host and port are equal !\t", first, kFtpHostName};
            }
        }
    }
    return std::nullopt;
}

bool RuleRowFilled(const TRuleCells& rules, int row) {
    for (const std::string& cell : rules[row]) {
        if (cell.empty()) return false;
    }
    return true;
}

// Without any CRS type at all, the grid is refused before any row is examined.
std::optional<TCellFault> WatchingRulesFault(const TRuleCells& rules) {
    bool anyCRSType = false;
    for (const auto& row : rules) anyCRSType = anyCRSType || !row[kRuleCRSType].empty();
    if (!anyCRSType) return TCellFault{"Watching rules incomplete-no directories data !\t", 0, kRuleCRSType};
    if (auto fault = IncompleteRowFault(rules)) return fault;
    if (auto fault = DirectoryFault(rules)) return fault;
    return FileMaskFault(rules);
}

// Blank days allow any hours, even malformed ones; the hours are checked only after the days pass.
TDaysAndHoursFault DaysAndHoursFault(const std::string& days, const std::string& hours) {
    const std::string compactDays = WithoutBlanks(days);
    if (compactDays.empty()) return TDaysAndHoursFault::dhNone;
    if (!DaysValid(compactDays)) return TDaysAndHoursFault::dhDays;
    return HoursValid(WithoutBlanks(hours)) ? TDaysAndHoursFault::dhNone : TDaysAndHoursFault::dhHours;
}
