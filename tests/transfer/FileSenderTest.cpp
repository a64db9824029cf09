// The sender: batch sizing, the session result it reports, and, with the collector and
// the sender running on their threads, the whole road of a file and the promise that no
// input is ever lost, over HTTPS and FTP alike: not through an outage, a broken answer,
// a backup folder that cannot be written, a stop in the middle of a transfer, nor a
// process killed in the middle of a session.
#include "transfer/OFileSender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "collect/OFileCollector.h"
#include "tests/foundation/HelperProcess.h"
#include "tests/support/FtpPeer.h"
#include "tests/support/Ports.h"
#include "tests/support/WaitFor.h"
#include "tests/transfer/SendTestSupport.h"
#include "transfer/OSendEngineFtp.h"
#include "transfer/OSendEngineHttp.h"

using namespace sendtest;
using namespace std::chrono_literals;

namespace {

constexpr std::int32_t kMiB = 1048576;

enum class TEngine { Https, Ftp };

class FileSenderTest : public TSendTest {
protected:
    FileSenderTest() {
        AddRule("Amadeus", "data");
        sender.SendEngineHTTP().SetFilePause(5ms);
    }
    // The batch sizes of the sessions run so far, from their start lines.
    std::vector<int> SessionSizes() {
        const std::string start = "start file send session, file(s) found: ";
        std::vector<int> sizes;
        for (const std::string& line : Log()) {
            const auto at = line.find(start);
            if (at != std::string::npos) sizes.push_back(std::stoi(line.substr(at + start.size())));
        }
        return sizes;
    }

    TFileSender sender{environment, &configuration, &logData, queue.get(), &poster};
};

class FileSenderConcurrency : public FileSenderTest {
protected:
    ~FileSenderConcurrency() override {
        collector.Stop();
        sender.Stop();
    }
    void WriteInputs(int count, std::size_t size) {
        for (int i = 1; i <= count; ++i) {
            const std::string name = "PNR" + std::to_string(1000 + i) + ".txt";
            // Hex digits of a pseudo-random sequence: text that shrinks only to about half
            // in gzip, so that a large batch makes a request body larger than socket buffers.
            std::string content = name + "\n";
            std::uint32_t state = 2463534242u + static_cast<std::uint32_t>(i);
            char word[16];
            while (content.size() < size) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                std::snprintf(word, sizeof word, "%08x ", state);
                content += word;
            }
            sandbox.WriteFile("data/" + name, content);
            inputs[0][name] = content;
        }
    }
    void StartWatching() {
        collector.Start();
        sender.Start();
    }
    bool AllSent() { return NamesIn(DataDir()).empty() && queue->FileCount() == 0 && !sender.NowSending(); }

    // Starts the local server of the engine's protocol and sends to it.
    void StartServer(TEngine engine) {
        if (engine == TEngine::Https) {
            StartPeer();
            return;
        }
        UseFtp();
        ftpServer = std::make_unique<TFtpPeer>(sandbox.Path("ftp"));
        storeDirs.push_back(ftpServer->RootDir());
        configuration._rData.rFtpTransfer.slHostNames = {"127.0.0.1"};
        configuration._rData.rFtpTransfer.slHostPorts = {ftpServer->PortText()};
        // The ident responder on a free port: another test may hold port 113.
        TSendEngineFTP& ftpEngine = sender.SendEngineFTP();
        ftpEngine.SetOptions({0, 20ms});
        ftpEngine.SetFilePause(5ms);
    }
    void SetControl(const std::string& json) {
        if (ftpServer) {
            ftpServer->SetControl(json);
        } else {
            peer->SetControl(json);
        }
    }
    // How many uploads of files (not of SFV files) the server has seen begin.
    std::size_t UploadsBegun() {
        std::size_t n = 0;
        if (ftpServer) {
            for (const std::string& command : ftpServer->Commands()) n += command.starts_with("STOR ama_");
        } else {
            for (const std::string& name : NamesIn(peer->RecordDir())) n += name.ends_with("-upload.body");
        }
        return n;
    }

