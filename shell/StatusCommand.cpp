/*
 * Turns the agent's status file into a monitoring-plugin answer. RunStatusCommand reads the
 * threshold switches and takes the first status file candidate that exists. It then adds whether
 * the lock file is held and whether the named process runs, and hands this reading to
 * EvaluateStatus. The verdict's exit code picks the word in the summary line and the process exit
 * status; details or the raw JSON follow only when the file was read. ParseDuration and
 * DurationText convert between switch texts, seconds and readable ages.
 */
#include "shell/StatusCommand.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <vector>

#include "foundation/VeltCommandLine.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/VeltUtilsDateTimeOperations.h"
#include "foundation/platform/StatusFiles.h"
#include "shell/Monitor.h"
#include "shell/OController.h"

namespace {

constexpr const char* kService = "ZELKOTRANSFER";
// Indexed by the kStatus values 0 to 3, so each exit status picks its own word.
constexpr std::array<const char*, 4> kExitNames = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// Line(kStatusCritical, "x") gives "ZELKOTRANSFER CRITICAL - x".
std::string Line(int exit, const std::string& text) {
    return std::string(kService) + " " + kExitNames[static_cast<std::size_t>(exit)] + " - " + text;
}

// 1 gives "1 file"; 0 and 2 give "0 files" and "2 files".
std::string Files(std::int64_t count) { return std::to_string(count) + (count == 1 ? " file" : " files"); }

// The figures every summary of a running agent ends with, and their performance data.
std::string Figures(const TAgentStatus& status) {
    // The text before " | " is for people and the part after it is performance data. The trailing
    // c on processed and errors marks them as counters in that format.
    return StateName(status.iState) + ", " + std::to_string(status.iQueueFiles) + " queued, " +
           std::to_string(status.iWaitingFiles) + " waiting, " + std::to_string(status.iFilesProcessed) +
           " processed, " + std::to_string(status.iFilesErrors) + " errors | queued=" +
           std::to_string(status.iQueueFiles) + " waiting=" + std::to_string(status.iWaitingFiles) +
           " processed=" + std::to_string(status.iFilesProcessed) + "c errors=" +
           std::to_string(status.iFilesErrors) + "c";
}

void PrintDetails(const TStatusReading& reading, std::ostream& out) {
    const TAgentStatus& s = reading.rStatus;
    // 0 stands for a time never set and prints as "none".
    const auto time = [](std::int64_t t) { return t == 0 ? std::string("none") : UnixTimeAsText(t); };
    out << "program: ZELKO KMR Transfer " << s.sVersion << ", process " << s.iPid << ", started " << time(s.iStarted)
        << "\n";
    out << "state: " << StateName(s.iState) << " (" << s.iState << ")";
    if (s.iWatchingSince != 0) out << " since " << time(s.iWatchingSince);
    out << "\n";
    out << "queue: " << Files(s.iQueueFiles) << "\n";
    out << "data folders: " << Files(s.iWaitingFiles) << " waiting";
    if (s.iOldestWaiting != 0) out << ", the oldest since " << time(s.iOldestWaiting);
    out << " (looked at " << time(s.iLookedAt) << ")\n";
    for (const auto& folder : s.aUnreadable) out << "unreadable data folder: " << folder.sLine << "\n";
    out << "since the start: " << s.iFilesQueued << " queued, " << s.iFilesProcessed << " processed, "
        << s.iFilesErrors << " errors\n";
    out << "last delivery: ";
    if (s.iLastDeliveryTime == 0) {
        out << "none\n";
    } else {
        out << time(s.iLastDeliveryTime) << ", " << Files(s.iLastDeliveryFiles) << " to " << s.sLastDeliveryHost
            << "\n";
    }
    out << "sending: "
        << (s.iFailingSince == 0 ? std::string("works")
                                 : "fails since " + time(s.iFailingSince) + ": " + OneLine(s.sFailingReason))
        << "\n";
    out << "last error: " << (s.iLastErrorTime == 0 ? std::string("none")
                                                    : time(s.iLastErrorTime) + ": " + OneLine(s.sLastError))
        << "\n";
    out << "certificate: "
        << (s.iCertificateNotAfter == 0 ? std::string("end of validity unknown")
                                        : "valid until " + time(s.iCertificateNotAfter))
        << ", SHA-256 " << (s.sCertificateSha256.empty() ? std::string("not stored") : s.sCertificateSha256) << "\n";
    out << "status file: " << reading.sFile << ", written " << time(s.iUpdated) << "\n";
}

}  // namespace

