#pragma once
// Moves log lines from the log data to the drivers: a worker thread drains everything
// unread in batches and hands each batch to every active driver in the order they were
// added. While lines come in it drains every 200 ms (earlier when the log data runs short
// of room); idle, it sleeps until the first line written wakes it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "foundation/MessagePoster.h"
#include "foundation/VeltCallbacks.h"
#include "foundation/VeltExceptions.h"
#include "foundation/VeltPassThread.h"
#include "foundation/VeltProgressHeart.h"
#include "log/VeltStraightLogData.h"
#include "log/VeltStraightLogWriteDriver.h"

VELT_DECLARE_EXCEPTION(ELogWriter);

class TLogWriter;
class TLogWriteDriverStringList;

class TLogWriterThread {
public:
    TLogWriterThread(TLogWriter& owner, bool paused);
    ~TLogWriterThread() = default;  // ends the thread, without the last drain
    TLogWriterThread(const TLogWriterThread&) = delete;
    TLogWriterThread& operator=(const TLogWriterThread&) = delete;

    void Start();
    // Asks the thread to end and waits until it has; then drains one last time, so that
    // lines written before are delivered (unless paused).
    void Terminate();
    // Once SetPaused(true) returns, no batch is delivered until SetPaused(false).
    void SetPaused(bool paused);
    bool Paused() const;
    // The next drain starts now.
    void Wake();

    // Lines reach the drivers at most this long after they were written.
    static constexpr std::chrono::milliseconds kNap{200};
    // Debuggers show it; Linux keeps 15 characters, exactly its length.
    static constexpr const char* kThreadName = "THREADLOGWRITER";

private:
    struct TMTDWaiting {
        bool lStatus = false;
        mutable std::shared_mutex mSyn;
    };
    // A drain, and how long to wait for the next: a nap while lines come in, else until
    // the first line written wakes the thread.
    std::chrono::milliseconds DrainPass();
    // False when nothing was delivered (none unread, or paused).
    bool Drain();

    TLogWriter& _oOwner;
    TMTDWaiting _rMTDWaiting;
    TPassThread _thPasses;
};

class TLogWriter {
public:
    // Raises ELogWriter when logData is null.
    explicit TLogWriter(TLogData* logData);
    ~TLogWriter();
    TLogWriter(const TLogWriter&) = delete;
    TLogWriter& operator=(const TLogWriter&) = delete;

    // The thread's progress: see TPassThread::SetHeart.
    const TProgressHeart& Heart() const { return _oHeart; }
    void Start();
    // Ends the thread after a final drain, so lines written before are delivered.
    void Stop();
    // Pause and resume draining; lines stay in the log data meanwhile. Need a started writer.
    void Wait();
    void Run();

    // Return the new driver's id (1, 2, 3, ..., never reused), or 0 when 10 drivers exist.
    // New drivers are inactive. Raise ELogWriter when the driver cannot be created.
    std::int32_t AddDriverDiskFile(const std::string& fileName, std::int32_t maxFileSize);
    std::int32_t AddDriverStringList(std::int32_t maxBufferLines, TMessagePoster* poster);
    void RemoveDriver(std::int32_t driverId);
    // Keeps the split files of the disk file driver with that id within maxMegabytes
    // together (0: no limit), oldest removed first; report gets a line for each removal.
    // Nothing happens when no disk file driver has that id.
    void LimitSplitFiles(std::int32_t driverId, std::int32_t maxMegabytes, TObjectProcStr1 report);
    void EnableDriver(std::int32_t driverId);
    void DisableDriver(std::int32_t driverId);

    // Forward to the string-list driver with that id; False / nothing when there is none.
    bool ReadLineFromStringDriver(std::int32_t driverId, std::string& line, std::int32_t& id);
    void ReadLinesFromStringDriver(std::int32_t driverId, std::int32_t maxCapacity, std::vector<std::string>& lines,
                                   std::int32_t& id);

    static constexpr std::size_t kMaxDrivers = 10;

private:
    friend class TLogWriterThread;

    void StartThread(bool paused);
    std::int32_t AddDriver(const std::function<std::unique_ptr<TLogWriteDriver>(std::int32_t)>& create,
                           const std::string& failureMessage);
    void SetDriversActive(std::int32_t driverId, bool active);
    // Runs change with the thread stopped, and restarts it as it was, also when change throws.
    void WithThreadStopped(const std::function<void()>& change);
    TLogWriteDriverStringList* FindStringDriver(std::int32_t driverId) const;
    // One or more batches from the log data to every active driver; False when nothing was unread.
    bool DeliverBatch();
    static constexpr std::size_t kMergedBytes = 65536;

    TLogData* _oLogData;
    TProgressHeart _oHeart{"log writer"};
    std::unique_ptr<TLogWriterThread> _thWorker;
    // Changed only while the thread is stopped; the lock keeps the user interface thread's
    // lookups safe against those changes.
    std::vector<std::unique_ptr<TLogWriteDriver>> _lpDrivers;
    mutable std::shared_mutex _muDrivers;
    std::int32_t _iMaxId = 0;
    std::string _sMerged;  // the writer thread's reused delivery buffer
};