    TFileCollector collector{&configuration, &logData, queue.get(), &poster};
    std::unique_ptr<TFtpPeer> ftpServer;
};

std::string EngineName(TEngine engine) { return engine == TEngine::Https ? "Https" : "Ftp"; }

}  // namespace

TEST_F(FileSenderTest, ConstructorNamesTheMissingCollaborator) {
    const std::string prefix = "TFileSender error: cannot create object, ";
    try {
        TFileSender(environment, nullptr, &logData, queue.get());
        ADD_FAILURE();
    } catch (const EFileSender& error) {
        EXPECT_EQ(error.what(), prefix + "configuration data not defined");
    }
    try {
        TFileSender(environment, &configuration, nullptr, queue.get());
        ADD_FAILURE();
    } catch (const EFileSender& error) {
        EXPECT_EQ(error.what(), prefix + "log data not defined");
    }
    try {
        TFileSender(environment, &configuration, &logData, nullptr);
        ADD_FAILURE();
    } catch (const EFileSender& error) {
        EXPECT_EQ(error.what(), prefix + "file queue not defined");
    }
}

TEST_F(FileSenderTest, APassOverAnEmptyQueueWritesAndPostsNothing) {
    sender.SendFiles();
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(poster.Posted().empty());
}

// Entries whose files are gone make sessions that end at once, so the sizes show alone.
TEST_F(FileSenderTest, HttpsBatchesHoldAtMostTwoMebibytesAndAtLeastOneFile) {
    struct TCase {
        std::vector<std::int32_t> sizes;
        std::vector<int> sessions;
    };
    const TCase cases[] = {{{kMiB, kMiB, kMiB}, {2, 1}},
                           {{5 * kMiB, 10}, {1, 1}},
                           {{kMiB, kMiB + 1, 10}, {1, 2}},
                           {{100, 200, 300, 400}, {4}}};
    for (const TCase& c : cases) {
        logLines.clear();
        for (std::size_t i = 0; i < c.sizes.size(); ++i) EnqueueMissing(0, "f" + std::to_string(i), c.sizes[i]);
        while (queue->FileCount() > 0 && SessionSizes().size() < 10) sender.SendFiles();
        EXPECT_EQ(SessionSizes(), c.sessions);
    }
}

TEST_F(FileSenderTest, FtpBatchesHoldAtMostSixteenFiles) {
    configuration._rData.ptUploadProtocol = tptFtp;
    for (int i = 0; i < 40; ++i) EnqueueMissing(0, "f" + std::to_string(i), 10);
    // Without a host every FTP job fails at once: the batch stays and counts as errors.
    sender.SendFiles();
    EXPECT_EQ(queue->FileCount(), 40);
    while (queue->FileCount() > 5) queue->AwayFiles(1);
    sender.SendFiles();
    std::vector<std::intptr_t> errors;
    for (const TPostedMessage& posted : poster.Posted()) {
        if (posted.message == WM_FILESPROCESSED) errors.push_back(posted.lParam);
    }
    EXPECT_EQ(errors, (std::vector<std::intptr_t>{16, 5}));
}

TEST_F(FileSenderTest, ProcessedFilesAndErrorsArePostedApart) {
    StartPeer().SetControl(R"({"upload": {"refuse_files": ["ama_bad*"]}})");
    for (const char* name : {"ok1.txt", "bad1.txt", "ok2.txt", "bad2.txt", "ok3.txt"}) Enqueue(0, name, name);
    sender.SendFiles();
    const std::vector<TPostedMessage> posted = poster.Posted();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().message, WM_FILESPROCESSED);
    EXPECT_EQ(posted.back().wParam, 3);
    EXPECT_EQ(posted.back().lParam, 2);
    EXPECT_TRUE(NothingLostOfRule());
}

