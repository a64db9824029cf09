// `zelkotransfer --status` as monitoring reads it: the verdict for each kind of agent
// (none, stale, running and well, idle, failing, files waiting too long, a certificate
// about to end), the status file read back as written, and a file another account could
// have made or changed, which is never believed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "foundation/VeltCommandLine.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/VeltUtilsDateTimeOperations.h"
#include "foundation/platform/StatusFiles.h"
#include "shell/AgentStatus.h"
#include "shell/Monitor.h"
#include "shell/PinnedCertificate.h"
#include "shell/StatusCommand.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/Fixtures.h"
#include "tests/foundation/HelperProcess.h"

namespace {

// A fixed clock for the verdict tests: every time in Watching and its variants is an offset from
// it, so ages such as 16 minutes or 5 days come out exact.
constexpr std::int64_t kNow = 1750000000;

// An agent watching well at kNow (or at the time given).
TAgentStatus Watching(std::int64_t now = kNow) {
    // Updated 5 seconds before now, no failure, the oldest waiting input 120 seconds old and the
    // certificate 90 days ahead: a status clear of every threshold, so each variant below changes
    // only the fields its case is about.
    TAgentStatus status;
    status.sVersion = "3.9.28.831";
    status.iPid = 4321;
    status.iStarted = now - 3600;
    status.iUpdated = now - 5;
    status.iState = 7;
    status.iWatchingSince = now - 3590;
    status.iQueueFiles = 1;
    status.iWaitingFiles = 2;
    status.iOldestWaiting = now - 120;
    status.iFilesQueued = 14;
    status.iFilesProcessed = 12;
    status.iFilesErrors = 1;
    status.iLastDeliveryTime = now - 60;
    status.iLastDeliveryFiles = 2;
    status.sLastDeliveryHost = "filekey.example.com";
    status.iCertificateNotAfter = now + 90 * 86400;
    return status;
}

// What the command sees for a live agent: the file was read, the agent's lock is held and its
// process exists, so tests vary only the status inside.
TStatusReading Running(const TAgentStatus& status) {
    TStatusReading reading;
    reading.eKind = TStatusReading::TKind::Read;
    reading.rStatus = status;
    reading.lLockHeld = true;
    reading.lProcessExists = true;
    return reading;
}

// A substring test, so each expectation may give just the start or a middle part of the verdict
// line.
bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Exit codes pair with the verdict words: 0 OK, 1 WARNING, 2 CRITICAL and 3 UNKNOWN, as the
// expected lines show.
TEST(StatusVerdictTest, EachKindOfAgentGetsTheExitAndTheReasonMonitoringExpects) {
    TAgentStatus idle = Watching();
    idle.iState = 4;
    TAgentStatus failingLong = Watching();
    // Failing for 16 minutes here against 3 minutes below: the default failing threshold must lie
    // between them for the two cases to exit 2 and 0.
    failingLong.iFailingSince = kNow - 16 * 60;
    failingLong.sFailingReason = "error-unable to connect to remote-error code: 7";
    TAgentStatus failingShort = failingLong;
    failingShort.iFailingSince = kNow - 3 * 60;
    TAgentStatus oldInput = Watching();
    // Input waiting 2 hours, where the healthy status has 120 seconds, turns the verdict critical.
    oldInput.iOldestWaiting = kNow - 2 * 3600;
    TAgentStatus certificateEnding = Watching();
    // Five days left instead of 90 gives only a warning.
    certificateEnding.iCertificateNotAfter = kNow + 5 * 86400;
    // A refused certificate does not wait for the failing threshold: it will not mend itself.
    TAgentStatus certificateRefused = failingShort;
    certificateRefused.sCertificateRefused = "error-unknown remote certificate-https://filekey.test presents sha-256 AB";
    certificateRefused.sFailingReason = certificateRefused.sCertificateRefused;
    TAgentStatus unreadable = Watching();
    unreadable.aUnreadable = {{"/srv/ama", "warning-data directory /srv/ama of rule 1 cannot be read ( x )"}};

    // A default-constructed reading stands for nothing found and gives the critical "no status
    // file" line.
    TStatusReading none;
    TStatusReading starting;
    // Only the lock is held and no file was read, as when an agent has started but not yet
    // written; this is UNKNOWN (3), not CRITICAL.
    starting.lLockHeld = true;
    TStatusReading stale = Running(Watching());
    // A file was read, but its lock is free and its process gone: the agent has ended, and its
    // last status still shows in the message.
    stale.lLockHeld = false;
    stale.lProcessExists = false;
    TStatusReading untrusted;
    // An untrusted reading carries its file and reason; the verdict repeats the reason after "not
    // trusted:".
    untrusted.eKind = TStatusReading::TKind::Untrusted;
    untrusted.sFile = "/run/user/1000/zelkotransfer.status.json";
    untrusted.sReason = "its group or other users may write it";

    const struct {
        const char* name;
        TStatusReading reading;
        int exit;
        const char* says;
    } cases[] = {
        {"no agent", none, 2, "ZELKOTRANSFER CRITICAL - not running (no status file)"},
        {"stale file", stale, 2, "ZELKOTRANSFER CRITICAL - not running (process 4321 has ended; its last state: watching"},
        {"starting", starting, 3, "ZELKOTRANSFER UNKNOWN - an agent runs but has written no status yet"},
        {"untrusted", untrusted, 3, "not trusted: its group or other users may write it"},
        {"watching", Running(Watching()), 0,
         "ZELKOTRANSFER OK - watching, 1 queued, 2 waiting, 12 processed, 1 errors | queued=1 waiting=2 "
         "processed=12c errors=1c"},
        {"idle", Running(idle), 1, "ZELKOTRANSFER WARNING - not watching (idle); idle, "},
        {"failing long", Running(failingLong), 2,
         "ZELKOTRANSFER CRITICAL - sending fails for 16 minutes: error-unable to connect to remote-error code: 7; "},
        {"failing short", Running(failingShort), 0, "ZELKOTRANSFER OK - sending fails for 3 minutes: error-unable"},
        {"certificate refused", Running(certificateRefused), 2,
         "ZELKOTRANSFER CRITICAL - a server's certificate is refused: error-unknown remote certificate-https://"},
        {"old input", Running(oldInput), 2, "CRITICAL - the oldest waiting input is 2 hours old; "},
        {"certificate", Running(certificateEnding), 1, "WARNING - the pinned certificate ends in 5 days; "},
        {"unreadable folder", Running(unreadable), 1, "WARNING - data folder /srv/ama cannot be read; "},
    };
    for (const auto& c : cases) {
        // TStatusThresholds{} gives the default thresholds the table's exits depend on, and kNow
        // is passed so ages are measured from the fixed clock.
        const TStatusVerdict verdict = EvaluateStatus(c.reading, TStatusThresholds{}, kNow);
        EXPECT_EQ(verdict.iExit, c.exit) << c.name << ": " << verdict.sLine;
        EXPECT_TRUE(Holds(verdict.sLine, c.says)) << c.name << ": " << verdict.sLine;
    }

    // The thresholds are the switches'.
    TStatusThresholds patient;
    // Twenty minutes is more than the 16 minutes failingLong has been failing, so the reading that
    // was CRITICAL becomes OK.
    patient.iFailingCritical = 20 * 60;
    EXPECT_EQ(EvaluateStatus(Running(failingLong), patient, kNow).iExit, 0);
}

TEST(StatusVerdictTest, DurationsAreSecondsOrANumberWithItsUnit) {
    const struct {
        const char* text;
        std::optional<std::int64_t> seconds;
    } cases[] = {{"90", 90},  {"90s", 90},       {"15m", 900},      {"1h", 3600},      {"14d", 14 * 86400},
                 {"", {}},    {"m", {}},         {"15x", {}},       {"1.5h", {}},      {"-5m", {}},
                 {"15mm", {}}, {"9999999999", {}}};
    // A bare number is seconds, and one suffix of s, m, h or d multiplies it, e.g. 14d is 14 ×
    // 86400 = 1209600; empty text, a lone unit, an unknown or doubled unit, a fraction, a sign and
    // the over-long number are all rejected.
    for (const auto& c : cases) EXPECT_EQ(ParseDuration(c.text), c.seconds) << c.text;
    EXPECT_EQ(DurationText(59), "59 seconds");
    EXPECT_EQ(DurationText(60), "1 minute");
    // Only the largest whole unit is given: 172805 seconds is "2 days" with the 5 seconds dropped,
    // and 60 seconds is the singular "1 minute".
    EXPECT_EQ(DurationText(2 * 86400 + 5), "2 days");
}

TEST(AgentStatusTest, TheStatusFileReadsBackAsWrittenAndTheCertificateTimeIsUnderstood) {
    TAgentStatus status = Watching();
    status.iFailingSince = kNow - 10;
    // Pipes, CR LF and quotes in these strings, and the quoted path below, check that StatusJson
    // escapes what ParseStatusJson restores, so the round trip compares equal.
    status.sFailingReason = "error-unknown remote certificate|Certificate:\r\n    Data: \"x\"|";
    status.sCertificateRefused = status.sFailingReason;
    status.iLastErrorTime = kNow - 10;
    status.sLastError = status.sFailingReason;
    status.aUnreadable = {{"/srv/data \"ama\"", "warning-data directory /srv/data \"ama\" of rule 1 not found"}};
    status.sCertificateSha256 = "AB:CD";
    std::string error;
    const auto read = ParseStatusJson(StatusJson(status), error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(*read, status);

    // Empty text, a cut-off object, an object with no fields, an array and a version given as a
    // number must each fail to parse.
    for (const char* broken : {"", "{", "{}", "[1,2]", R"({"version": 3})"}) {
        EXPECT_FALSE(ParseStatusJson(broken, error)) << broken;
    }

    EXPECT_EQ(CertificateTimeToUnix("Jun 15 15:06:40 2025 GMT"), 1750000000);
    // The day of the month may be padded with a space instead of a second digit.
    EXPECT_EQ(CertificateTimeToUnix("Jan  1 00:00:00 2038 GMT"), 2145916800);
    // An impossible day, a zone other than GMT and trailing text each give 0, the value for a time
    // not understood.
    for (const char* bad : {"", "Jun 31 00:00:00 2025 GMT", "Jun 15 15:06:40 2025 CET", "Jun 15 15:06:40 2025 GMT x"}) {
        EXPECT_EQ(CertificateTimeToUnix(bad), 0) << bad;
    }
}

// The real command on files in a sandbox: the runtime directory first, else the data folder.
class StatusCommandTest : public TElevatedTest {
protected:
    // runtime is declared before runtimeVariable, so it is already set when XDG_RUNTIME_DIR is
    // pointed at it for the fixture's lifetime; mode 0700 keeps the directory private, the
    // condition under which the command looks there first.
    StatusCommandTest() : runtime(sandbox.Folder("runtime")), runtimeVariable("XDG_RUNTIME_DIR", runtime) {
        chmod(runtime.c_str(), 0700);
    }

    // Runs the status command in-process with the fixture's environment and hands back its exit
    // code and everything it printed.
    int Run(const std::vector<std::string>& arguments, std::string& output) {
        std::ostringstream out;
        const int exit = RunStatusCommand(environment, TCommandLine(arguments), out);
        output = out.str();
        return exit;
    }
    std::string StatusFile() const { return runtime + "/zelkotransfer.status.json"; }

    std::string runtime;
    TEnvironmentVariable runtimeVariable;
};

TEST_F(StatusCommandTest, AFileAnotherAccountMadeOrMayChangeIsNotBelieved) {
    // The agent, as far as the lock tells, runs.
    THelperProcess holder(std::string(ZELKO_TEST_HELPER_DIR) + "/lock_holder", {TMonitor::LockFilePath(environment), "alice"});
    // The helper prints "locked" once it holds the agent's lock, and waiting for that line keeps
    // the command from checking the lock before it is taken.
    ASSERT_EQ(holder.ReadLine(), "locked");
    // The real command reads the clock itself, so the status is made relative to the current time
    // rather than kNow, and it names the helper's process as the agent.
    TAgentStatus status = Watching(UnixNow());
    status.iPid = holder.Pid();
    const std::string json = StatusJson(status);
    std::string output;

    // Mode 0600, owner only, is what the command accepts: the verdict is OK and the text goes on
    // with a program line.
    ASSERT_TRUE(platform::PublishFile(StatusFile(), json, 0600));
    EXPECT_EQ(Run({"--status"}, output), 0) << output;
    EXPECT_TRUE(Holds(output, "\nprogram: ZELKO KMR Transfer 3.9.28.831, process ")) << output;
    EXPECT_EQ(Run({"--status", "--json"}, output), 0) << output;
    // With --json, everything after the verdict line is the status file's content, byte for byte.
    EXPECT_EQ(output.substr(output.find('\n') + 1), json);

    // 0620 adds group write, which is enough for the file to be refused with exit 3.
    chmod(StatusFile().c_str(), 0620);
    EXPECT_EQ(Run({"--status"}, output), 3) << output;
    EXPECT_TRUE(Holds(output, "not trusted: its group or other users may write it")) << output;

    chmod(StatusFile().c_str(), 0600);
    // Handing the file to uid 65534 needs a process allowed to change owners; the assertion stops
    // the test when that fails, instead of letting it test nothing.
    ASSERT_EQ(chown(StatusFile().c_str(), 65534, 65534), 0);
    EXPECT_EQ(Run({"--status"}, output), 3) << output;
    EXPECT_TRUE(Holds(output, "not trusted: it belongs to another user (uid 65534)")) << output;

    std::filesystem::remove(StatusFile());
    // The link points at a file with the same valid content, so it is the link alone that is
    // refused.
    std::filesystem::create_symlink(sandbox.WriteFile("elsewhere.json", json), StatusFile());
    EXPECT_EQ(Run({"--status"}, output), 3) << output;
    EXPECT_TRUE(Holds(output, "not trusted: it is a symbolic link")) << output;

    // A runtime directory others may enter is no place to look: the data folder is.
    std::filesystem::remove(StatusFile());
    // 01777 lets any user create entries in the runtime directory, so the command turns to the
    // data folder, which has no status file; with the lock still held, it reports a starting
    // agent.
    chmod(runtime.c_str(), 01777);
    ASSERT_TRUE(platform::PublishFile(StatusFile(), json, 0600));
    EXPECT_EQ(Run({"--status"}, output), 3) << output;
    EXPECT_TRUE(Holds(output, "an agent runs but has written no status yet")) << output;
    // StatusFilePath confirms the choice: it now names the file in the common data folder.
    EXPECT_EQ(TMonitor::StatusFilePath(environment),
              environment.Paths().sCommonApplicationData + "zelkotransfer.status.json");
}

TEST_F(StatusCommandTest, AFileOfAnAgentThatEndedSaysNotRunningAndBadSwitchesAreUnknown) {
    TAgentStatus status = Watching();
    status.iPid = 0x7ffffff0;  // no such process
    ASSERT_TRUE(platform::PublishFile(StatusFile(), StatusJson(status), 0600));
    std::string output;
    // No helper holds the lock and no process has that pid, so the file's agent counts as ended:
    // exit 2, with the pid printed in decimal.
    EXPECT_EQ(Run({"--status"}, output), 2) << output;
    EXPECT_TRUE(Holds(output, "ZELKOTRANSFER CRITICAL - not running (process 2147483632 has ended")) << output;

    // A threshold switch that is not a duration makes the whole command UNKNOWN, and the message
    // names the switch and its value.
    EXPECT_EQ(Run({"--status", "--failing-critical=soon"}, output), 3) << output;
    EXPECT_TRUE(Holds(output, "--failing-critical=soon is not a duration")) << output;
}

}  // namespace
