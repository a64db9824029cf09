#include "log/VeltStraightLogData.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <thread>

#include "foundation/VeltUtilsStringOperations.h"

TLogData::TLogData(std::int32_t capacity, std::int32_t maxLineLength, std::int32_t maxLinesRead,
                   bool withLineNumbering) {
    _rLineDefinition.lWithLineNumbering = withLineNumbering;
    _rLineDefinition.iLinePrefixLen = withLineNumbering ? kLinePrefixLength : 0;
    // A slot must hold at least one byte, and a record's length must fit its 16 bits.
    if (capacity < 1 || maxLinesRead < 1 || maxLineLength <= _rLineDefinition.iLinePrefixLen ||
        maxLineLength > std::numeric_limits<std::uint16_t>::max()) {
        throw ELogData("TLogData error: invalid buffer dimensions");
    }
    _iLinesCapacity = capacity;
    _rLogLines.iMaxLineLen = maxLineLength - _rLineDefinition.iLinePrefixLen;
    _rLogLines.asaData.assign(capacity, std::string(_rLogLines.iMaxLineLen, ' '));
    _rLogLines.aDataLen.assign(capacity, 0);
    _rLinesRead.iMaxLines = maxLinesRead;
    _rLinesRead.iMaxLinelen = maxLineLength;
    _rLinesRead.pData.resize(static_cast<std::size_t>(maxLinesRead) * (maxLineLength + 2));
}

