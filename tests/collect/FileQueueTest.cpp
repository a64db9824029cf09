/*
 * Checks the file queue shared by the collector and the sender: 256 slots kept under a named
 * mutex, filled by PutFile and emptied oldest first in batches by AwayFiles, with freed slots
 * reused. Reading uses two cursors that the caller resets, one for GetInfoFile and one for
 * CountBySizeFiles, and AwayFiles moves both. The fixture gives each test its own mutex name and
 * removes the mutex afterwards. Its helpers put numbered entries, walk the read cursor and hold
 * the mutex from another thread. The last tests cover cleanup on creation and a producer and
 * consumer sharing the queue.
 */
#include "collect/OFileQueue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "foundation/VeltDigitalStamps.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/platform/NamedMutex.h"
#include "tests/support/Fixtures.h"
#include "tests/support/UniqueName.h"
#include "tests/support/WaitFor.h"

namespace {

// One entry as GetInfoFile fills it, reused across reads.
struct TInfo {
    std::int32_t iBookingType = 0;
    std::int32_t iDataRow = 0;
    std::string sName, sCrc32, sMd5, sSha1;
};

std::string UniqueMutexName() {
    return UniqueTestName("zelkotest_fqueue");
}

class FileQueueTest : public TEnvironmentTest {
protected:
    // The named mutex is removed by name when the test ends.
    ~FileQueueTest() override { platform::TNamedMutex::Remove(mutexName); }

    // The MD5 and SHA-1 fields are stamps of the name, so a read-back entry can be checked against
    // its own name; type is 1, row 0 and size 1 unless given.
    bool Put(const std::string& name, std::int32_t size = 1, std::int32_t type = 1, std::int32_t row = 0) {
        return queue.PutFile(type, row, size, name, "0A1B2C3D", StampMd5(name), StampSha1(name));
    }
    void PutNumbered(int count, std::int32_t size = 1) {
        // Names run f0.txt, f1.txt and on in put order, so the oldest entry's name is always
        // known.
        for (int i = 0; i < count; ++i) ASSERT_TRUE(Put("f" + std::to_string(i) + ".txt", size));
    }
    // Reads from wherever the read cursor stands and leaves it at the end; Names resets it first.
    std::vector<TInfo> ReadAll() {
        std::vector<TInfo> infos;
        TInfo info;
        while (queue.GetInfoFile(info.iBookingType, info.iDataRow, info.sName, info.sCrc32, info.sMd5, info.sSha1))
            infos.push_back(info);
        return infos;
    }
    std::vector<std::string> Names() {
        queue.ResetGetInfoFile();
        std::vector<std::string> names;
        for (const TInfo& info : ReadAll()) names.push_back(info.sName);
        return names;
    }
    // Holds the away mutex from another thread until the returned function is called.
    std::function<void()> HoldMutexElsewhere() {
        // The flag and the latch are shared pointers so both the thread and the returned function
        // hold them. The latch makes this call return only once the other thread owns the mutex.
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto held = std::make_shared<std::latch>(1);
        holder = std::thread([this, release, held] {
            TMutex other(mutexName);
            other.Get(0);
            held->count_down();
            // The holder stops waiting after 30 s, so a test that never releases does not block
            // forever.
            waitFor([&] { return release->load(); }, std::chrono::seconds(30));
            other.Release();
        });
        held->wait();
        // The returned function must be called before the fixture is destroyed, because destroying
        // a still-joinable std::thread calls std::terminate.
        return [this, release] {
            *release = true;
            holder.join();
        };
    }

    // Declared before queue, whose initializer reads it.
    std::string mutexName = UniqueMutexName();
    TFileQueue queue{environment, mutexName};
    std::thread holder;
};

}  // namespace

