/*
 * TLogWriter owns the drivers and at most one TLogWriterThread. Through TPassThread, that thread
 * repeatedly runs DrainPass, which calls Drain, which in turn calls the owner's DeliverBatch until
 * nothing is unread or a pause is set. Every change to the driver list goes through
 * WithThreadStopped: it stops the thread (with a final drain), applies the change, and restarts
 * the thread in its earlier paused state. The log data's reader wakeup always points at the live
 * thread and is cleared before that thread is destroyed.
 */
#include "log/VeltStraightLogWriter.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "log/VeltStraightLogWriteDriverDiskFile.h"
#include "log/VeltStraightLogWriteDriverStringList.h"

// ---- TLogWriterThread ----

TLogWriterThread::TLogWriterThread(TLogWriter& owner, bool paused)
    : _oOwner(owner), _thPasses(kThreadName, [this] { return DrainPass(); }) {
    // Set before the thread starts, so a thread restarted paused delivers nothing in between.
    _rMTDWaiting.lStatus = paused;
    _thPasses.SetHeart(&owner._oHeart);
}

void TLogWriterThread::Start() { _thPasses.Start(); }

void TLogWriterThread::Terminate() {
    _thPasses.Terminate();
    // The thread has ended: this last drain on the caller's thread follows all of its own.
    Drain();
}

void TLogWriterThread::SetPaused(bool paused) {
    {
        // Exclusive: waits for a batch in delivery, so nothing arrives after a pause returns.
        std::unique_lock lock(_rMTDWaiting.mSyn);
        _rMTDWaiting.lStatus = paused;
    }
    // Lines kept back meanwhile go out at once.
    if (!paused) Wake();
}

bool TLogWriterThread::Paused() const {
    std::shared_lock lock(_rMTDWaiting.mSyn);
    return _rMTDWaiting.lStatus;
}

void TLogWriterThread::Wake() { _thPasses.Wake(); }

std::chrono::milliseconds TLogWriterThread::DrainPass() {
    // After a delivery the thread polls again after kNap instead of sleeping until woken.
    if (Drain()) return kNap;
    // A line written after the drain looked finds the thread idle and wakes it.
    return Paused() || _oOwner._oLogData->ReaderGoesIdle() ? TPassThread::kUntilWoken : kNap;
}

bool TLogWriterThread::Drain() {
    bool delivered = false;
    for (;;) {
        std::shared_lock pause(_rMTDWaiting.mSyn);
        // The shared lock is held for one batch and released before the next, so SetPaused waits
        // at most for the batch in delivery.
        if (_rMTDWaiting.lStatus || !_oOwner.DeliverBatch()) return delivered;
        delivered = true;
    }
}

// ---- TLogWriter ----

TLogWriter::TLogWriter(TLogData* logData) : _oLogData(logData) {
    if (logData == nullptr) throw ELogWriter("TLogWriter error: cannot create object, log data not defined");
}

TLogWriter::~TLogWriter() {
    // Stop drains first, so unread lines reach the drivers before they go; with the thread
    // stopped, each RemoveDriver restarts nothing.
    Stop();
    while (!_lpDrivers.empty()) RemoveDriver(_lpDrivers.back()->DriverId());
}

void TLogWriter::Start() {
    // Start on a running writer does nothing; a new thread starts unpaused.
    if (!_thWorker) StartThread(false);
}

void TLogWriter::StartThread(bool paused) {
    _thWorker = std::make_unique<TLogWriterThread>(*this, paused);
    TLogWriterThread* worker = _thWorker.get();
    // Captures the raw thread pointer; Stop clears this wakeup before the thread is destroyed.
    _oLogData->SetReaderWakeup([worker] { worker->Wake(); });
    worker->Start();
}

void TLogWriter::Stop() {
    if (!_thWorker) return;
    _thWorker->Terminate();
    _oLogData->SetReaderWakeup(nullptr);
    _thWorker.reset();
}

void TLogWriter::Wait() {
    if (_thWorker) _thWorker->SetPaused(true);
}

void TLogWriter::Run() {
    if (_thWorker) _thWorker->SetPaused(false);
}

namespace {

std::size_t PackedSize(const char* lines, std::int32_t linesNumb) {
    std::size_t size = 0;
    TLogWriteDriver::ForEachRecord(lines, linesNumb, [&size](std::string_view record) { size += 2 + record.size(); });
    return size;
}

}  // namespace

bool TLogWriter::DeliverBatch() {
    // Packed batches simply concatenate: under load, several of them go out as one, so a
    // disk driver makes one large write instead of many small ones.
    _sMerged.clear();
    std::int32_t count = 0;
    // The size check comes before each append, so a merge can pass kMergedBytes by one batch:
    // 60000 bytes plus a 10000-byte batch ends at 70000.
    while (_sMerged.size() < kMergedBytes) {
        std::int32_t batchCount = 0;
        const char* lines = _oLogData->LinesRead(batchCount);
        if (lines == nullptr) break;
        // LinesRead gives only a count, so the byte length is summed from the records, 2 plus the
        // text length each.
        _sMerged.append(lines, PackedSize(lines, batchCount));
        count += batchCount;
    }
    if (count == 0) return false;
    std::shared_lock lock(_muDrivers);
    for (const auto& driver : _lpDrivers) {
        // Inactive drivers miss this batch; the merged buffer is reused, so the lines are not kept
        // for them.
        if (!driver->ActiveStatus()) continue;
        // A failing driver must neither end the thread nor starve the drivers after it.
        try {
            driver->WriteLogLines(_sMerged.data(), count);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "TLogWriter error: driver %d failed while writing ( %s )\n", driver->DriverId(),
                         e.what());
        }
    }
    return true;
}