TEST_F(FileSenderConcurrency, AFileTravelsFromItsFolderToTheServerAndTheBackup) {
    StartPeer();
    WriteInputs(1, 3000);
    StartWatching();
    ASSERT_TRUE(waitFor([&] { return AllSent() && poster.Count(WM_FILESPROCESSED) == 1; }, 30s));
    collector.Stop();
    sender.Stop();

    std::vector<unsigned> messages = Messages();
    EXPECT_EQ(messages, (std::vector<unsigned>{WM_FILEQUEUED, WM_SENDINGSTARTED, WM_SENDINGDONE, WM_FILESPROCESSED}));
    EXPECT_EQ(poster.Posted().back().wParam, 1);
    EXPECT_EQ(poster.Posted().back().lParam, 0);
    EXPECT_EQ(FilesIn(BakDir()).size(), 1u);
    EXPECT_EQ(FilesIn(peer->StoreDir()), FilesIn(BakDir()));
    EXPECT_TRUE(NothingLostOfRule());
    EXPECT_FALSE(sender.Started());
}

// Stop ends the pass in progress without waiting for the server's answer; the pass
// still reports its files, as errors.
TEST_F(FileSenderConcurrency, StopEndsThePassInProgressAndItsReport) {
    StartPeer().SetControl(R"({"upload": {"delay": 5}})");
    WriteInputs(2, 100);
    StartWatching();
    ASSERT_TRUE(waitFor([&] { return fs::exists(peer->RecordDir() + "/0001-upload.body"); }, 30s));
    EXPECT_TRUE(sender.NowSending());
    collector.Stop();
    sender.Stop();
    EXPECT_FALSE(sender.NowSending());
    EXPECT_EQ(FilesIn(DataDir()).size(), 2u);
    ASSERT_EQ(poster.Count(WM_FILESPROCESSED), 1u);
    EXPECT_EQ(poster.Posted().back().wParam, 0);
    EXPECT_EQ(poster.Posted().back().lParam, 2);
    EXPECT_TRUE(Logged("warning-file send session stopped-files not sent stay queued"));
    EXPECT_TRUE(NothingLostOfRule());
}

// ---- faults: every input stays in its folder or reaches both the server and the backup ----

enum class TFault { Unreachable, ClosedMidRequest, Garbage, BackupNotWritable };

class FileSenderFaultConcurrency : public FileSenderConcurrency,
                                   public ::testing::WithParamInterface<std::tuple<TEngine, TFault>> {
protected:
    TEngine Engine() const { return std::get<0>(GetParam()); }
    bool OverHttps() const { return Engine() == TEngine::Https; }
    // Starts the fault; returns the line each failed session writes.
    std::string StartFault() {
        switch (std::get<1>(GetParam())) {
            case TFault::Unreachable:
                if (OverHttps()) {
                    peer->Pause();
                    return "error-sending files to remote, rollback";
                }
                ftpServer->Stop();
                return "error-while checking remote host certificate-rollback";
            case TFault::ClosedMidRequest:
                SetControl(OverHttps() ? R"({"upload": {"cut_body": true}})" : R"({"drop_stor": "ama_*"})");
                return OverHttps() ? "error-sending files to remote, rollback"
                                   : "error-cannot upload file to remote, rollback";
            case TFault::Garbage:
                SetControl(OverHttps() ? R"({"upload": {"body": "Fatal error: Allowed memory size exhausted"}})"
                                       : R"({"garbage": "STOR"})");
                return OverHttps() ? "[debug] Fatal error: Allowed memory size exhausted"
                                   : "error-sending CRC data to remote-rollback";
            case TFault::BackupNotWritable:
                fs::remove(BakDir());
                sandbox.WriteFile("data-bak", "not a folder");
                return OverHttps() ? "error-creating backup file for " + DataDir() + "/PNR1001.txt, rollback"
                                   : "error-cannot create backup, rollback";
        }
        return {};
    }
    void EndFault() {
        switch (std::get<1>(GetParam())) {
            case TFault::Unreachable:
                if (OverHttps()) {
                    peer->Resume();
                } else {
                    ftpServer->Resume();
                }
                break;
            case TFault::ClosedMidRequest:
            case TFault::Garbage: SetControl("{}"); break;
            case TFault::BackupNotWritable:
                fs::remove(BakDir());
                fs::create_directories(BakDir());
                break;
        }
    }
};