TEST_F(FileQueueTest, EntriesComeBackOldestFirstWithTheirNamesUnchanged) {
    // 251 + 4 gives a 255-byte name, the longest a slot takes; a 256-byte name is refused in the
    // next test.
    const std::vector<std::string> names = {"PNR0001.txt", "Prüfung vom 1. März.txt", "日本語 ファイル.dat",
                                            "with  two blanks .txt", std::string(251, 'x') + ".txt"};
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_TRUE(queue.PutFile(static_cast<int>(i) + 1, static_cast<int>(i), 10, names[i], "CRC" + std::to_string(i),
                                  "md5-" + std::to_string(i), "sha1-" + std::to_string(i)));

    queue.ResetGetInfoFile();
    const std::vector<TInfo> infos = ReadAll();
    ASSERT_EQ(infos.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(infos[i].sName, names[i]);
        EXPECT_EQ(infos[i].iBookingType, static_cast<int>(i) + 1);
        EXPECT_EQ(infos[i].iDataRow, static_cast<int>(i));
        EXPECT_EQ(infos[i].sCrc32, "CRC" + std::to_string(i));
        EXPECT_EQ(infos[i].sMd5, "md5-" + std::to_string(i));
        EXPECT_EQ(infos[i].sSha1, "sha1-" + std::to_string(i));
    }
    // The walk can be repeated as often as the engine needs.
    EXPECT_EQ(Names().size(), names.size());
    EXPECT_EQ(queue.FileCount(), 5);
}

TEST_F(FileQueueTest, ANameLongerThanASlotHoldsIsRefusedRatherThanCut) {
    // The name is refused whole, not truncated, and counts as neither queued nor put.
    EXPECT_FALSE(Put(std::string(256, 'x')));
    EXPECT_EQ(queue.FileCount(), 0);
    EXPECT_EQ(queue.FilesPut(), 0);
}

TEST_F(FileQueueTest, AFullQueueRefusesAfterItsAttemptsAndTakesAgainOnceABatchIsAway) {
    // 256 entries fill every slot.
    PutNumbered(256);
    const auto start = std::chrono::steady_clock::now();
    // The refused put first retries for at least 300 ms, waiting for room.
    EXPECT_FALSE(Put("late.txt"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300)) << "waited for room";
    EXPECT_EQ(queue.FileCount(), 256);
    EXPECT_EQ(queue.FilesPut(), 256);

    // Removing the oldest entry frees its slot for the next put, so the queue then holds f1.txt
    // through late.txt. FilesPut and FilesAway count every entry ever put and ever removed.
    ASSERT_TRUE(queue.AwayFiles(1));
    ASSERT_TRUE(Put("late.txt"));  // the 257th entry ever, in the slot of the first
    const std::vector<std::string> names = Names();
    ASSERT_EQ(names.size(), 256u);
    EXPECT_EQ(names.front(), "f1.txt");
    EXPECT_EQ(names.back(), "late.txt");
    EXPECT_EQ(queue.FilesPut(), 257);
    EXPECT_EQ(queue.FilesAway(), 1);
}

TEST_F(FileQueueTest, AwayFilesRemovesOnlyWhatIsQueuedAndMovesBothCursors) {
    PutNumbered(4, 100);
    // Removing more entries than are queued, or a negative count, is refused and removes nothing.
    EXPECT_FALSE(queue.AwayFiles(5));
    EXPECT_FALSE(queue.AwayFiles(-1));
    EXPECT_EQ(queue.FileCount(), 4);

    // Both cursors are moved to the end before the batch of three is removed.
    queue.ResetGetInfoFile();
    ReadAll();
    queue.ResetCountBySizeFiles();
    queue.CountBySizeFiles(1000);
    ASSERT_TRUE(queue.AwayFiles(3));
    EXPECT_EQ(queue.FileCount(), 1);

    // Without a reset, both cursors now stand at the new oldest entry.
    TInfo info;
    ASSERT_TRUE(queue.GetInfoFile(info.iBookingType, info.iDataRow, info.sName, info.sCrc32, info.sMd5, info.sSha1));
    EXPECT_EQ(info.sName, "f3.txt");
    // With 100 under the limit of 1000, the sizing cursor counts the one entry left.
    EXPECT_EQ(queue.CountBySizeFiles(1000), 1);
}

