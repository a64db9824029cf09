/*
 * Tests of TMutex, a named mutex shared by threads and processes, and of platform::TNamedMutex,
 * which chooses and prepares the file object behind it. The fixture gives every test a unique name
 * and removes the object afterwards. Another process is a mutex_holder helper run through
 * THelperProcess: it reports on its output lines ("held", "released", "done") and treats its input
 * being closed as the signal to go on. Ownership is recursive per thread and excludes other
 * threads and processes; an owner that ends without releasing leaves the mutex abandoned, which
 * shows as one failed Get before it is free. The last tests cover where the object lives and what
 * happens when another account owns a file under its name.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/VeltIPCMutex.h"
#include "foundation/platform/NamedMutex.h"
#include "tests/foundation/HelperProcess.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/FileModes.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TwoAccounts.h"
#include "tests/support/UniqueName.h"

namespace fs = std::filesystem;

namespace {

// Path of the helper program that holds, kills or counts under the mutex, depending on its
// arguments.
std::string MutexHolder() { return std::string(ZELKO_TEST_HELPER_DIR) + "/mutex_holder"; }

// Each test gets a name of its own so it meets neither a running program nor another test.
class MutexTest : public ::testing::Test {
protected:
    MutexTest() {
        name = UniqueTestName("zelkotest_mutex");
    }
    // Removing the object keeps a test's state from reaching a later run under the same name.
    ~MutexTest() override { platform::TNamedMutex::Remove(name); }

    // Get(0) asked from a thread of its own, which owns nothing.
    bool FreeForAnotherThread() {
        bool got = false;
        // Releasing on success matters: a thread that ends while owning the mutex leaves it
        // abandoned, as a later test shows.
        std::thread([&] {
            TMutex other(name);
            got = other.Get(0);
            if (got) other.Release();
        }).join();
        return got;
    }

    std::string name;
};

}  // namespace

TEST_F(MutexTest, OwnershipIsRecursivePerThreadAndExcludesOtherThreads) {
    TMutex mutex(name);
    ASSERT_TRUE(mutex.Get(0));
    // A second Get from the owning thread succeeds, and so needs a second Release before another
    // thread can get it.
    EXPECT_TRUE(mutex.Get(0));
    EXPECT_FALSE(FreeForAnotherThread());

    EXPECT_TRUE(mutex.Release());
    EXPECT_FALSE(FreeForAnotherThread()) << "still owned once";
    EXPECT_TRUE(mutex.Release());
    EXPECT_FALSE(mutex.Release()) << "not owned any more";
    EXPECT_TRUE(FreeForAnotherThread());
}

TEST_F(MutexTest, TimedGetGivesUpAfterTheTimeOutAndSucceedsWhenReleasedInTime) {
    TMutex mutex(name);
    std::atomic<bool> releaseNow = false;
    // The latch makes sure the other thread owns the mutex before the timed Get starts.
    std::latch held(1);
    std::thread owner([&] {
        TMutex own(name);
        own.Get(0);
        held.count_down();
        waitFor([&] { return releaseNow.load(); });
        own.Release();
    });
    held.wait();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(mutex.Get(500));
    // The bound is 450 ms rather than 500 ms to leave room for clock granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));

    releaseNow = true;
    // The owner releases once it sees releaseNow, and the long time-out covers that delay.
    EXPECT_TRUE(mutex.Get(10000));
    EXPECT_TRUE(mutex.Release());
    owner.join();
}

TEST_F(MutexTest, NegativeTimeOutIsARangeError) {
    TMutex mutex(name);
    // A negative time-out throws instead of being taken as waiting for ever.
    EXPECT_THROW(mutex.Get(-1), ERangeError);
}

TEST_F(MutexTest, NameTheSystemRefusesAbortsConstruction) {
    // A slash is refused as part of the name, and construction throws EAbort.
    EXPECT_THROW(TMutex("bad/name"), EAbort);
}

TEST_F(MutexTest, ExcludesAnotherProcess) {
    THelperProcess holder(MutexHolder(), {name});
    ASSERT_EQ(holder.ReadLine(), "held");
    TMutex mutex(name);
    EXPECT_FALSE(mutex.Get(0));
    EXPECT_FALSE(mutex.Get(500));

    // Closing the helper's input tells it to release; it then prints "released" and exits with 0.
    holder.CloseInput();
    EXPECT_TRUE(mutex.Get(10000));
    EXPECT_EQ(holder.ReadLine(), "released");
    const int status = holder.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(mutex.Release());
}

TEST_F(MutexTest, MutexOfADeadProcessIsAbandonedOnceThenFree) {
    // With "die" the helper is killed by SIGKILL while it holds the mutex; the first Get
    // afterwards fails even with 5000 ms, and the next Get(0) succeeds.
    THelperProcess holder(MutexHolder(), {name, "die"});
    ASSERT_EQ(holder.ReadLine(), "held");
    const int status = holder.Wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    TMutex mutex(name);
    EXPECT_FALSE(mutex.Get(5000)) << "abandoned";
    EXPECT_TRUE(mutex.Get(0));
    EXPECT_TRUE(mutex.Release());
}

TEST_F(MutexTest, MutexOfAThreadThatEndedIsAbandonedOnceThenFree) {
    // The thread ends owning the mutex twice; after the failed abandoned Get, one Get and one
    // Release free it, so the dead thread's recursion count is not carried over.
    std::thread([&] {
        TMutex own(name);
        ASSERT_TRUE(own.Get(0));
        ASSERT_TRUE(own.Get(0));
    }).join();

    TMutex mutex(name);
    EXPECT_FALSE(mutex.Get(5000)) << "abandoned";
    EXPECT_TRUE(mutex.Get(0));
    EXPECT_TRUE(mutex.Release());
    EXPECT_TRUE(FreeForAnotherThread());
}

// Processes racing to create the mutex must all end up with the one mutex: a second
// initialisation would wipe out an owner and let two processes in (lost additions).
TEST_F(MutexTest, ProcessesCreatingItTogetherShareOneMutex) {
    TSandbox sandbox;
    const std::string counter = sandbox.WriteFile("counter", "0");
    constexpr int kCopies = 4;
    constexpr int kRounds = 100;
    std::vector<std::unique_ptr<THelperProcess>> copies;
    // Each copy increments the counter file kRounds times under the mutex; 4 × 100 = 400 is
    // reached only if no increment is lost.
    for (int i = 0; i < kCopies; ++i)
        copies.push_back(std::make_unique<THelperProcess>(
            MutexHolder(), std::vector<std::string>{name, "count", counter, std::to_string(kRounds)}));
    for (auto& copy : copies) copy->CloseInput();  // the start signal, as close together as we can
    for (auto& copy : copies) EXPECT_EQ(copy->ReadLine(), "done");
    EXPECT_EQ(TSandbox::ReadFile(counter), std::to_string(kCopies * kRounds));
}

TEST_F(MutexTest, EmptyObjectLeftByACreatorThatDiedIsInitialised) {
    // A zero-length object, as a creator that died before sizing it would leave, is initialised by
    // TMutex rather than refused.
    const int fd = open(platform::TNamedMutex::ObjectPath(name).c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);

    TMutex mutex(name);
    EXPECT_TRUE(mutex.Get(0));
    EXPECT_FALSE(FreeForAnotherThread());
    EXPECT_TRUE(mutex.Release());
}

TEST_F(MutexTest, ProcessNamedMutexExistsButIsNotOwned) {
    // CreateProcessNamedMutex creates the object but leaves it unowned, so another thread can get
    // it at once.
    CreateProcessNamedMutex(name);
    EXPECT_TRUE(std::filesystem::exists(platform::TNamedMutex::ObjectPath(name)));
    EXPECT_TRUE(FreeForAnotherThread());
}

// /dev/shm is every account's to write: another one may put anything under the names.
TEST_F(MutexTest, AnObjectOfAnotherAccountUnderTheNameIsReplacedWhereTheFolderAllows) {
    // An empty XDG_RUNTIME_DIR should make ObjectPath fall back to /dev/shm; if it does not, the
    // test is skipped.
    const TEnvironmentVariable noRuntimeFolder("XDG_RUNTIME_DIR", "");
    const std::string path = platform::TNamedMutex::ObjectPath(name);
    if (path != "/dev/shm" + platform::TNamedMutex::ObjectName(name)) {
        GTEST_SKIP() << "this account's runtime folder is used";
    }
    // Filler bytes in a world-writable file owned by another uid; TMutex replaces the file with
    // its own, giving no warning, owned by this account and with mode 0600.
    std::ofstream(path) << std::string(64, '\xff');
    ASSERT_EQ(chown(path.c_str(), 12345, 12345), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);

    TMutex mutex(name);
    EXPECT_EQ(mutex.Warning(), "");
    EXPECT_TRUE(mutex.Get(0));
    EXPECT_FALSE(FreeForAnotherThread());
    EXPECT_TRUE(mutex.Release());
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, geteuid());
    EXPECT_EQ(ModeOf(path), 0600u);
}

TEST_F(MutexTest, WhereTheObjectCannotBeReplacedTheMutexServesTheProcessAloneAndSaysWhy) {
    const TTwoAccounts accounts;
    const TEnvironmentVariable noRuntimeFolder("XDG_RUNTIME_DIR", "");
    // The helper runs as the agent's account; its object carries that account's id.
    const std::string path = "/dev/shm/" + name + "." + std::to_string(accounts.iAgent);
    // The other account creates the object file privately, so the agent cannot replace it; the
    // helper prints the expected warning and still gets and releases the mutex within its own
    // process.
    ASSERT_EQ(TTwoAccounts::Run(accounts.iOther, "umask 077; : > '" + path + "'"), 0);
    std::vector<std::string> words = TTwoAccounts::RunAs(accounts.iAgent);
    words.insert(words.end(), {MutexHolder(), name, "tell"});
    {
        THelperProcess holder(TTwoAccounts::kSetpriv, words);
        EXPECT_EQ(holder.ReadLine(), "warning: " + path + " belongs to another account, uid " +
                                         std::to_string(accounts.iOther) +
                                         ", and it cannot be replaced ( Operation not permitted ): the mutex serves "
                                         "this process alone");
        EXPECT_EQ(holder.ReadLine(), "held");
        holder.CloseInput();
        EXPECT_EQ(holder.ReadLine(), "released");
    }
    // The file belongs to the other account, so it is removed here explicitly.
    unlink(path.c_str());
}

TEST_F(MutexTest, TheUsersOwnRuntimeFolderHoldsTheObjectWhenNoOtherAccountCanEnterIt) {
    TSandbox sandbox;
    const std::string runtime = sandbox.Folder("run");
    // A runtime folder that only this account can enter holds the object as name.mutex with mode
    // 0600; once it is opened to others with 0755, ObjectPath no longer points there.
    fs::permissions(runtime, fs::perms(0700));
    const TEnvironmentVariable runtimeFolder("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(platform::TNamedMutex::ObjectPath(name), runtime + "/" + name + ".mutex");
    {
        TMutex mutex(name);
        EXPECT_EQ(mutex.Warning(), "");
        EXPECT_TRUE(mutex.Get(0));
        EXPECT_FALSE(FreeForAnotherThread());
        EXPECT_TRUE(mutex.Release());
        EXPECT_EQ(ModeOf(runtime + "/" + name + ".mutex"), 0600u);
    }
    fs::permissions(runtime, fs::perms(0755));
    EXPECT_NE(platform::TNamedMutex::ObjectPath(name), runtime + "/" + name + ".mutex") << "others may enter it";
}
