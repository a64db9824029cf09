#pragma once
// The base of the protocol engines. It runs every session the same way (start and end
// messages and lines, counters, the reporter link, the guarded job, done or failed) and
// holds the whole fault policy, so that no protocol handles a fault in a way of its own:
// the batch is read once per session and each file gets a transfer name no other file
// of the session has; the steps that move a file (temporary copy, backup copy, input
// deletion) and their undoing are the same for every protocol; an input rewritten since
// its temporary copy is never deleted, an input already gone counts as done with its
// backup copy kept; copies, deletions and the queue removal are retried; what a killed
// run left in the temporary folder is cleared at start; and a stop ends the transfer in
// progress, failing the session so that its batch stays queued. Each engine supplies
// its protocol's steps and the words of its log lines. An engine runs only on the
// sender thread; RequestStop may come from any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/OMarkedLog.h"
#include "foundation/MessagePoster.h"
#include "foundation/VeltExceptions.h"
#include "foundation/platform/FileCopy.h"
#include "transfer/OPeerTrust.h"
#include "transfer/OTransferStop.h"
#include "transfer/VeltTransactionSimple.h"

class TConfigurationData;
class TEnvironment;
class TFileQueue;
class TLogData;

VELT_DECLARE_EXCEPTION(ESendEngine);

// Its log lines are marked "SEND".
class TSendEngine : protected TMarkedLog {
public:
    static constexpr int kFileAttempts = 10;
    static constexpr std::chrono::milliseconds kFilePause{500};
    // Removing the batch waits for the queue's mutex; a busy collector must not make a
    // finished job roll back, so the removal is retried before it fails.
    static constexpr int kAwayAttempts = 10;
    static constexpr std::chrono::milliseconds kAwayPause{500};
    static constexpr std::int64_t kProcessedFactor = 1000000;

    TSendEngine(const TSendEngine&) = delete;
    TSendEngine& operator=(const TSendEngine&) = delete;
    virtual ~TSendEngine();

    // Sends the batch of the iFilesNumb oldest queue entries; returns
    // processed * 1,000,000 + errors.
    virtual std::int64_t SendFiles(std::int32_t iFilesNumb) = 0;

    // The files of the last session that were queued but not processed.
    std::int32_t FilesErrors() const { return _iFilesErrors; }
    // Whether the last session's job went through (the engine posted WM_SENDINGDONE).
    bool SessionDone() const { return _lSessionDone; }
    // The server the last session talked to, as a person names it ("host" or "host:port").
    virtual std::string SessionHost() const { return ""; }
    // The log line of a server certificate still refused (said once in the log, standing
    // until that server passes again); empty when none is. Read on the sending thread.
    std::string CertificateRefusal() const { return _oMismatchReports.Standing(); }

    // The pauses between two attempts of the copy and delete helpers and of the queue
    // removal; tests shorten them.
    void SetFilePause(std::chrono::milliseconds pause) { _iFilePause = pause; }
    void SetAwayPause(std::chrono::milliseconds pause) { _iAwayPause = pause; }

    // Clears what a killed run left: its temporary copies and SFV files in the temporary
    // folder, and its staged copies in the rules' data and backup folders (only files of
    // the program's own staging names, see StagedFile.h). Only while no session runs.
    void RemoveLeftovers();

    // Ends the transfer in progress and every pause at once; the session fails and its
    // batch stays queued. Sessions keep failing at once until ClearStop.
    void RequestStop() { _oStop.Request(); }
    void ClearStop() { _oStop.Clear(); }

    // N with the suffix inserted before its last extension (or appended when it has
    // none), behind the CRS code of row crsRow and "_": ("PNR1.txt", S, 1) -> "ama_PNR1" S ".txt".
    static std::string MakeTransferFileName(const std::string& sFileName, const std::string& sSuffix,
                                            std::int32_t iCRSRow);

protected:
    // The refused certificates of the engine's servers, told once per change.
    TMismatchReports _oMismatchReports;

    // One file of the session's batch.
    struct TBatchFile {
        bool lRead = false;  // its queue entry could be read
        std::int32_t iBookingType = 0;
        std::int32_t iDataRow = 0;
        std::string sName, sCrc32, sMd5, sSha1;
        std::string sTransferName;           // given by NameBatch
        platform::TFileState rCopiedInput;  // the input as it was when copied
    };

    // Checks the collaborators in this order and raises ESendEngine with sClassName in
    // front of the message, then clears the temporary folder of what a killed run left.
    // The poster may be null: then nothing is posted.
    TSendEngine(const std::string& sClassName, const TEnvironment& environment,
                TConfigurationData* AConfigurationData, TLogData* ALogData, TFileQueue* AFileQueue,
                TMessagePoster* poster);