std::string FaultCaseName(const ::testing::TestParamInfo<std::tuple<TEngine, TFault>>& info) {
    static const char* const kFaults[] = {"ServerUnreachable", "ConnectionClosedMidRequest", "GarbageAnswer",
                                          "BackupNotWritable"};
    return EngineName(std::get<0>(info.param)) + kFaults[static_cast<int>(std::get<1>(info.param))];
}

TEST_P(FileSenderFaultConcurrency, NothingIsLostWhileTheFaultLastsAndAllIsSentAfterIt) {
    StartServer(Engine());
    configuration._rData.rWatchingRules.iCollectorPackageMaxSize = 2048;  // all five in one pass and batch
    WriteInputs(5, 400000);
    const std::string failure = StartFault();
    StartWatching();
    // Two failed sessions: the batch is tried again, not given up.
    ASSERT_TRUE(waitFor([&] { return CountLogged(failure) >= 2; }, 60s)) << failure;
    EXPECT_TRUE(NothingLostOfRule());
    EXPECT_EQ(FilesIn(DataDir()).size(), 5u);

    EndFault();
    ASSERT_TRUE(waitFor([&] { return AllSent(); }, 60s));
    collector.Stop();
    sender.Stop();
    EXPECT_TRUE(NothingLostOfRule());
    EXPECT_EQ(FilesIn(BakDir()).size(), 5u);
    EXPECT_TRUE(FilesIn(TempDir()).empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, FileSenderFaultConcurrency,
                         ::testing::Combine(::testing::Values(TEngine::Https, TEngine::Ftp),
                                            ::testing::Values(TFault::Unreachable, TFault::ClosedMidRequest,
                                                              TFault::Garbage, TFault::BackupNotWritable)),
                         FaultCaseName);

// ---- a stop reaches the transfer in progress ----

enum class TSlowness { HttpsAnswer, FtpReply, FtpUpload };

class FileSenderStopConcurrency : public FileSenderConcurrency, public ::testing::WithParamInterface<TSlowness> {};

std::string SlownessName(const ::testing::TestParamInfo<TSlowness>& info) {
    static const char* const kNames[] = {"HttpsAnswer", "FtpReply", "FtpUpload"};
    return kNames[static_cast<int>(info.param)];
}

// The server holds the transfer for minutes: a stop ends it at once, and the batch,
// rolled back, goes once the server behaves.
TEST_P(FileSenderStopConcurrency, StopEndsTheTransferInProgressAndTheBatchGoesLater) {
    const TSlowness slowness = GetParam();
    StartServer(slowness == TSlowness::HttpsAnswer ? TEngine::Https : TEngine::Ftp);
    std::function<bool()> inProgress;
    switch (slowness) {
        case TSlowness::HttpsAnswer:
            SetControl(R"({"upload": {"trickle": 2}})");
            inProgress = [&] { return UploadsBegun() > 0; };
            break;
        case TSlowness::FtpReply:
            SetControl(R"({"trickle": "SITE*", "trickle_seconds": 2})");
            inProgress = [&] { return AnyLineHolds(ftpServer->Commands(), "site uniquetime"); };
            break;
        case TSlowness::FtpUpload:
            // Larger than what the connection's buffers take in, so that the upload waits.
            SetControl(R"({"stall_stor": "ama_*"})");
            inProgress = [&] { return AnyLineHolds(ftpServer->Transcript(), "upload stalled"); };
            break;
    }
    Enqueue(0, "a.txt", std::string(slowness == TSlowness::FtpUpload ? 16 * kMiB : 1000, 'a'));
    Enqueue(0, "b.txt", "b");
    sender.Start();
    ASSERT_TRUE(waitFor(inProgress, 30s));

    auto stopping = std::async(std::launch::async, [&] { sender.Stop(); });
    const bool stopped = waitFor([&] { return stopping.wait_for(0s) == std::future_status::ready; }, 15s);
    if (!stopped) {
        // Lets the transfer end at last.
        if (ftpServer) {
            ftpServer->Stop();
        } else {
            peer->Pause();
        }
        stopping.wait();
    }
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(NothingLostOfRule());
    EXPECT_EQ(QueuedNames(), (std::set<std::string>{"a.txt", "b.txt"}));

    SetControl("{}");
    sender.Start();
    ASSERT_TRUE(waitFor([&] { return AllSent(); }, 60s));
    sender.Stop();
    EXPECT_TRUE(NothingLostOfRule());
    EXPECT_TRUE(FilesIn(TempDir()).empty());
}

INSTANTIATE_TEST_SUITE_P(Slowness, FileSenderStopConcurrency,
                         ::testing::Values(TSlowness::HttpsAnswer, TSlowness::FtpReply, TSlowness::FtpUpload),
                         SlownessName);

// A process running the collector and the sender is killed mid-session twice, once while
// it completes files and once while an upload is on the wire; a third run finishes and
// clears what the killed ones left in the temporary folder.
class FileSenderKillConcurrency : public FileSenderConcurrency, public ::testing::WithParamInterface<TEngine> {};

TEST_P(FileSenderKillConcurrency, NothingIsLostWhenTheProcessIsKilledMidSession) {
    StartServer(GetParam());
    SetControl(ftpServer ? R"({"delay_stor": 0.3})" : R"({"upload": {"delay": 0.3}})");
    WriteInputs(40, 32 * 1024);
    const auto& base = configuration._rData.rHttpTransfer.rBase;
    const std::string url = ftpServer ? "ftp://127.0.0.1" : base.sUrl;
    const std::string port = ftpServer ? ftpServer->PortText() : base.sPort;
    const std::string log = sandbox.Path("driver.log");
    auto driver = [&] {
        return std::make_unique<THelperProcess>(
            HelperProgram("send_driver"),
            std::vector<std::string>{DataDir(), BakDir(), url, port, mutexName, sandbox.Root().string(), log});
    };
    const auto withLog = [&] { return "driver log:\n" + TSandbox::ReadFile(log); };

    auto first = driver();
    ASSERT_EQ(first->ReadLine(), "running");
    ASSERT_TRUE(waitFor([&] { return !NamesIn(BakDir()).empty(); }, 60s)) << withLog();
    first->Kill();
    first->Wait();
    EXPECT_TRUE(NothingLostOfRule()) << withLog();
    EXPECT_FALSE(FilesIn(DataDir()).empty()) << "killed too late to be mid-session";

    auto second = driver();
    ASSERT_EQ(second->ReadLine(), "running");
    const std::size_t before = UploadsBegun();
    ASSERT_TRUE(waitFor([&] { return UploadsBegun() > before; }, 60s)) << withLog();
    second->Kill();
    second->Wait();
    EXPECT_TRUE(NothingLostOfRule()) << withLog();

    auto third = driver();
    ASSERT_EQ(third->ReadLine(), "running");
    ASSERT_TRUE(waitFor([&] { return NamesIn(DataDir()).empty(); }, 120s)) << withLog();
    third->CloseInput();
    EXPECT_EQ(third->ReadLine(30s), "stopped");
    EXPECT_TRUE(NothingLostOfRule()) << withLog();
    EXPECT_TRUE(FilesIn(TempDir()).empty()) << withLog();
    if (peer) {
        EXPECT_EQ(peer->Problems(), "");
    }
}

std::string EngineCaseName(const ::testing::TestParamInfo<TEngine>& info) { return EngineName(info.param); }

INSTANTIATE_TEST_SUITE_P(Engines, FileSenderKillConcurrency, ::testing::Values(TEngine::Https, TEngine::Ftp),
                         EngineCaseName);
