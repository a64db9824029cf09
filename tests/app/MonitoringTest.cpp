// The real program watched as monitoring watches it: `zelkotransfer --status` with no
// agent, idle, watching and delivering, with the server down and with a changed server
// certificate; its JSON against the log's own counts, and the metrics file read by the
// Prometheus text-format parser as files are delivered.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "config/OConfigurationData.h"
#include "foundation/VeltEnvironment.h"
#include "log/VeltStraightLogData.h"
#include "tests/app/AgentProcess.h"
#include "tests/support/FilekeyPeer.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/WaitFor.h"
#include "transfer/OSenderHttp.h"

namespace fs = std::filesystem;

namespace {

// An empty part always counts as held, because find of an empty string gives 0.
bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One run of the status command: its exit code, -1 when Wait could not report one, and all it
// printed, a summary line first and, with --json, the JSON after it.
struct TStatusAnswer {
    int iExit = -1;
    std::string sOutput;
    // With no newline, find gives npos and substr returns the whole output.
    std::string FirstLine() const { return sOutput.substr(0, sOutput.find('\n')); }
};

class MonitoringTest : public TAgentFixture {
protected:
    // Each call starts a fresh status process and waits for it to end; switches is taken by value
    // so that --status can be put in front without touching the caller's list.
    TStatusAnswer Status(std::vector<std::string> switches = {}) const {
        switches.insert(switches.begin(), "--status");
        TAgentProcess status(sandbox, switches, "status");
        TStatusAnswer answer;
        answer.iExit = status.Wait().value_or(-1);
        answer.sOutput = status.Output();
        return answer;
    }
    // Asks until the first line holds the text; the last answer.
    TStatusAnswer StatusSaying(const std::string& text, std::vector<std::string> switches = {}) const {
        TStatusAnswer answer;
        // The answer is assigned inside the predicate, so even when waitFor gives up after
        // kLongWait the caller gets the last thing said and can print it in its failure message.
        waitFor([&] { return Holds((answer = Status(switches)).FirstLine(), text); }, kLongWait);
        return answer;
    }
    nlohmann::json Json(const TStatusAnswer& answer) const {
        // The JSON starts after the first newline; with no newline, npos + 1 wraps to 0 and the
        // whole output is parsed.
        return nlohmann::json::parse(answer.sOutput.substr(answer.sOutput.find('\n') + 1));
    }
    // Sum of the numbers the log lines that match hold.
    std::int64_t LogSum(const std::string& pattern) const {
        // The log is read once per call, so a line written meanwhile waits for the next call.
        const std::string log = home.Log();
        const std::regex line(pattern);
        std::int64_t sum = 0;
        for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
            // Capture group 1 of the pattern must hold the number; two lines "files processed: 1"
            // and "files processed: 1" sum to 2.
            sum += std::stoll((*it)[1]);
        }
        return sum;
    }
    // The samples of the metrics file as Debian's Prometheus client library parses them.
    std::map<std::string, double> Metrics(const std::string& file) const {
        // The file name sits between single quotes in the shell line, and stderr is joined to
        // stdout so that a parser error shows up in the failure message below.
        const std::string command =
            "/usr/bin/python3 -c 'import sys\n"
            "from prometheus_client.parser import text_string_to_metric_families\n"
            "for family in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
            "    for sample in family.samples: print(sample.name, repr(sample.value))' '" +
            file + "' 2>&1";
        std::map<std::string, double> samples;
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[512];
        std::string output;
        while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        // pclose gives the shell's wait status, so 0 means Python ran and parsed the whole file; a
        // pipe that never opened counts as -1 and fails the check.
        const int status = pipe != nullptr ? pclose(pipe) : -1;
        EXPECT_EQ(status, 0) << output;
        // Only lines of exactly a name, one space and a number match, so error text is left out;
        // samples are keyed by name alone, and a later one of the same name replaces an earlier
        // one.
        const std::regex sample(R"((\w+) ([-+.\deE]+)\n)");
        for (auto it = std::sregex_iterator(output.begin(), output.end(), sample); it != std::sregex_iterator(); ++it) {
            samples[(*it)[1]] = std::stod((*it)[2]);
        }
        return samples;
    }
};