namespace {

// Writers hold the section for a copy of one line: spinning a little while it is busy
// is far cheaper than falling asleep in the kernel and being woken again.
std::unique_lock<std::mutex> EnterBriefly(std::mutex& section) {
    for (int spin = 0; spin < 100; ++spin) {
        if (section.try_lock()) return std::unique_lock(section, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return std::unique_lock(section);
}

}  // namespace

std::int64_t TLogData::CounterValue(const TMTDCounter& counter) { return counter.iNumb.load(std::memory_order_acquire); }

// Only the holder of the counter's section changes it, so a plain store is enough.
void TLogData::CounterIncrement(TMTDCounter& counter) {
    counter.iNumb.store(counter.iNumb.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

std::int64_t TLogData::FreeSlots() const {
    return _iLinesCapacity - (CounterValue(_rMTDLinesWritten) - CounterValue(_rMTDLinesRead));
}

bool TLogData::LineWrite(const std::string& line) {
    // Most lines are plain ASCII: they are stored as they are, without a copy.
    return IsPrintableAscii(line) ? Store(line) : Store(EscapeControlCharacters(line));
}

bool TLogData::LineWriteWithContinuations(const std::string& report) {
    return Store(EscapeControlCharactersKeepingContinuations(report));
}

bool TLogData::LineWrite1(const std::string& line) { return LineWrite(line); }

std::size_t TLogData::ChunkLength(const std::string& line, std::size_t from) const {
    return Utf8PrefixLength(std::string_view(line).substr(from), static_cast<std::size_t>(_rLogLines.iMaxLineLen));
}

std::int64_t TLogData::ChunkCount(const std::string& line) const {
    if (line.empty()) return 1;
    std::int64_t chunks = 0;
    for (std::size_t from = 0; from < line.size(); from += ChunkLength(line, from)) {
        // A line larger than the whole ring can never be stored: no need to count further.
        if (++chunks > _iLinesCapacity) break;
    }
    return chunks;
}

bool TLogData::Store(const std::string& line) {
    const std::int64_t chunks64 = ChunkCount(line);
    const auto chunks = static_cast<std::int32_t>(std::min<std::int64_t>(chunks64, _iLinesCapacity + 1));
    std::chrono::steady_clock::time_point deadline{};  // set at the first wait only: the clock costs
    for (;;) {
        // A line larger than the whole ring waits and drops like any other.
        const TStoreResult result = chunks64 <= _iLinesCapacity ? TryStoreChunks(line, chunks) : TStoreResult::NoRoom;
        if (result == TStoreResult::Stored) {
            WakeIdleReader();
            return true;
        }
        if (result == TStoreResult::StoredPastHalf) {
            WakeReader();
            return true;
        }
        WakeReader();
        if (deadline == std::chrono::steady_clock::time_point{}) {
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteWaitMilliseconds);
        }
        if (!WaitForRoom(chunks, deadline)) return false;
    }
}

TLogData::TStoreResult TLogData::TryStoreChunks(const std::string& line, std::int32_t chunks) {
    std::unique_lock section = EnterBriefly(_rMTDLinesWritten.csSection);
    const std::int64_t written = CounterValue(_rMTDLinesWritten);
    const std::int64_t unread = written - CounterValue(_rMTDLinesRead);
    if (_iLinesCapacity - unread < chunks) return TStoreResult::NoRoom;
    std::size_t from = 0;
    for (std::int32_t j = 0; j < chunks; ++j) {
        const std::size_t size = ChunkLength(line, from);
        const std::size_t slot = (written + j) % _iLinesCapacity;
        std::memcpy(_rLogLines.asaData[slot].data(), line.data() + from, size);
        _rLogLines.aDataLen[slot] = static_cast<std::uint16_t>(size);
        from += size;
        // The slot is complete before the reader can see it through the counter.
        CounterIncrement(_rMTDLinesWritten);
    }
    const std::int64_t half = _iLinesCapacity / 2;
    return unread < half && unread + chunks >= half ? TStoreResult::StoredPastHalf : TStoreResult::Stored;
}

// Sleeps outside the writers' section until the reader has made room or the deadline passes.
bool TLogData::WaitForRoom(std::int32_t chunks, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(_muRoom);
    ++_iRoomWaiters;
    std::atomic_thread_fence(std::memory_order_seq_cst);  // the other half of WakeWriters' fence
    const bool hasRoom = _cvRoom.wait_until(lock, deadline, [&] { return FreeSlots() >= chunks; });
    --_iRoomWaiters;
    return hasRoom;
}

void TLogData::WakeReader() {
    std::lock_guard lock(_muReaderWakeup);
    if (_fReaderWakeup) _fReaderWakeup();
}

void TLogData::WakeIdleReader() {
    // Pairs with the fence in ReaderGoesIdle: either the reader sees this line, or this
    // sees the reader idle. Without the fences both could miss.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (_lReaderIdle.load(std::memory_order_relaxed) && _lReaderIdle.exchange(false)) WakeReader();
}

bool TLogData::ReaderGoesIdle() {
    _lReaderIdle.store(true);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (CounterValue(_rMTDLinesWritten) - CounterValue(_rMTDLinesRead) <= 0) return true;
    _lReaderIdle.store(false);
    return false;
}

void TLogData::WakeWriters(std::int64_t unreadLeft) {
    // Waking the waiting writers for every batch would have them fight over a few free
    // slots; let the reader get ahead to half the ring first (or to empty, for a long line).
    if (unreadLeft > _iLinesCapacity / 2) return;
    // Pairs with the waiter's increment before it checks for room: either it sees the
    // room made just now, or this sees it waiting. Without the fence both could miss.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (_iRoomWaiters.load() == 0) return;
    std::lock_guard lock(_muRoom);
    _cvRoom.notify_all();
}

void TLogData::SetReaderWakeup(std::function<void()> wakeup) {
    std::lock_guard lock(_muReaderWakeup);
    _fReaderWakeup = std::move(wakeup);
}

std::size_t TLogData::ComposeChunk(std::int64_t position, char* target) const {
    const std::size_t slot = position % _iLinesCapacity;
    std::size_t length = 0;
    if (_rLineDefinition.lWithLineNumbering) {
        std::memset(target, ' ', kLinePrefixLength);
        char digits[24];
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, position + 1);
        std::memcpy(target, digits, std::min<std::size_t>(end - digits, kLinePrefixLength - 1));
        length = kLinePrefixLength;
    }
    std::memcpy(target + length, _rLogLines.asaData[slot].data(), _rLogLines.aDataLen[slot]);
    return length + _rLogLines.aDataLen[slot];
}

bool TLogData::LineRead(std::string& line) {
    std::int64_t unreadLeft = 0;
    {
        std::lock_guard section(_rMTDLinesRead.csSection);
        const std::int64_t read = CounterValue(_rMTDLinesRead);
        const std::int64_t written = CounterValue(_rMTDLinesWritten);
        if (written - read <= 0) return false;
        line.resize(_rLinesRead.iMaxLinelen);
        line.resize(ComposeChunk(read, line.data()));
        CounterIncrement(_rMTDLinesRead);
        unreadLeft = written - read - 1;
    }
    WakeWriters(unreadLeft);
    return true;
}

const char* TLogData::LinesRead(std::int32_t& linesNumb) {
    std::int64_t unreadLeft = 0;
    {
        std::lock_guard section(_rMTDLinesRead.csSection);
        const std::int64_t read = CounterValue(_rMTDLinesRead);
        const std::int64_t unread = CounterValue(_rMTDLinesWritten) - read;
        if (unread <= 0) {
            linesNumb = 0;
            return nullptr;
        }
        const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(unread, _rLinesRead.iMaxLines));
        char* cursor = _rLinesRead.pData.data();
        for (std::int32_t i = 0; i < count; ++i) {
            const std::size_t length = ComposeChunk(read + i, cursor + 2);
            cursor[0] = static_cast<char>(length & 0xFF);
            cursor[1] = static_cast<char>((length >> 8) & 0xFF);
            cursor += 2 + length;
            CounterIncrement(_rMTDLinesRead);
        }
        linesNumb = count;
        unreadLeft = unread - count;
    }
    WakeWriters(unreadLeft);
    return _rLinesRead.pData.data();
}
