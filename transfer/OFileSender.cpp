/*
 * Runs the send passes of the agent. A TPassThread calls SendPass about once a second; it sizes a
 * batch from the file queue, hands the batch to the engine picked from the configured upload
 * protocol, and posts the result to the main window. Every session is folded into a TSendingReport
 * under _muReport, and the observer is then told. _lStopping lets a session cut short by Stop pass
 * without counting as a server failure.
 */
#include "transfer/OFileSender.h"

#include <algorithm>
#include <chrono>

#include "collect/OFileQueue.h"
#include "config/OConfigurationData.h"
#include "foundation/VeltUtilsDateTimeOperations.h"
#include "log/VeltStraightLogData.h"
#include "transfer/OSendEngineFtp.h"
#include "transfer/OSendEngineHttp.h"

namespace {

// Marker that TMarkedLog puts on this sender's log lines.
constexpr const char* kLogMarker = "SENDER";

}  // namespace

// ---- TFileSenderThread ----

TFileSenderThread::TFileSenderThread(TFileSender& owner)
    : TPassThread(TFileSender::kThreadName, kBetweenPasses, [&owner] { owner.SendPass(); }) {}

// ---- TFileSender ----

TFileSender::TFileSender(const TEnvironment& environment, TConfigurationData* AConfigurationData,
                         TLogData* ALogData, TFileQueue* AFileQueue, TMessagePoster* poster)
    : TMarkedLog(AConfigurationData, ALogData, kLogMarker),
      _oConfigurationData(AConfigurationData),
      _oFileQueue(AFileQueue),
      _oPoster(poster) {
    // The poster is not checked: a null poster only means nothing is posted.
    const std::string prefix = "TFileSender error: cannot create object, ";
    if (AConfigurationData == nullptr) throw EFileSender(prefix + "configuration data not defined");
    if (ALogData == nullptr) throw EFileSender(prefix + "log data not defined");
    if (AFileQueue == nullptr) throw EFileSender(prefix + "file queue not defined");
    // Both engines are always made, so the protocol can change between Start calls without
    // rebuilding anything.
    _oSendEngineHTTP = std::make_unique<TSendEngineHTTP>(environment, AConfigurationData, ALogData, AFileQueue, poster);
    _oSendEngineFTP = std::make_unique<TSendEngineFTP>(environment, AConfigurationData, ALogData, AFileQueue, poster);
}

// The worker is stopped before the engines go, because its pass calls into the engine it selected.
TFileSender::~TFileSender() {
    Stop();
    _oSendEngineFTP.reset();
    _oSendEngineHTTP.reset();
}

void TFileSender::SelectSendEngine() {
    // Any protocol other than tptHttp falls to the FTP engine.
    _oSendEngine = _oConfigurationData->_rData.ptUploadProtocol == tptHttp
                       ? static_cast<TSendEngine*>(_oSendEngineHTTP.get())
                       : static_cast<TSendEngine*>(_oSendEngineFTP.get());
}

void TFileSender::Start() {
    // Runs before the running check, so the engine is chosen again even when a worker already
    // exists.
    SelectSendEngine();
    if (_thWorker) return;
    // No session runs now: whatever a killed run left unfinished can go.
    _oSendEngine->RemoveLeftovers();
    // A previous Stop asked both engines to stop, and that request would otherwise end the first
    // session at once.
    _oSendEngineHTTP->ClearStop();
    _oSendEngineFTP->ClearStop();
    _lStopping.store(false);
    {
        // A new round of watching: failures before it tell nothing of it.
        std::lock_guard lock(_muReport);
        // Only the failure streak is reset; the counters and the last delivery and error are kept.
        _rReport.iFailingSince = 0;
        _rReport.sFailingReason.clear();
    }
    _thWorker = std::make_unique<TFileSenderThread>(*this);
    _thWorker->SetHeart(&_oHeart);
    _thWorker->SetWait(false);
    _thWorker->Start();
}

void TFileSender::Stop() {
    if (!_thWorker) return;
    // Waiting for the pass would wait for any server that takes its time.
    _lStopping.store(true);
    _oSendEngineHTTP->RequestStop();
    _oSendEngineFTP->RequestStop();
    _thWorker->Terminate();
    _thWorker.reset();
}