TEST_F(MonitoringTest, StatusAndMetricsFollowTheAgentFromIdleToDeliveringAndItsEnd) {
    // With no agent ever run there is no status file, and exit 2 is the monitoring-plugin code for
    // critical.
    EXPECT_EQ(Status().iExit, 2);
    EXPECT_EQ(Status().FirstLine(), "ZELKOTRANSFER CRITICAL - not running (no status file)");

    TFilekeyPeer server(sandbox.Path("server"), {.lPlain = true});
    Import([&](TConfigurationDataRecord& d) { d.rHttpTransfer.rBase.sUrl = server.Url(); });
    {
        // The idle agent lives only in this block, so it has ended before the watching agent
        // starts on the same home.
        TAgentProcess idle(sandbox, {"/headless"}, "idle");
        const TStatusAnswer answer = StatusSaying("not watching");
        EXPECT_EQ(answer.iExit, 1);
        // Counters carry the c unit in the performance data, while queued and waiting are plain
        // gauges.
        EXPECT_EQ(answer.FirstLine(),
                  "ZELKOTRANSFER WARNING - not watching (idle); idle, 0 queued, 0 waiting, 0 processed, 0 errors | "
                  "queued=0 waiting=0 processed=0c errors=0c");
        idle.Signal(SIGTERM);
        ASSERT_EQ(idle.Wait(), 0);
    }

    const std::string metrics = sandbox.Folder("textfile") + "/zelkotransfer.prom";
    TAgentProcess agent(sandbox, {"/headless", "start_watch", "--metrics-file=" + metrics}, "watch");
    ASSERT_TRUE(WaitForLog("] start watching\r\n")) << agent.Errors();
    const TStatusAnswer watching = StatusSaying("OK - watching");
    EXPECT_EQ(watching.iExit, 0) << watching.sOutput;
    ASSERT_TRUE(waitFor([&] { return fs::exists(metrics); }));
    // At most one write every few seconds: the first may still tell the start.
    EXPECT_TRUE(waitFor([&] { return Metrics(metrics)["zelkotransfer_state"] == 7; }));
    EXPECT_EQ(Metrics(metrics)["zelkotransfer_files_processed_total"], 0);
    // Only the permission bits are compared, and they must be exactly 0644: readable by all,
    // writable by the owner alone.
    EXPECT_EQ(fs::status(metrics).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)
        << "the node exporter runs as an account of its own";

    sandbox.WriteFile("data/ama/PNR0001.txt", "amadeus booking\r\n");
    sandbox.WriteFile("data/sabre/S0001.txt", "sabre booking\r\n");
    // The leading space keeps a count such as 12 from matching " 2 processed,".
    const TStatusAnswer delivered = StatusSaying(" 2 processed,", {"--json"});
    EXPECT_EQ(delivered.iExit, 0) << delivered.sOutput;
    const nlohmann::json json = Json(delivered);
    EXPECT_EQ(json["pid"], agent.Pid());
    EXPECT_EQ(json["state"]["name"], "watching");
    // The log file gets its lines a moment later.
    EXPECT_TRUE(waitFor([&] { return LogSum(R"(\] files processed: (\d+)\r\n)") == json["files"]["processed"]; }));
    // Errors are derived as files found over all sessions minus files processed: two found and two
    // processed give 0.
    EXPECT_EQ(json["files"]["errors"],
              LogSum(R"(\] start file send session, file\(s\) found: (\d+)\r\n)") - json["files"]["processed"].get<int>());
    EXPECT_EQ(json["last_delivery"]["host"], "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_TRUE(json["sending"]["failing_since"].is_null());
    EXPECT_TRUE(waitFor([&] { return Metrics(metrics)["zelkotransfer_files_processed_total"] == 2; }, kLongWait))
        << "the counter grows as files are delivered";
    // Both dropped files were queued, so the queued counter matches the processed one.
    EXPECT_EQ(Metrics(metrics)["zelkotransfer_files_queued_total"], 2);

    agent.Signal(SIGTERM);
    ASSERT_EQ(agent.Wait(), 0);
    // After a clean exit the status file stays behind with the ended process id, so the process is
    // reported as ended rather than as missing.
    const TStatusAnswer ended = Status();
    EXPECT_EQ(ended.iExit, 2);
    EXPECT_TRUE(Holds(ended.FirstLine(), "CRITICAL - not running (process " + std::to_string(agent.Pid()) +
                                             " has ended; its last state: finishing"))
        << ended.sOutput;
    // The metrics file keeps the value of its last write after the agent is gone.
    EXPECT_EQ(Metrics(metrics)["zelkotransfer_state"], 10);
}

TEST_F(MonitoringTest, AServerDownLongerThanTheThresholdIsCriticalWithTheReason) {
    TFilekeyPeer server(sandbox.Path("server"), {.lPlain = true});
    Import([&](TConfigurationDataRecord& d) { d.rHttpTransfer.rBase.sUrl = server.Url(); });
    TAgentProcess agent(sandbox, {"/headless", "start_watch"}, "watch");
    ASSERT_TRUE(WaitForLog("] start watching\r\n")) << agent.Errors();
    // With the server paused, the dropped file's session cannot connect and the failure starts to
    // age.
    server.Pause();
    sandbox.WriteFile("data/ama/PNR0001.txt", "amadeus booking\r\n");

    // Two seconds of failing already turn the answer critical here, while the plain Status call
    // further down, with the default threshold, still exits 0 for the same failure.
    const TStatusAnswer failing = StatusSaying("CRITICAL", {"--failing-critical=2s"});
    EXPECT_EQ(failing.iExit, 2) << failing.sOutput;
    EXPECT_TRUE(Holds(failing.FirstLine(), "sending fails for ")) << failing.sOutput;
    EXPECT_TRUE(Holds(failing.FirstLine(), ": error-unable to connect to remote-error code: 7;")) << failing.sOutput;
    EXPECT_EQ(Status().iExit, 0) << "under the default threshold it is only said";

    server.Resume();
    // Once the server is back the waiting file is delivered, and the failure no longer counts.
    const TStatusAnswer recovered = StatusSaying(" 1 processed,");
    EXPECT_EQ(recovered.iExit, 0) << recovered.sOutput;
    EXPECT_TRUE(Holds(recovered.sOutput, "\nsending: works\n")) << recovered.sOutput;
    // The last error is the last one the failing session logged.
    EXPECT_TRUE(std::regex_search(recovered.sOutput, std::regex("\nlast error: [0-9. :]+: error-sending files to remote")))
        << recovered.sOutput;
}

TEST_F(MonitoringTest, AServerShowingAnotherCertificateIsCritical) {
    fs::create_directories(sandbox.Path("other"));
    TFilekeyPeerOptions options;
    options.rOtherCertificate = MakeSelfSignedCertificate(sandbox.Path("other"), "other");
    TFilekeyPeer server(sandbox.Path("server"), options);
    // Every request on a connection of its own, so that each one shows the certificate.
    server.SetControl(R"({"close_after_answer": true})");

    // The certificate pinned as the configuration window pins it.
    const TEnvironment environment({}, sandbox.platform);
    // The probe connects once and keeps what it saw in CertData; an empty certificate means it got
    // none, and the test stops there.
    TConfigurationData probeConfiguration(environment);
    auto& http = probeConfiguration._rData.rHttpTransfer;
    http.rBase = {server.Url(), "", "agent", "secret", ""};
    TLogData probeLog(64, 1024, 16, false);
    TSenderHTTP probe(environment, &probeConfiguration, &probeLog);
    probe.CheckRemoteCertificate(false, false, http.rBase, http.rProxy, http.rCert);
    const TCertData& cert = probe.CertData();
    ASSERT_FALSE(cert.sCert.empty());
    Import([&](TConfigurationDataRecord& d) {
        d.rHttpTransfer.rBase.sUrl = server.Url();
        d.rHttpTransfer.rCheck.lValidCertOnWatchAndUpload = true;
        // Filled in the record's own field order: the host, then the certificate, its two
        // fingerprints, subject and issuer as the probe reported them.
        d.rHttpTransfer.rCert = {"127.0.0.1",         cert.sCert,           cert.sFinger,
                                 cert.sFingerSha1, cert.sServerSubject, cert.sServerIssuer};
    });

    TAgentProcess agent(sandbox, {"/headless", "start_watch"}, "watch");
    ASSERT_TRUE(WaitForLog("] start watching\r\n")) << agent.Errors();
    const nlohmann::json json = Json(StatusSaying("OK - watching", {"--json"}));
    // A positive not_after shows that the status file carries the certificate's expiry while all
    // is still OK.
    EXPECT_GT(json["certificate"]["not_after"].get<std::int64_t>(), 0) << json.dump();

    server.SetControl(R"({"close_after_answer": true, "other_certificate_from": 1})");
    // The file dropped now meets the other certificate on its first request.
    sandbox.WriteFile("data/ama/PNR0001.txt", "amadeus booking\r\n");
    // Critical at once, whatever the threshold for a failing server says.
    const TStatusAnswer changed = StatusSaying("CRITICAL");
    EXPECT_EQ(changed.iExit, 2) << changed.sOutput;
    EXPECT_TRUE(Holds(changed.FirstLine(), "certificate is refused: error-unknown remote certificate-")) << changed.sOutput;
    // The log says it once; later sessions, which say less, do not take the reason away.
    const auto sessionsEnded = [&] {
        const std::string log = home.Log();
        std::size_t count = 0;
        // Searching again one character past each hit counts each session end once.
        for (std::size_t at = log.find("end file send session"); at != std::string::npos;
             at = log.find("end file send session", at + 1)) {
            ++count;
        }
        return count;
    };
    // Two ended sessions or more mean at least one later pass ran after the refusal was first
    // logged.
    ASSERT_TRUE(waitFor([&] { return sessionsEnded() >= 2; }, kLongWait));
    const TStatusAnswer later = StatusSaying("CRITICAL");
    EXPECT_TRUE(Holds(later.FirstLine(), "certificate is refused: error-unknown remote certificate-")) << later.sOutput;
    // The refused file is neither sent nor moved; it is still in its data folder.
    EXPECT_TRUE(fs::exists(sandbox.Path("data/ama/PNR0001.txt")));
}

}  // namespace
