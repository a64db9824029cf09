/*
 * Stores lines in a ring of _iMaxLines strings indexed by two running 64-bit counters: written
 * counts every line stored and read counts every line consumed or dropped, and position p lives in
 * slot p % _iMaxLines. Writers serialize on _csWrite and readers on _csRead, and each counter has
 * its own shared mutex. When the ring is full, the writer pushes the read counter forward itself,
 * so written minus read never exceeds _iMaxLines.
 */
#include "log/VeltStraightLogWriteDriverStringList.h"

#include <algorithm>

TLogWriteDriverStringList::TLogWriteDriverStringList(std::int32_t driverId, std::int32_t maxLines,
                                                     TMessagePoster* poster)
    : TLogWriteDriver(driverId), _iMaxLines(maxLines), _oPoster(poster) {
    if (maxLines < 1) {
        throw ELogWriteDriver("TLogWriteDriverStringList error: cannot create string list log write driver, "
                              "at least one line needed");
    }
    // Slot reduces every position modulo _iMaxLines, so this size covers every index it can
    // produce.
    _asLines.resize(maxLines);
}

std::int64_t TLogWriteDriverStringList::WrittenCount() const {
    std::shared_lock lock(_rMTDWritten.mSyn);
    return _rMTDWritten.iNumb;
}

void TLogWriteDriverStringList::Notify() {
    if (_oPoster != nullptr) _oPoster->Post(WM_NEWLOGLINES, 0, 0);
}

void TLogWriteDriverStringList::WriteLogLine(const std::string& line) {
    {
        std::lock_guard section(_csWrite);
        // Only writers change the written count, and _csWrite excludes other writers, so this
        // value stays current for the whole call.
        const std::int64_t written = WrittenCount();
        {
            std::unique_lock readLock(_rMTDRead.mSyn);
            // Example: 3 lines, written 5, read 2, so 3 are unread; read becomes 3 and the new
            // line at position 5 reuses slot 2, which held position 2.
            if (written - _rMTDRead.iNumb >= _iMaxLines) ++_rMTDRead.iNumb;  // drop the oldest unread line
        }
        std::unique_lock writeLock(_rMTDWritten.mSyn);
        Slot(written) = line;
        ++_rMTDWritten.iNumb;
    }
    Notify();
}

void TLogWriteDriverStringList::WriteLogLines(const char* lines, std::int32_t linesNumb) {
    const std::int32_t kept = std::min(_iMaxLines, linesNumb);
    if (kept <= 0) return;
    {
        std::lock_guard section(_csWrite);
        const std::int64_t written = WrittenCount();
        {
            std::unique_lock readLock(_rMTDRead.mSyn);
            // Example: 100 lines, written 250, read 200, so free is 50; with kept 80, read moves
            // to 230, dropping 30 unread lines.
            const std::int64_t free = _iMaxLines - (written - _rMTDRead.iNumb);
            if (free < kept) _rMTDRead.iNumb += kept - free;  // drop the oldest unread lines
        }
        // Holding the written lock while filling means a reader never sees half a batch.
        std::unique_lock writeLock(_rMTDWritten.mSyn);
        std::int32_t index = 0;
        const std::int32_t skipped = linesNumb - kept;  // a batch larger than the ring keeps its tail
        ForEachRecord(lines, linesNumb, [&](std::string_view record) {
            // Example: 128 records into 100 lines, so 28 are skipped and records 28 to 127 fill
            // positions written to written + 99.
            if (index >= skipped) Slot(written + index - skipped).assign(record);
            ++index;
        });
        _rMTDWritten.iNumb += kept;
    }
    Notify();
}

bool TLogWriteDriverStringList::ReadLogLine(std::string& line, std::int32_t& id) {
    std::lock_guard section(_csRead);
    std::unique_lock readLock(_rMTDRead.mSyn);
    // The exclusive read lock keeps a writer from dropping this line while it is copied.
    if (_rMTDRead.iNumb >= WrittenCount()) {
        line.clear();
        id = 0;
        return false;
    }
    line = Slot(_rMTDRead.iNumb);
    ++_rMTDRead.iNumb;
    // The new read count is the 1-based number of the line just returned, so the first line ever
    // read gets 1.
    id = static_cast<std::int32_t>(_rMTDRead.iNumb);
    return true;
}

void TLogWriteDriverStringList::ReadLogLines(std::int32_t maxCapacity, std::vector<std::string>& lines,
                                             std::int32_t& id) {
    std::lock_guard section(_csRead);
    std::unique_lock readLock(_rMTDRead.mSyn);
    const std::int64_t read = _rMTDRead.iNumb;
    const std::int64_t available = WrittenCount() - read;
    const std::int64_t take = std::min<std::int64_t>(maxCapacity, available);
    // With nothing unread, lines and id are left untouched.
    if (take <= 0) return;
    // When id equals read, the caller has every line up to now; a smaller id means lines were
    // consumed without reaching it, and -1 always clears.
    if (id < read) lines.clear();
    // Example: capacity 10, 8 entries held, 5 taken, so the 3 oldest entries go and 10 remain.
    const std::int64_t surplus = static_cast<std::int64_t>(lines.size()) + take - maxCapacity;
    if (surplus > 0) lines.erase(lines.begin(), lines.begin() + surplus);
    // Example: read 20, available 15, capacity 10, so positions 25 to 34 are copied and 20 to 24
    // are consumed unseen.
    for (std::int64_t position = read + available - take; position < read + available; ++position) {
        lines.push_back(Slot(position));
    }
    // Lines beyond the caller's capacity are consumed as well.
    _rMTDRead.iNumb = read + available;
    id = static_cast<std::int32_t>(_rMTDRead.iNumb);
}
