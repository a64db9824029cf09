// The engine base: transfer names, the copy that never overwrites with its retries, the
// delete helper, and the session contract every engine follows; the platform copy below it.
#include "transfer/OSendEngine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/fsuid.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/platform/FileCopy.h"
#include "tests/foundation/HelperProcess.h"
#include "tests/transfer/SendTestSupport.h"
#include "transfer/OSendEngineFtp.h"
#include "transfer/OSendEngineHttp.h"

using namespace sendtest;
using platform::TCopyResult;

namespace {

// An engine whose job is scripted by the test; it exposes the helpers.
class TScriptedEngine : public TSendEngine {
public:
    TScriptedEngine(const TEnvironment& environment, TConfigurationData* configuration, TLogData* log,
                    TFileQueue* queue, TMessagePoster* poster)
        : TSendEngine("TScriptedEngine", environment, configuration, log, queue, poster) {
        _tsJob = std::make_unique<TTransactionSimple>("JOB", 1);
        _tsJob->DefineProcedure("work", 1, [this] {
            _iFilesProcessed = processed;
            return succeed;
        }, {});
    }
    std::int64_t SendFiles(std::int32_t iFilesNumb) override { return RunSession(iFilesNumb); }
    bool StartSession() override {
        Log("scripted session");
        return true;
    }
    void Say(TFileStep) const override {}
    using TSendEngine::CopyFileWithRetries;
    using TSendEngine::DeleteFileWithRetries;

    bool succeed = true;
    std::int32_t processed = 0;
};

// An engine whose job copies the batch's first file to the temporary folder, then runs
// the test's delete step (the input's deletion unless the test says otherwise).
class TMovingEngine : public TSendEngine {
public:
    TMovingEngine(const TEnvironment& environment, TConfigurationData* configuration, TLogData* log,
                  TFileQueue* queue)
        : TSendEngine("TMovingEngine", environment, configuration, log, queue, nullptr) {
        _tsJob = std::make_unique<TTransactionSimple>("JOB", 2);
        _tsJob->DefineProcedure("copy", 1, [this] {
            NameBatch("_S_");
            SelectFile(1);
            return BackupFileToTmp();
        }, {});
        _tsJob->DefineProcedure("delete", 2, [this] { return deleteStep ? deleteStep() : DeleteInputFile(); }, {});
    }
    std::int64_t SendFiles(std::int32_t iFilesNumb) override { return RunSession(iFilesNumb); }
    bool StartSession() override { return true; }
    void Say(TFileStep) const override {}
    using TSendEngine::DeleteInputFile;

    std::function<bool()> deleteStep;
};

class SendEngineTest : public TSendTest {
protected:
    SendEngineTest() { engine.SetFilePause(std::chrono::milliseconds(5)); }
    TScriptedEngine engine{environment, &configuration, &logData, queue.get(), &poster};
};

}  // namespace

TEST(SendEngineNames, SuffixGoesBeforeTheLastExtensionBehindTheCode) {
    struct TCase {
        const char* name;
        int row;
        const char* expected;
    };
    const TCase cases[] = {{"PNR0001.txt", 1, "ama_PNR0001_S_.txt"},
                           {"README", 1, "ama_README_S_"},
                           {"a.txt.txt", 1, "ama_a.txt_S_.txt"},
                           {"archive.tar.gz", 16, "sabre_archive.tar_S_.gz"},
                           {".profile", 17, "toma__S_.profile"},
                           {"TOMA.DAT", 18, "toma_TOMA_S_.DAT"}};
    for (const TCase& c : cases) {
        EXPECT_EQ(TSendEngine::MakeTransferFileName(c.name, "_S_", c.row), c.expected) << c.name;
    }
}