std::optional<std::int64_t> ParseDuration(const std::string& text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // At most nine digits and at most one unit letter, so "" and "15mm" fail here. Nine digits
    // times 86400 still fits in 64 bits.
    if (digits == 0 || digits > 9 || text.size() > digits + 1) return std::nullopt;
    const std::int64_t number = std::stoll(text.substr(0, digits));
    // No letter means seconds: "90" gives 90, "15m" gives 900, and "2x" fails at the switch.
    const char unit = digits < text.size() ? text[digits] : 's';
    switch (unit) {
        case 's': return number;
        case 'm': return number * 60;
        case 'h': return number * 3600;
        case 'd': return number * 86400;
        default: return std::nullopt;
    }
}

std::string DurationText(std::int64_t seconds) {
    struct TUnit {
        std::int64_t iSeconds;
        const char* sName;
    };
    static constexpr TUnit kUnits[] = {{86400, "day"}, {3600, "hour"}, {60, "minute"}, {1, "second"}};
    for (const TUnit& unit : kUnits) {
        // Picks the largest unit that fits, with seconds as the last resort: 4000 gives "1 hour",
        // 59 gives "59 seconds" and 0 gives "0 seconds". The loop always returns, so the empty
        // text below is not reached.
        if (seconds >= unit.iSeconds || unit.iSeconds == 1) {
            const std::int64_t count = seconds / unit.iSeconds;
            return std::to_string(count) + " " + unit.sName + (count == 1 ? "" : "s");
        }
    }
    return "";
}

TStatusVerdict EvaluateStatus(const TStatusReading& reading, const TStatusThresholds& thresholds, std::int64_t now) {
    using TKind = TStatusReading::TKind;
    // Without a read file the verdict depends only on the kind. No file is unknown when the lock
    // is held and critical when it is not; an untrusted or unreadable file is unknown.
    switch (reading.eKind) {
        case TKind::NoFile:
            if (reading.lLockHeld) return {kStatusUnknown, Line(kStatusUnknown, "an agent runs but has written no status yet")};
            return {kStatusCritical, Line(kStatusCritical, "not running (no status file)")};
        case TKind::Untrusted:
            return {kStatusUnknown, Line(kStatusUnknown, "status file " + reading.sFile + " not trusted: " + reading.sReason)};
        case TKind::Unreadable:
            return {kStatusUnknown,
                    Line(kStatusUnknown, "status file " + reading.sFile + " cannot be read: " + reading.sReason)};
        case TKind::Read: break;
    }
    const TAgentStatus& s = reading.rStatus;
    // A held lock whose process is gone means a copy holds the lock while the file still names the
    // earlier process, so the answer is unknown. Without the lock the answer is critical whether
    // or not the pid exists.
    if (!reading.lLockHeld || !reading.lProcessExists) {
        if (reading.lLockHeld) {
            return {kStatusUnknown, Line(kStatusUnknown, "an agent is starting; the status file is of process " +
                                                             std::to_string(s.iPid) + ", which has ended")};
        }
        return {kStatusCritical, Line(kStatusCritical, "not running (process " + std::to_string(s.iPid) +
                                                           " has ended; its last state: " + StateName(s.iState) +
                                                           ", written " + UnixTimeAsText(s.iUpdated) + ")")};
    }

    std::vector<std::string> critical, warning, note;
    // A refused certificate always counts as critical, and the sending-failure line is then left
    // out.
    if (!s.sCertificateRefused.empty()) {
        critical.push_back("a server's certificate is refused: " + OneLine(s.sCertificateRefused, 160));
    } else if (s.iFailingSince != 0) {
        // Clamped at 0, so a failure start later than now reads as 0 seconds. Below the threshold
        // it is only a note: failing for 600 s against the 900 s default shows in the line without
        // raising the exit.
        const std::int64_t failing = std::max<std::int64_t>(now - s.iFailingSince, 0);
        const std::string text = "sending fails for " + DurationText(failing) + ": " + OneLine(s.sFailingReason, 120);
        (failing >= thresholds.iFailingCritical ? critical : note).push_back(text);
    }
    const bool watching = s.iState == stWatching;
    // The age of waiting input counts only while watching. In other states the not-watching
    // warning below stands for it.
    if (watching && s.iOldestWaiting != 0 && now - s.iOldestWaiting >= thresholds.iWaitingCritical) {
        critical.push_back("the oldest waiting input is " + DurationText(now - s.iOldestWaiting) + " old");
    }
    if (!watching) warning.push_back("not watching (" + StateName(s.iState) + ")");
    for (const auto& folder : s.aUnreadable) warning.push_back("data folder " + folder.sFolder + " cannot be read");
    // Warns from the threshold on, and also once the certificate has ended. 10 days left against
    // the 14-day default gives "ends in 10 days".
    if (s.iCertificateNotAfter != 0 && s.iCertificateNotAfter - now <= thresholds.iCertificateWarning) {
        warning.push_back(s.iCertificateNotAfter <= now
                              ? "the pinned certificate ended " + UnixTimeAsText(s.iCertificateNotAfter)
                              : "the pinned certificate ends in " + DurationText(s.iCertificateNotAfter - now));
    }

    // Any critical item wins over any warning; notes never change the exit.
    const int exit = !critical.empty() ? kStatusCritical : !warning.empty() ? kStatusWarning : kStatusOk;
    std::string problems;
    // Critical items come first, then warnings, then notes, each followed by "; ", and the figures
    // close the line.
    for (const auto* list : {&critical, &warning, &note}) {
        for (const std::string& text : *list) problems += text + "; ";
    }
    return {exit, Line(exit, problems + Figures(s))};
}

