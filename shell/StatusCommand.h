#pragma once
// `zelkotransfer --status`: reads the running agent's status file and answers as
// monitoring plugins do: one summary line first, then the details (or the JSON with
// --json), and the exit status 0 OK, 1 warning, 2 critical, 3 unknown.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "shell/AgentStatus.h"

class TCommandLine;
class TEnvironment;

inline constexpr int kStatusOk = 0;
inline constexpr int kStatusWarning = 1;
inline constexpr int kStatusCritical = 2;
inline constexpr int kStatusUnknown = 3;

// In seconds. Switches: --failing-critical, --waiting-critical, --certificate-warning.
struct TStatusThresholds {
    std::int64_t iFailingCritical = 15 * 60;        // sending fails this long
    std::int64_t iWaitingCritical = 60 * 60;        // the oldest waiting input is this old
    std::int64_t iCertificateWarning = 14 * 86400;  // the pinned certificate ends within this
};

// What was found of the agent.
struct TStatusReading {
    enum class TKind { NoFile, Untrusted, Unreadable, Read };
    TKind eKind = TKind::NoFile;
    std::string sFile;
    std::string sReason;  // why untrusted or unreadable
    TAgentStatus rStatus;  // when read
    std::string sContent;  // the file as read
    bool lLockHeld = false;       // some copy of the agent holds the lock file
    bool lProcessExists = false;  // the process the file names exists
};

struct TStatusVerdict {
    int iExit = kStatusUnknown;
    std::string sLine;  // the summary line, without line break
};

TStatusVerdict EvaluateStatus(const TStatusReading& reading, const TStatusThresholds& thresholds, std::int64_t now);

// "90" (seconds), "90s", "15m", "1h", "14d"; none when it is not such a text.
std::optional<std::int64_t> ParseDuration(const std::string& text);
// "17 minutes", "2 hours", "5 days": the largest whole unit.
std::string DurationText(std::int64_t seconds);

// The whole command: finds and checks the file, prints, returns the exit status.
int RunStatusCommand(const TEnvironment& environment, const TCommandLine& commandLine, std::ostream& out);
