#pragma once
// The collector: a worker thread that scans the data directory of every watching rule
// every iCollectorInterval seconds, stamps the files the rule's mask admits and puts them
// into the file queue for the sender. It never moves or deletes an input file.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "collect/OFileMaskMatcher.h"
#include "config/OMarkedLog.h"
#include "foundation/MessagePoster.h"
#include "foundation/VeltDigitalStamps.h"
#include "foundation/VeltExceptions.h"
#include "foundation/VeltPassThread.h"
#include "foundation/VeltProgressHeart.h"

class TConfigurationData;
class TLogData;
class TFileQueue;
namespace platform {
class TDirectoryReader;
class TExclusiveFile;
}

VELT_DECLARE_EXCEPTION(EFileCollector);

class TFileCollector;

// What the collector last saw, for the agent's status: its passes update it, anyone may
// read a copy.
struct TCollectingReport {
    struct TUnreadableFolder {
        std::string sFolder;
        std::string sLine;  // the log line that told it, without its stamp
        bool operator==(const TUnreadableFolder&) const = default;
    };
    std::int64_t iFilesQueued = 0;  // queued since the collector was made (WM_FILEQUEUED posts)
    // The last pass that looked at every rule: when it ended (Unix seconds, 0: none since
    // watching started), the files the masks admit that it found in the data folders
    // (queued or not), and the modification time of the oldest of them (0: none).
    std::int64_t iLookedAt = 0;
    std::int32_t iFilesWaiting = 0;
    std::int64_t iOldestWaiting = 0;
    std::vector<TUnreadableFolder> aUnreadable;  // data folders that cannot be listed, by rule

    bool operator==(const TCollectingReport&) const = default;
};

// The collector's worker: a pass every iCollectorInterval seconds (read once, at start).
class TFileCollectorThread : public TPassThread {
public:
    explicit TFileCollectorThread(TFileCollector& owner);
};

class TFileCollector : private TMarkedLog {
public:
    // Raises EFileCollector for the first collaborator missing (configuration, log data,
    // file queue). The poster may be null: then nothing is posted.
    TFileCollector(TConfigurationData* configurationData, TLogData* logData, TFileQueue* fileQueue,
                   TMessagePoster* poster = nullptr);
    ~TFileCollector();
    TFileCollector(const TFileCollector&) = delete;
    TFileCollector& operator=(const TFileCollector&) = delete;

    // Starts the worker unless one runs; it reads the interval once, at its start.
    void Start();
    // Ends the worker (after a pass in progress) and forgets it.
    void Stop();
    // Skip passes from the next one on / resume them. Nothing happens without a worker.
    void Wait();
    void Run();
    bool Started() const { return _thWorker != nullptr; }

    TCollectingReport Report() const;
    // Called on the collector's thread after a pass that changed the report. Set it before
    // Start; it must be quick.
    void SetReportObserver(std::function<void()> observer) { _fReportChanged = std::move(observer); }
    // The worker's progress: see TPassThread::SetHeart.
    const TProgressHeart& Heart() const { return _oHeart; }

    // One pass on the calling thread, exactly as the worker runs it. Never call it while
    // the worker runs.
    void CollectFiles();

    // CRC-32, MD5 and SHA-1 of the first `size` bytes of an open file in one read pass.
    // Returns the number of bytes read, which is less than `size` when the file ended
    // early or a read failed.
    static std::int64_t StampFile(platform::TExclusiveFile& file, std::int64_t size, TStamper& stamper,
                                  std::vector<char>& buffer, TFileStamps& stamps);

    static constexpr const char* kThreadName = "THREADFILECOLLECT";
    static constexpr int kOpenAttempts = 3;
    static constexpr int kOpenPauseMilliseconds = 100;

private:
    friend class TFileCollectorThread;

    struct TPass {
        std::int64_t iTotalBytes = 0;
        bool lFull = false;
        std::int32_t iWaiting = 0;
        std::int64_t iOldestWaiting = 0;
    };
    struct TRule {
        std::size_t iRow = 0;  // 0-based
        int iCRSRow = 0;       // 1..21
        std::string sDataDir;
        bool lInclude = true;
    };
    // What keeps files back is logged when it starts and when it ends, not on every pass.
    struct TWarnings {
        std::vector<int> aDataDirCodes;  // per rule: the last listing's result, 0 when readable
        // Files whose names cannot be sent, by rule row and path: seen in the rule's listing.
        std::map<std::pair<std::size_t, std::string>, bool> mUnsendable;
    };

    // False when the pass ended before it looked at every rule (a full queue).
    bool LookForFiles(TPass& pass);
    void PublishReport(const TPass& pass, bool complete);
    std::string DataDirectoryProblem(const TRule& rule, int listingCode) const;
    void NoteWaiting(const std::string& path, TPass& pass) const;
    void CollectRule(std::size_t row, TPass& pass);
    void NoteDataDirectory(const TRule& rule, int listingCode);
    void ForgetUnsendableNamesGone(std::size_t row);
    // Fills rule and loads its mask; False (with the reason logged) when it cannot be watched.
    bool PrepareRule(std::size_t row, TRule& rule);
    void ConsiderEntry(const TRule& rule, const platform::TDirectoryReader& listing, TPass& pass);
    bool Admitted(const TRule& rule, const std::string& name, const std::string& path, TPass& pass);
    bool OpenWithRetries(platform::TExclusiveFile& file, const std::string& path);
    void QueueFile(const TRule& rule, const std::string& name, const std::string& path, std::int64_t size,
                   const TFileStamps& stamps, TPass& pass);

    std::string QueueCounters() const;

    TFileMaskMatcher _preExclFileMask;
    TConfigurationData* _oConfigurationData;
    TFileQueue* _oFileQueue;
    TMessagePoster* _oPoster;
    TStamper _oStamper;
    std::vector<char> _aReadBuffer;
    TWarnings _rWarnings;
    mutable std::mutex _muReport;
    TCollectingReport _rReport;
    TCollectingReport _rReported;  // as the observer last heard of it; the passes' own
    std::function<void()> _fReportChanged;
    TProgressHeart _oHeart{"collector"};
    std::unique_ptr<TFileCollectorThread> _thWorker;
};