std::int32_t TLogWriter::AddDriver(const std::function<std::unique_ptr<TLogWriteDriver>(std::int32_t)>& create,
                                   const std::string& failureMessage) {
    {
        std::shared_lock lock(_muDrivers);
        // At the limit it returns 0 without stopping the thread.
        if (_lpDrivers.size() >= kMaxDrivers) return 0;
    }
    std::int32_t id = 0;
    // The drivers already there keep receiving lines, also when this one fails.
    WithThreadStopped([&] {
        // The id is taken before create runs, so a failed add uses up its id.
        id = ++_iMaxId;
        std::unique_ptr<TLogWriteDriver> driver;
        try {
            driver = create(id);
        } catch (const ELogWriteDriver&) {
            // Only ELogWriteDriver is turned into ELogWriter; other exceptions pass through
            // unchanged, and WithThreadStopped restarts the thread either way.
            throw ELogWriter(failureMessage);
        }
        std::unique_lock lock(_muDrivers);
        _lpDrivers.push_back(std::move(driver));
    });
    return id;
}

std::int32_t TLogWriter::AddDriverDiskFile(const std::string& fileName, std::int32_t maxFileSize) {
    return AddDriver(
        [&](std::int32_t id) { return std::make_unique<TLogWriteDriverDiskFile>(id, maxFileSize, fileName); },
        "TLogWriter error: cannot add driver of type disk file ( " + fileName + " )");
}

std::int32_t TLogWriter::AddDriverStringList(std::int32_t maxBufferLines, TMessagePoster* poster) {
    return AddDriver(
        [&](std::int32_t id) { return std::make_unique<TLogWriteDriverStringList>(id, maxBufferLines, poster); },
        "TLogWriter error: cannot add driver of type string list");
}

void TLogWriter::WithThreadStopped(const std::function<void()>& change) {
    const bool wasRunning = _thWorker != nullptr;
    const bool wasPaused = wasRunning && _thWorker->Paused();
    Stop();
    try {
        change();
    } catch (...) {
        if (wasRunning) StartThread(wasPaused);
        throw;
    }
    if (wasRunning) StartThread(wasPaused);
}

void TLogWriter::RemoveDriver(std::int32_t driverId) {
    // A non-empty list with an unknown id still stops and restarts the thread.
    if (_lpDrivers.empty()) return;
    WithThreadStopped([&] {
        std::unique_lock lock(_muDrivers);
        const auto found = std::find_if(_lpDrivers.begin(), _lpDrivers.end(),
                                        [driverId](const auto& driver) { return driver->DriverId() == driverId; });
        if (found != _lpDrivers.end()) _lpDrivers.erase(found);
    });
}

void TLogWriter::LimitSplitFiles(std::int32_t driverId, std::int32_t maxMegabytes, TObjectProcStr1 report) {
    // The driver reads its limit on the writer's thread: change it while that one rests.
    WithThreadStopped([&] {
        for (const auto& driver : _lpDrivers) {
            // The cast skips drivers of other types; ids are unique, so at most one driver is
            // changed.
            auto* diskFile = dynamic_cast<TLogWriteDriverDiskFile*>(driver.get());
            if (diskFile != nullptr && driver->DriverId() == driverId) diskFile->LimitSplitFiles(maxMegabytes, report);
        }
    });
}

void TLogWriter::SetDriversActive(std::int32_t driverId, bool active) {
    std::shared_lock lock(_muDrivers);
    for (const auto& driver : _lpDrivers) {
        if (driver->DriverId() == driverId) driver->SetActiveStatus(active);
    }
}

void TLogWriter::EnableDriver(std::int32_t driverId) { SetDriversActive(driverId, true); }

void TLogWriter::DisableDriver(std::int32_t driverId) { SetDriversActive(driverId, false); }

TLogWriteDriverStringList* TLogWriter::FindStringDriver(std::int32_t driverId) const {
    // The caller holds _muDrivers; a matching id on a disk file driver yields null from the cast.
    for (const auto& driver : _lpDrivers) {
        if (driver->DriverId() == driverId) return dynamic_cast<TLogWriteDriverStringList*>(driver.get());
    }
    return nullptr;
}

bool TLogWriter::ReadLineFromStringDriver(std::int32_t driverId, std::string& line, std::int32_t& id) {
    std::shared_lock lock(_muDrivers);
    TLogWriteDriverStringList* driver = FindStringDriver(driverId);
    return driver != nullptr && driver->ReadLogLine(line, id);
}

void TLogWriter::ReadLinesFromStringDriver(std::int32_t driverId, std::int32_t maxCapacity,
                                           std::vector<std::string>& lines, std::int32_t& id) {
    std::shared_lock lock(_muDrivers);
    // An id without a string-list driver leaves lines and id untouched.
    if (TLogWriteDriverStringList* driver = FindStringDriver(driverId)) driver->ReadLogLines(maxCapacity, lines, id);
}