    // The SendFiles contract every engine follows: posts the start message, resets the
    // counters, reads the batch, lets the engine start (StartSession), runs the job with
    // the reporter linked, posts done or failed, writes the end lines and returns the
    // session result.
    std::int64_t RunSession(std::int32_t iFilesNumb);
    // Resets the engine's own session state and writes its start lines; False when the
    // session cannot run at all.
    virtual bool StartSession() = 0;
    // The job of one session; an engine that tries it more than once overrides it.
    virtual bool RunJob() { return RunJobGuarded(); }
    // _tsJob->Run(), a definition error taken as a failed job.
    bool RunJobGuarded();

    // Gives every file of the batch its transfer name with the suffix; a name that
    // another file of the session has already (letter case aside) gets a number in
    // front of the suffix: no upload may replace another of the same session.
    void NameBatch(const std::string& sSuffix);
    std::int32_t BatchSize() const { return static_cast<std::int32_t>(_aBatch.size()); }
    // The file at the batch position (1-based), made the current one: the paths below.
    const TBatchFile& SelectFile(std::int32_t position);
    const TBatchFile& File(std::int32_t position) const { return _aBatch[static_cast<std::size_t>(position - 1)]; }
    const TTransferStop& Stop() const { return _oStop; }
    bool StopRequested() const { return _oStop.Requested(); }

    // The steps that move the current file, and their undoing.
    bool BackupFileToTmp();  // a scratch copy, nothing relies on it after a crash
    bool DeleteTmpBackup();
    bool BackupFileToBak();
    bool DeleteBakBackup();
    // Never deletes an input rewritten since it was copied; an input already gone is done.
    bool DeleteInputFile();
    // After the file's transaction, whatever became of it.
    void RemoveTemporaryCopy();
    // The job's last step: the batch leaves the queue.
    bool AwayFiles();
    // The removal alone of the batch's first `count` files, retried while the queue's
    // mutex is busy.
    bool AwayBatch(std::int32_t count);

    // The moments of the shared steps at which an engine writes its own log lines.
    enum class TFileStep {
        BackupToBak,          // about to copy the temporary copy into the backup directory
        BackupToBakFailed,
        DeleteBakBackup,      // about to undo the backup copy
        DeleteInput,          // about to delete the input
        DeleteInputFailed,    // the input stays (locked, or rewritten since its copy)
        RemoveTemporaryCopy   // about to delete the temporary copy after the file's transaction
    };
    // Writes the engine's lines for the step of the current file, in its own words.
    virtual void Say(TFileStep step) const = 0;

    // At most kFileAttempts copies, never overwriting the target; a debug line and a
    // pause after each failure. The source is opened with exclusive sharing, so a file
    // another program is still writing counts as a failed attempt. A source that is gone
    // ends the attempts at once. sourceState receives the state of the source copied;
    // durable false makes a scratch copy, permissions are the copy's (see CopyFileNoOverwrite).
    bool CopyFileWithRetries(const std::string& sSource, const std::string& sTarget,
                             platform::TFileState* sourceState = nullptr, bool durable = true,
                             std::uint32_t permissions = platform::kPrivateFileMode);
    // At most kFileAttempts deletions, a debug line and a pause after each failure; a
    // file that is not there (any more) ends the attempts. `unchanged`, when given, is
    // asked before every attempt: False ends the attempts and the file stays.
    bool DeleteFileWithRetries(const std::string& sPath, const std::function<bool()>& unchanged = {});

    void Post(unsigned message, std::intptr_t wParam = 0, std::intptr_t lParam = 0) const;

    const TEnvironment& _oEnvironment;
    TConfigurationData* _oConfigurationData;
    TLogData* _oLogData;
    TFileQueue* _oFileQueue;
    TMessagePoster* _oPoster;

    std::string _sDataFile;        // the current input file in its data directory
    std::string _sDataFileBakTmp;  // its temporary copy
    std::string _sDataFileBak;     // its copy in the backup directory
    std::int32_t _iPosition = 0;   // its batch position
    std::int32_t _iFilesQueue = 0;
    std::int32_t _iFilesProcessed = 0;
    std::int32_t _iFilesErrors = 0;
    // Created and defined by the engine's constructor.
    std::unique_ptr<TTransactionSimple> _tsJob;

private:
    void ReadBatch();
    // Deletes a copy this engine made, if it is there; an error line when it stays.
    bool RemoveCopy(const std::string& sPath);
    std::string QueueCounters() const;

    std::vector<TBatchFile> _aBatch;
    bool _lSessionDone = false;
    TTransferStop _oStop;
    std::chrono::milliseconds _iFilePause = kFilePause;
    std::chrono::milliseconds _iAwayPause = kAwayPause;
};