void TFileSender::Wait() {
    if (_thWorker) _thWorker->SetWait(true);
}

void TFileSender::Run() {
    if (_thWorker) _thWorker->SetWait(false);
}

void TFileSender::SendPass() {
    _lNowSending.store(true);
    SendFiles();
    _lNowSending.store(false);
}

void TFileSender::SendFiles() {
    // Whatever goes wrong in one pass ends only that pass; the batch stays queued.
    try {
        // An empty queue ends the pass before anything is logged or any session is opened.
        if (_oFileQueue->FileCount() == 0) return;
        Debug("start sending files...");
        // Covers SendFiles called directly on a sender that was never started.
        if (_oSendEngine == nullptr) SelectSendEngine();
        std::int64_t result = 0;
        {
            // The capture collects the error lines written while the session runs; NoteSession
            // reads the first and last of them.
            const TMarkedLineCapture errors(&TMarkedLineCapture::IsErrorLine);
            result = _oSendEngine->SendFiles(BatchSize());
            NoteSession(result, errors);
        }
        if (_oPoster != nullptr) {
            // The engine's result packs two counts: with a factor F, a result of 3F+1 means 3
            // files processed and 1 error.
            _oPoster->Post(WM_FILESPROCESSED, static_cast<std::intptr_t>(result / TSendEngine::kProcessedFactor),
                           static_cast<std::intptr_t>(result % TSendEngine::kProcessedFactor));
        }
    } catch (const std::exception& error) {
        Log(std::string("error-while sending files-") + error.what());
    }
}

std::int32_t TFileSender::BatchSize() {
    if (_oConfigurationData->_rData.ptUploadProtocol == tptHttp) {
        // The size count is reset before each HTTP batch is measured against kHttpBatchMaxSize
        // bytes.
        _oFileQueue->ResetCountBySizeFiles();
        return _oFileQueue->CountBySizeFiles(kHttpBatchMaxSize);
    }
    // FTP batches are limited by file count: 40 queued files give a batch of 16.
    return std::min(_oFileQueue->FileCount(), kFtpBatchMaxFiles);
}


TSendingReport TFileSender::Report() const {
    std::lock_guard lock(_muReport);
    // A copy is returned, so callers on other threads never hold the lock.
    return _rReport;
}

void TFileSender::NoteSession(std::int64_t result, const TMarkedLineCapture& errors) {
    const std::int64_t now = UnixNow();
    const auto processed = static_cast<std::int32_t>(result / TSendEngine::kProcessedFactor);
    {
        std::lock_guard lock(_muReport);
        TSendingReport& report = _rReport;
        ++report.iSessions;
        report.iFilesProcessed += processed;
        report.iFilesErrors += result % TSendEngine::kProcessedFactor;
        // A session that processed no file leaves the last delivery as it was.
        if (processed > 0) {
            report.iLastDeliveryTime = now;
            report.iLastDeliveryFiles = processed;
            report.sLastDeliveryHost = _oSendEngine->SessionHost();
        }
        if (!errors.First().empty()) {
            report.iLastErrorTime = now;
            // The failing reason takes the first error line, while this takes the last, as the
            // latest thing said.
            report.sLastError = errors.Last();
        }
        if (_oSendEngine->SessionDone()) {
            ++report.iSessionsDone;
            report.iFailingSince = 0;
            report.sFailingReason.clear();
            // A session that went through ends the failing streak, together with any certificate
            // refusal.
            report.sCertificateRefused.clear();
        } else if (!_lStopping.load()) {
            // A stop ends a session without a fault of the server's.
            if (report.iFailingSince == 0) report.iFailingSince = now;
            // A certificate refusal takes precedence over the session's own error lines, since
            // those may no longer repeat it.
            report.sCertificateRefused = _oSendEngine->CertificateRefusal();
            if (!report.sCertificateRefused.empty()) {
                report.sFailingReason = report.sCertificateRefused;
            } else if (!errors.First().empty()) {
                report.sFailingReason = errors.First();
            } else if (report.sFailingReason.empty()) {
                report.sFailingReason = "file send session failed";
            }
        }
    }
    // Called after the lock is released, so the observer may call Report without deadlocking.
    if (_fReportChanged) _fReportChanged();
}