TEST_F(SendEngineTest, SessionPostsCountsAndReturnsProcessedAndErrors) {
    engine.processed = 3;
    EXPECT_EQ(engine.SendFiles(5), 3000002);
    EXPECT_EQ(engine.FilesErrors(), 2);
    EXPECT_EQ(Messages(), (std::vector<unsigned>{WM_SENDINGSTARTED, WM_SENDINGDONE}));
    // The job's own debug lines reach the log only while the session runs it.
    EXPECT_TRUE(Logged("JOB transaction end, run total/run done/rollback done:1-1-0"));
    const std::vector<std::string> expectedTail = {"scripted session", "files processed: 3", "end file send session"};
    std::vector<std::string> tail;
    for (const std::string& line : Log()) {
        for (const std::string& text : expectedTail) {
            if (line.ends_with("SEND " + text)) tail.push_back(text);
        }
    }
    EXPECT_EQ(tail, expectedTail);

    engine.succeed = false;
    engine.processed = 0;
    EXPECT_EQ(engine.SendFiles(4), 4);
    EXPECT_EQ(Messages().back(), WM_SENDINGFAILED);

    // Outside debug mode the job's lines are dropped; the session lines stay.
    configuration._rData.rSupport.lDebugModeInLog = false;
    const std::size_t before = Log().size();
    engine.SendFiles(1);
    const std::vector<std::string> after(Log().begin() + static_cast<std::ptrdiff_t>(before), Log().end());
    EXPECT_FALSE(AnyLineHolds(after, "TRANSACTIONSIMPLE"));
    EXPECT_TRUE(AnyLineEndsWith(after, "] files processed: 0"));
}

TEST_F(SendEngineTest, ConstructorNamesTheClassAndTheMissingCollaborator) {
    try {
        TScriptedEngine(environment, &configuration, &logData, nullptr, nullptr);
        FAIL();
    } catch (const ESendEngine& error) {
        EXPECT_STREQ(error.what(), "TScriptedEngine error: cannot create object, file queue not defined");
    }
}

TEST_F(SendEngineTest, CopyOntoAnExistingFileFailsAfterTenAttempts) {
    const std::string source = sandbox.WriteFile("a.txt", "new");
    const std::string target = sandbox.WriteFile("b.txt", "old");
    EXPECT_FALSE(engine.CopyFileWithRetries(source, target));
    EXPECT_EQ(TSandbox::ReadFile(target), "old");
    for (int attempt = 1; attempt <= 10; ++attempt) {
        EXPECT_TRUE(Logged("[debug] copy file " + source + " to " + target + " " + std::to_string(attempt) +
                           " time(s) unsuccessful"));
    }
    EXPECT_EQ(CountLogged("time(s) unsuccessful"), 10u);
}

TEST_F(SendEngineTest, CopyRetriesUntilTheWriterLetsGo) {
    const std::string source = sandbox.WriteFile("a.txt", "booking");
    THelperProcess writer(HelperProgram("hold_open_for_write"), {source});
    ASSERT_EQ(writer.ReadLine(), "open");
    engine.SetFilePause(std::chrono::milliseconds(200));
    // The writer finishes while the copy is still retrying (ten attempts span two seconds).
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        writer.CloseInput();
    });
    EXPECT_TRUE(engine.CopyFileWithRetries(source, sandbox.Path("copy.txt")));
    closer.join();
    EXPECT_EQ(TSandbox::ReadFile(sandbox.Path("copy.txt")), "booking");
    EXPECT_GE(CountLogged("time(s) unsuccessful"), 1u);
}

TEST_F(SendEngineTest, DeleteRemovesAFileAndGivesUpAtOnceOnAMissingOne) {
    const std::string path = sandbox.WriteFile("a.txt", "x");
    EXPECT_TRUE(engine.DeleteFileWithRetries(path));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(engine.DeleteFileWithRetries(path));
    EXPECT_EQ(CountLogged("[debug] delete file " + path + " 1 time(s) unsuccessful"), 1u);
    EXPECT_EQ(CountLogged("time(s) unsuccessful"), 1u);
}

