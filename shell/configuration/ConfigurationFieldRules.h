#pragma once
// The rules the configuration screen checks typed values by before it saves: host
// names, ports, the FTP host grid, the watching-rules grid and the days and hours of
// the automatic upgrade. Texts are trimmed (and host names lower-cased) in place, as the
// screen writes them back into its fields.
#include <array>
#include <optional>
#include <string>

#include "shell/configuration/ConfigurationForm.h"

using TFtpHostCells = std::array<std::array<std::string, kFtpHostColumns>, kFtpHostRows>;
using TRuleCells = std::array<std::array<std::string, kRuleColumns>, kRuleRows>;

inline constexpr const char* kBadPortReason = "not valid number (1..65535)";

// Trims and lower-cases the host name; the reason it is refused, empty when it passes.
std::string HostNameFault(std::string& host);
// Trims the port; True (and the port in canonical decimal form) for a whole number from
// 1 to 65535.
bool PortValid(std::string& port);
// The URL begins with "https://", in any letter case.
bool HasHttpsPrefix(const std::string& url);

// A refused grid: the message, and the cell to mark and focus.
struct TCellFault {
    std::string sMessage;
    int iRow = 0;
    int iColumn = 0;
};

// The FTP host grid: one host at least, each with a valid name and port, no two rows
// alike. Trims the rows with a name and writes them canonically; a refused name or port
// is cleared.
std::optional<TCellFault> FtpHostsFault(TFtpHostCells& hosts);

// The watching-rules grid: rules at all, every row empty or complete, no data directory
// twice or equal to its backup directory, every mask a valid regular expression (as
// the collector compiles it). The directories' write permission is the caller's to test.
std::optional<TCellFault> WatchingRulesFault(const TRuleCells& rules);
// A row holding a rule (the screen stores those with a CRS type).
bool RuleRowFilled(const TRuleCells& rules, int row);

// Days and hours of the automatic upgrade, blanks ignored: days are distinct digits 1
// to 7; hours are ranges "first-last" with 0 <= first < last <= 24, first at most 23,
// separated by ",". Empty days allow any hours.
enum class TDaysAndHoursFault { dhNone, dhDays, dhHours };
TDaysAndHoursFault DaysAndHoursFault(const std::string& days, const std::string& hours);