int RunStatusCommand(const TEnvironment& environment, const TCommandLine& commandLine, std::ostream& out) {
    TStatusThresholds thresholds;
    const std::pair<const char*, std::int64_t*> switches[] = {
        {"failing-critical", &thresholds.iFailingCritical},
        {"waiting-critical", &thresholds.iWaitingCritical},
        {"certificate-warning", &thresholds.iCertificateWarning}};
    // Each given switch must parse as a duration. The first one that does not ends the command
    // with unknown before any file is read.
    for (const auto& [name, value] : switches) {
        const std::optional<std::string> given = commandLine.SwitchValue(name);
        if (!given) continue;
        const std::optional<std::int64_t> seconds = ParseDuration(*given);
        if (!seconds) {
            out << Line(kStatusUnknown, std::string("--") + name + "=" + *given +
                                            " is not a duration (seconds, or a number with s, m, h or d)")
                << std::endl;
            return kStatusUnknown;
        }
        *value = *seconds;
    }

    TStatusReading reading;
    // The first candidate that exists decides, even when it is untrusted or unreadable; later
    // candidates are not tried.
    for (const std::string& candidate : TMonitor::StatusFileCandidates(environment)) {
        const platform::TOwnFile file = platform::ReadOwnFile(candidate);
        if (file.eState == platform::TOwnFileState::Missing) continue;
        reading.sFile = candidate;
        reading.sReason = file.sReason;
        if (file.eState == platform::TOwnFileState::Untrusted) {
            reading.eKind = TStatusReading::TKind::Untrusted;
        } else if (file.eState == platform::TOwnFileState::Failed) {
            reading.eKind = TStatusReading::TKind::Unreadable;
        } else if (const auto status = ParseStatusJson(file.sContent, reading.sReason)) {
            reading.eKind = TStatusReading::TKind::Read;
            reading.rStatus = *status;
            reading.sContent = file.sContent;
        } else {
            reading.eKind = TStatusReading::TKind::Unreadable;
        }
        break;
    }
    // The lock is checked even when there is no file, which tells a starting agent from one not
    // running. The pid is checked only when a file was read, since only then is one known.
    reading.lLockHeld = platform::FileLockHeld(TMonitor::LockFilePath(environment));
    reading.lProcessExists = reading.eKind == TStatusReading::TKind::Read && platform::ProcessExists(reading.rStatus.iPid);

    const TStatusVerdict verdict = EvaluateStatus(reading, thresholds, UnixNow());
    out << verdict.sLine << "\n";
    // Details follow only a read file: the raw content with --json, otherwise the readable report.
    if (reading.eKind == TStatusReading::TKind::Read) {
        if (commandLine.HasSwitch("json")) {
            out << reading.sContent;
        } else {
            PrintDetails(reading, out);
        }
    }
    out.flush();
    // The process exit status is the verdict's, 0 to 3.
    return verdict.iExit;
}