TEST_F(FileQueueTest, CountBySizeFilesSizesABatch) {
    struct TCase {
        std::vector<std::int32_t> sizes;
        std::int32_t limit;
        std::int32_t expected;
    };
    // Worked: 1,000,000 + 1,000,000 is 2,000,000, within 2,097,152, but adding 200,000 gives
    // 2,200,000, so the batch is 2. A first file larger than the limit still forms a batch of 1,
    // and an empty queue gives 0.
    const std::vector<TCase> cases = {
        {{1000000, 1000000, 200000}, 2097152, 2},
        {{3000000, 10}, 2097152, 1},  // a file over the limit is a batch of its own
        {{}, 2097152, 0},
        {{1000, 1000, 1000}, 3000, 3},  // a sum equal to the limit still fits
        {{1000, 1000, 1000}, 10000, 3},
    };
    for (const TCase& c : cases) {
        queue.ClearQueue();
        for (std::size_t i = 0; i < c.sizes.size(); ++i) ASSERT_TRUE(Put("f" + std::to_string(i), c.sizes[i]));
        queue.ResetCountBySizeFiles();
        EXPECT_EQ(queue.CountBySizeFiles(c.limit), c.expected) << c.sizes.size() << " files, limit " << c.limit;
    }
}

TEST_F(FileQueueTest, FindFileMatchesTheExactNameWithinOneCrsType) {
    // An empty queue finds nothing. A match needs the same CRS type and the same bytes, with case
    // and a trailing blank both counting, and it ends once the entry is removed.
    EXPECT_FALSE(queue.FindFile(1, "a.txt"));
    ASSERT_TRUE(Put("a.txt", 1, 1));
    ASSERT_TRUE(Put("b.txt", 1, 2));

    EXPECT_TRUE(queue.FindFile(1, "a.txt"));
    EXPECT_TRUE(queue.FindFile(2, "b.txt"));
    EXPECT_FALSE(queue.FindFile(2, "a.txt")) << "other CRS type";
    EXPECT_FALSE(queue.FindFile(1, "A.TXT")) << "other letter case";
    EXPECT_FALSE(queue.FindFile(1, "a.txt ")) << "other name";

    ASSERT_TRUE(queue.AwayFiles(1));
    EXPECT_FALSE(queue.FindFile(1, "a.txt")) << "gone with its batch";
}

