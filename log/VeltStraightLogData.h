#pragma once
// The one log line buffer of the program: a fixed ring of pre-allocated slots that
// any thread writes into and the log writer thread drains in batches. Writers never
// allocate slot memory and never wait for the disk; a full ring makes a writer wait
// a bounded time and then drop its line.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/VeltExceptions.h"

VELT_DECLARE_EXCEPTION(ELogData);

class TLogData {
public:
    // Raises ELogData when the sizes leave no room for text or exceed 16-bit record lengths.
    TLogData(std::int32_t capacity, std::int32_t maxLineLength, std::int32_t maxLinesRead, bool withLineNumbering);
    TLogData(const TLogData&) = delete;
    TLogData& operator=(const TLogData&) = delete;

    // Stores the line, split into chunks of at most one slot each, in consecutive slots.
    // Waits at most 500 ms for room; False when the line was dropped. Control characters
    // are escaped first, so that a line holding outside text (a file name, a server's
    // answer) stays one line in the file; chunks are cut between UTF-8 characters.
    bool LineWrite(const std::string& line);
    // As LineWrite for a report laid out on several lines by design: its CR LF + ">>"
    // continuation lines stay, every other control character is escaped.
    bool LineWriteWithContinuations(const std::string& report);
    // For callers holding wide text: ours is UTF-8 already, so this is LineWrite.
    bool LineWrite1(const std::string& line);
    // The oldest unread chunk with its number prefix; False (line untouched) when none.
    bool LineRead(std::string& line);
    // Up to the batch size of oldest unread chunks, packed as 2-byte little-endian length
    // plus bytes; nullptr and 0 when none. Valid until the next call.
    const char* LinesRead(std::int32_t& linesNumb);

    // The single reader may ask to be woken when writers run short of room (the ring is
    // half full, or a writer has to wait), so that it need not poll faster to keep up,
    // and when a line comes after it went idle (ReaderGoesIdle), so that it need not poll.
    // Called on a writer's thread; must be quick and must not write log lines.
    void SetReaderWakeup(std::function<void()> wakeup);
    // The reader is about to wait with no deadline: the next line written wakes it
    // through the reader wake-up. False, and no wake-up promised, when lines are unread.
    bool ReaderGoesIdle();

    static constexpr std::int32_t kLinePrefixLength = 13;
    static constexpr int kWriteWaitMilliseconds = 500;

private:
    struct TLogLines {
        std::vector<std::string> asaData;
        std::vector<std::uint16_t> aDataLen;
        std::int32_t iMaxLineLen = 0;
    };
    struct TLinesRead {
        std::vector<char> pData;
        std::int32_t iMaxLines = 0;
        std::int32_t iMaxLinelen = 0;
    };
    // One side changes the counter, the other reads it: an atomic with release/acquire
    // order is the multi-reader lock around one integer, without the lock's cost. The
    // store that advances it also publishes the slots filled or freed before it.
    struct TMTDCounter {
        std::atomic<std::int64_t> iNumb{0};
        std::mutex csSection;
    };
    struct TLineDefinition {
        std::int32_t iLinePrefixLen = 0;
        bool lWithLineNumbering = false;
    };
    enum class TStoreResult { Stored, StoredPastHalf, NoRoom };

    static std::int64_t CounterValue(const TMTDCounter& counter);
    static void CounterIncrement(TMTDCounter& counter);
    std::int64_t FreeSlots() const;
    bool Store(const std::string& line);
    // The bytes of the chunk that starts at `from`: at most a slot, cut between characters.
    std::size_t ChunkLength(const std::string& line, std::size_t from) const;
    std::int64_t ChunkCount(const std::string& line) const;
    TStoreResult TryStoreChunks(const std::string& line, std::int32_t chunks);
    bool WaitForRoom(std::int32_t chunks, std::chrono::steady_clock::time_point deadline);
    void WakeReader();
    // After a store: wakes the reader when it went idle.
    void WakeIdleReader();
    void WakeWriters(std::int64_t unreadLeft);
    // Writes prefix (when numbering is on) and chunk of the given position; returns its length.
    std::size_t ComposeChunk(std::int64_t position, char* target) const;

    TLogLines _rLogLines;
    TLinesRead _rLinesRead;
    TMTDCounter _rMTDLinesRead;
    TMTDCounter _rMTDLinesWritten;
    TLineDefinition _rLineDefinition;
    std::int32_t _iLinesCapacity = 0;

    // Writers waiting for room sleep here; the reader wakes them after consuming.
    std::mutex _muRoom;
    std::condition_variable _cvRoom;
    std::atomic<std::int32_t> _iRoomWaiters{0};
    std::mutex _muReaderWakeup;
    std::function<void()> _fReaderWakeup;
    std::atomic<bool> _lReaderIdle{false};
};
