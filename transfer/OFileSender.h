#pragma once
// The sender: a worker thread that looks at the file queue about once a second, sizes a
// batch of the oldest files and hands it to the engine of the configured protocol, then
// tells the main window how many files went through. It owns both engines.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "config/OMarkedLog.h"
#include "foundation/MessagePoster.h"
#include "foundation/VeltExceptions.h"
#include "foundation/VeltPassThread.h"
#include "foundation/VeltProgressHeart.h"
#include "transfer/OSendEngine.h"

class TConfigurationData;
class TEnvironment;
class TFileQueue;
class TLogData;
class TSendEngineFTP;
class TSendEngineHTTP;

VELT_DECLARE_EXCEPTION(EFileSender);

class TFileSender;

// How sending went since the sender was made, for the agent's status: each session
// updates it, anyone may read a copy. Times are Unix seconds, 0 for never.
struct TSendingReport {
    std::int64_t iSessions = 0;
    std::int64_t iSessionsDone = 0;  // whose job went through
    std::int64_t iFilesProcessed = 0;  // as the main window counts them
    std::int64_t iFilesErrors = 0;
    // The last session that delivered files.
    std::int64_t iLastDeliveryTime = 0;
    std::int32_t iLastDeliveryFiles = 0;
    std::string sLastDeliveryHost;
    // Since the first session that failed after the last one that went through (0: the
    // last went through), and why, in the log's words.
    std::int64_t iFailingSince = 0;
    std::string sFailingReason;
    // While a server's certificate is refused: the line that said so (it is logged once
    // per change, so later sessions' own lines say less); empty otherwise.
    std::string sCertificateRefused;
    // The last error line a session wrote.
    std::int64_t iLastErrorTime = 0;
    std::string sLastError;

    bool operator==(const TSendingReport&) const = default;
};

// The sender's worker: a pass a second.
class TFileSenderThread : public TPassThread {
public:
    static constexpr std::chrono::milliseconds kBetweenPasses{1000};
    explicit TFileSenderThread(TFileSender& owner);
};

class TFileSender : private TMarkedLog {
public:
    static constexpr const char* kThreadName = "THREADFILESEND";
    static constexpr std::int32_t kHttpBatchMaxSize = 2097152;  // bytes
    static constexpr std::int32_t kFtpBatchMaxFiles = 16;

    // Raises EFileSender for the first collaborator missing (configuration, log data,
    // file queue). The poster may be null: then nothing is posted.
    TFileSender(const TEnvironment& environment, TConfigurationData* AConfigurationData, TLogData* ALogData,
                TFileQueue* AFileQueue, TMessagePoster* poster = nullptr);
    ~TFileSender();
    TFileSender(const TFileSender&) = delete;
    TFileSender& operator=(const TFileSender&) = delete;

    // Picks the engine of the configured protocol (on every call), then starts the worker
    // unless one runs.
    void Start();
    // Ends the transfer in progress at once (its batch stays queued), then the worker,
    // and forgets it.
    void Stop();
    // Skip send passes from the next one on / resume them. Nothing happens without a worker.
    void Wait();
    void Run();
    bool Started() const { return _thWorker != nullptr; }
    // True while the worker is inside a send pass; read by the user-interface thread.
    bool NowSending() const { return _lNowSending.load(); }

    TSendingReport Report() const;
    // Called on the sending thread after each session, once the report holds it. Set it
    // before Start; it must be quick.
    void SetReportObserver(std::function<void()> observer) { _fReportChanged = std::move(observer); }
    // The worker's progress: see TPassThread::SetHeart.
    const TProgressHeart& Heart() const { return _oHeart; }

    // One pass on the calling thread, exactly as the worker runs it. Never call it while
    // the worker runs.
    void SendFiles();

    TSendEngineHTTP& SendEngineHTTP() { return *_oSendEngineHTTP; }
    TSendEngineFTP& SendEngineFTP() { return *_oSendEngineFTP; }

private:
    friend class TFileSenderThread;

    // The worker's pass: SendFiles with the sending flag raised around it.
    void SendPass();

    void SelectSendEngine();
    std::int32_t BatchSize();
    void NoteSession(std::int64_t result, const TMarkedLineCapture& errors);

    TConfigurationData* _oConfigurationData;
    TFileQueue* _oFileQueue;
    TMessagePoster* _oPoster;
    std::unique_ptr<TSendEngineHTTP> _oSendEngineHTTP;
    std::unique_ptr<TSendEngineFTP> _oSendEngineFTP;
    TSendEngine* _oSendEngine = nullptr;
    std::unique_ptr<TFileSenderThread> _thWorker;
    std::atomic<bool> _lNowSending{false};
    std::atomic<bool> _lStopping{false};
    mutable std::mutex _muReport;
    TSendingReport _rReport;
    std::function<void()> _fReportChanged;
    TProgressHeart _oHeart{"sender"};
};