// A killed run leaves its temporary copies and its SFV file where it wrote them; a
// session started again in the same second would meet the copies under its own names.
TEST_F(SendEngineTest, EitherEngineStartingRemovesWhatAKilledRunLeftInTheTemporaryFolder) {
    AddRule("Amadeus", "data");
    // A copy broken off in a rule's folder is under a name of its own, never a real one.
    const std::string staged = ".zelkotransfer-0123456789abcdef.part";
    const std::vector<std::string> leftovers = {"ama_PNR000120240102030405.txt", "toma_README20240102030405",
                                                "sabre_a.txt20240102030405.txt", "ama_x_220240102030405.txt",
                                                "ama_PNR000120240102030405123.txt", "Files_20240102030405123.sfv"};
    const std::vector<std::string> others = {"i_zelkotransfer.zip", "ama_notes.txt", "xyz_PNR20240102030405.txt",
                                             "ama_short2024.txt", "Files.sfv", "notes.sfv"};
    const std::vector<std::function<void()>> starts = {
        [&] { TSendEngineHTTP(environment, &configuration, &logData, queue.get()); },
        [&] { TSendEngineFTP(environment, &configuration, &logData, queue.get()); }};
    for (const auto& start : starts) {
        for (const auto& name : leftovers) std::ofstream(TempDir() + name) << "x";
        for (const auto& name : others) std::ofstream(TempDir() + name) << "x";
        for (const auto& folder : {DataDir(), BakDir()}) std::ofstream(folder + "/" + staged) << "cut";
        start();
        EXPECT_EQ(NamesIn(TempDir()), std::set<std::string>(others.begin(), others.end()));
        EXPECT_TRUE(NamesIn(DataDir()).empty());
        EXPECT_TRUE(NamesIn(BakDir()).empty());
    }
}

// The first deletion fails (the data folder refuses the engine for a moment); in the
// pause before the next, the booking system puts a new version under the name. That
// version was never sent: it stays for a later batch.
TEST_F(SendEngineTest, ANewVersionPutUnderTheNameBetweenTwoDeleteAttemptsStays) {
    constexpr uid_t kRefused = 12345;
    fs::permissions(sandbox.Root(), fs::perms(0755));
    AddRule("Amadeus", "data");
    const std::string input = Enqueue(0, "PNR0001.txt", "the version sent");
    fs::permissions(DataDir(), fs::perms(0755));
    TMovingEngine moving(environment, &configuration, &logData, queue.get());
    moving.SetFilePause(std::chrono::milliseconds(300));
    moving.deleteStep = [&] {
        // File access as another account, on this thread only.
        setfsuid(kRefused);
        const bool deleted = moving.DeleteInputFile();
        setfsuid(0);
        return deleted;
    };
    std::thread bookingSystem([&] {
        ASSERT_TRUE(waitFor([&] { return Logged("[debug] delete file " + input + " 1 time(s) unsuccessful"); }));
        sandbox.WriteFile("data/PNR0001.new", "the next version");
        fs::rename(sandbox.Path("data/PNR0001.new"), input);
        fs::permissions(DataDir(), fs::perms(0777));
    });
    moving.SendFiles(1);
    bookingSystem.join();

    EXPECT_EQ(TSandbox::ReadFile(input), "the next version");
    EXPECT_TRUE(Logged("[debug] file " + input + " changed since it was copied"));
    EXPECT_EQ(moving.FilesErrors(), 1);
}

// ---- the platform copy ----