TEST_F(FileQueueTest, WhileTheAwayMutexIsHeldElsewhereFindCountsAsQueuedAndAwayFails) {
    // The other thread owns the queue's named mutex throughout the first part.
    const auto release = HoldMutexElsewhere();
    EXPECT_FALSE(queue.FindFile(1, "a.txt")) << "an empty queue answers without the mutex";

    ASSERT_TRUE(Put("a.txt"));
    const auto start = std::chrono::steady_clock::now();
    // With entries present, FindFile waits at least 400 ms for the mutex and then answers found,
    // so a caller will not queue a name it could not check. AwayFiles gives up and removes
    // nothing.
    EXPECT_TRUE(queue.FindFile(1, "other.txt"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_FALSE(queue.AwayFiles(1));
    EXPECT_EQ(queue.FileCount(), 1);

    release();
    // Once the mutex is released, the same calls give the real answers.
    EXPECT_FALSE(queue.FindFile(1, "other.txt"));
    EXPECT_TRUE(queue.AwayFiles(1));
}

TEST(FileQueueCleanupTest, CreationRemovesUpdateLeftoversAndChecksumFilesOnly) {
    TSandbox sandbox;
    TEnvironment environment{TEnvironmentOptions{}, sandbox.platform};
    // Leftovers are planted in the common Temp folder and in the user's local temp.
    const std::string common = environment.Paths().sCommonApplicationData + "Temp/";
    const std::string local = environment.Paths().sUserLocalTemp;
    namespace fs = std::filesystem;
    const auto write = [](const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "x";
    };
    // Removed: the transfer archive and its numbered siblings in both temp folders, and .sfv files
    // only in the common Temp. Kept: other names, an .sfv in local temp or outside Temp, and a
    // directory named like an .sfv.
    const std::vector<std::string> removed = {
        common + "i_zelkotransfer.zip", common + "Files_42.sfv", common + "i_zelkotransfer_3_9_28",
        local + "i_zelkotransfer.zip", local + "i_zelkotransfer_3_10_0"};
    const std::vector<std::string> kept = {
        common + "notes.txt", common + "i_other.zip", local + "Files_42.sfv", local + "PNR0001.txt",
        environment.Paths().sCommonApplicationData + "Files_1.sfv"};
    for (const auto& path : removed) write(path);
    for (const auto& path : kept) write(path);
    fs::create_directories(common + "folder.sfv");

    const std::string mutexName = UniqueMutexName();
    {
        // Creating the queue is enough to clean; it is destroyed before the files are checked.
        TFileQueue queue(environment, mutexName);
        EXPECT_EQ(queue.FileCount(), 0);
    }
    platform::TNamedMutex::Remove(mutexName);
    for (const auto& path : removed) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::is_directory(common + "folder.sfv"));
}

// The collector and the sender side by side: every entry arrives once, in order and
// intact, while slots are reused many times over.
TEST(FileQueueConcurrencyTest, ProducerAndConsumerHandOverEveryEntryInOrder) {
    TSandbox sandbox;
    TEnvironment environment{TEnvironmentOptions{}, sandbox.platform};
    const std::string mutexName = UniqueMutexName();
    TFileQueue queue(environment, mutexName);
    // 3000 entries pass through 256 slots, so each slot is reused about 11 times.
    constexpr int kEntries = 3000;

    std::thread producer([&] {
        for (int i = 0; i < kEntries; ++i) {
            const std::string name = "file" + std::to_string(i) + ".txt";
            // Each name is new, so FindFile must never find it.
            if (queue.FindFile(1, name)) ADD_FAILURE() << "duplicate " << name;
            // PutFile fails while the queue is full, so the producer retries until the consumer
            // frees room.
            while (!queue.PutFile(1, i % 7, i, name, StampCrc32(name), StampMd5(name), StampSha1(name))) {
            }
        }
    });
    std::vector<std::string> received;
    bool intact = true;
    while (static_cast<int>(received.size()) < kEntries) {
        queue.ResetCountBySizeFiles();
        // The limit of 2^30 bytes exceeds any sum here, where sizes stay below 3000, so a batch is
        // every queued entry, capped at 16.
        const std::int32_t batch = std::min(queue.CountBySizeFiles(1 << 30), 16);
        if (batch == 0) {
            std::this_thread::yield();
            continue;
        }
        // The read cursor is reset so each batch is read from the oldest entry.
        queue.ResetGetInfoFile();
        for (std::int32_t n = 0; n < batch; ++n) {
            TInfo info;
            ASSERT_TRUE(queue.GetInfoFile(info.iBookingType, info.iDataRow, info.sName, info.sCrc32, info.sMd5, info.sSha1));
            // Stamps derived from the name must match, which shows the entry arrived intact.
            intact = intact && info.sCrc32 == StampCrc32(info.sName) && info.sMd5 == StampMd5(info.sName) &&
                     info.sSha1 == StampSha1(info.sName);
            received.push_back(info.sName);
        }
        // AwayFiles is retried until it succeeds, so the batch that was read is the batch removed.
        while (!queue.AwayFiles(batch)) {
        }
    }
    producer.join();
    platform::TNamedMutex::Remove(mutexName);

    EXPECT_TRUE(intact);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kEntries));
    // Names arriving in put order show that the hand-over keeps order across slot reuse.
    for (int i = 0; i < kEntries; ++i) ASSERT_EQ(received[i], "file" + std::to_string(i) + ".txt");
    EXPECT_EQ(queue.FileCount(), 0);
}