TEST(FileCopyTest, CopyKeepsBytesAndModificationTimeAndReportsTheSourceState) {
    TSandbox sandbox;
    std::string content(300000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    const std::string source = sandbox.WriteFile("in/a.bin", content);
    const struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

    platform::TFileState state;
    ASSERT_EQ(platform::CopyFileNoOverwrite(source, sandbox.Path("a.bin"), &state), TCopyResult::Copied);
    EXPECT_EQ(TSandbox::ReadFile(sandbox.Path("a.bin")), content);
    const platform::TFileState copy = platform::FileStateOf(sandbox.Path("a.bin"));
    EXPECT_EQ(copy.iModifiedSeconds, 1200000000);
    EXPECT_EQ(copy.iModifiedNanoseconds, 987654321);
    EXPECT_EQ(state, platform::FileStateOf(source));
    EXPECT_NE(state, copy);  // another inode
}

// The booking system replaces the source again and again while it is copied: the state
// reported is that of the version whose bytes were copied, not of whatever had the name
// a moment later (a deletion trusting it would remove a version never sent).
TEST(FileCopyTest, TheStateReportedIsThatOfTheVersionCopiedWhileNewOnesTakeTheName) {
    TSandbox sandbox;
    const std::string source = sandbox.WriteFile("in/a.txt", "x");
    const std::string next = sandbox.Path("in/next");
    fs::create_directories(sandbox.Path("out"));
    std::atomic<bool> done = false;
    std::thread bookingSystem([&] {
        // Each version has a length of its own.
        for (std::size_t version = 2; !done; ++version) {
            std::ofstream(next) << std::string(version % 4096 + 1, 'x');
            fs::rename(next, source);
        }
    });
    int copied = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::string target = sandbox.Path("out/" + std::to_string(i));
        platform::TFileState state;
        if (platform::CopyFileNoOverwrite(source, target, &state, false) != TCopyResult::Copied) continue;
        ++copied;
        ASSERT_EQ(state.iSize, static_cast<std::int64_t>(fs::file_size(target))) << "copy " << i;
    }
    done = true;
    bookingSystem.join();
    EXPECT_GT(copied, 0);
}

TEST(FileCopyTest, FailuresLeaveNoTargetAndNeverTouchAnExistingOne) {
    TSandbox sandbox;
    const std::string source = sandbox.WriteFile("a.txt", "new");
    const std::string existing = sandbox.WriteFile("b.txt", "old");
    EXPECT_EQ(platform::CopyFileNoOverwrite(source, existing), TCopyResult::TargetExists);
    EXPECT_EQ(TSandbox::ReadFile(existing), "old");
    EXPECT_EQ(platform::CopyFileNoOverwrite(sandbox.Path("none.txt"), sandbox.Path("c.txt")),
              TCopyResult::SourceFailed);
    EXPECT_EQ(platform::CopyFileNoOverwrite(source, sandbox.Path("no/such/dir/c.txt")), TCopyResult::TargetFailed);
    EXPECT_EQ(platform::CopyFileNoOverwrite(sandbox.Path(""), sandbox.Path("d.txt")), TCopyResult::SourceFailed);
    {
        THelperProcess writer(HelperProgram("hold_open_for_write"), {source});
        ASSERT_EQ(writer.ReadLine(), "open");
        EXPECT_EQ(platform::CopyFileNoOverwrite(source, sandbox.Path("e.txt")), TCopyResult::SourceBusy);
    }
    for (const char* name : {"c.txt", "d.txt", "e.txt"}) EXPECT_FALSE(fs::exists(sandbox.Path(name))) << name;

    EXPECT_FALSE(platform::RemoveFile(sandbox.Path("in")));
    EXPECT_TRUE(platform::RemoveFile(source));
    EXPECT_FALSE(platform::FileExists(source));
}

TEST(FileCopyTest, ACopyThatBreaksOffRemovesThePartialTarget) {
    TSandbox sandbox;
    const std::string source = sandbox.WriteFile("a.txt", std::string(100000, 'x'));
    // A file size limit makes the write fail part-way, as a full disk would.
    struct rlimit previous {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = previous;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const TCopyResult result = platform::CopyFileNoOverwrite(source, sandbox.Path("b.txt"));
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(result, TCopyResult::WriteFailed);
    EXPECT_FALSE(fs::exists(sandbox.Path("b.txt")));
}
