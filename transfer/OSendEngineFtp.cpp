/*
 * Sends a batch of queued files to one of several configured FTP hosts as a nested transaction.
 * "JOB" connects and checks the certificate, runs "JOB PREPAREHOST" to get a session id and enter
 * a remote directory of that name, writes and uploads an SFV checksum file, then runs "JOB
 * UPLOADFILES" once per batch file. The session id, SFV path and current host index are members
 * set by earlier steps and read by later ones, so the steps depend on the order fixed in
 * DefineTransactions. RunJob repeats the whole job on the next host after a failure.
 */
#include "transfer/OSendEngineFtp.h"

#include <optional>

#include "config/OConfigurationData.h"
#include "foundation/VeltDigitalStamps.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/VeltUtilsBooleanOperations.h"
#include "foundation/VeltUtilsStringOperations.h"
#include "foundation/platform/FileContent.h"
#include "foundation/platform/PrivateFiles.h"

namespace {

const char* const kCrLf = "\r\n";

std::string Number(long long value) { return IntToTrimmedStr(value); }

// The session id names a local file and a remote directory: the server must not be
// able to point either anywhere else.
bool IsUsableSessionId(const std::string& id) {
    // Empty, "." and ".." are refused outright, and the loop refuses any slash, backslash or
    // control character including DEL: "s42" passes, while "../s42" or "s\t42" fail.
    if (id.empty() || id == "." || id == "..") return false;
    for (const char c : id) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

TSendEngineFTP::TSendEngineFTP(const TEnvironment& environment, TConfigurationData* AConfigurationData,
                               TLogData* ALogData, TFileQueue* AFileQueue, TMessagePoster* poster,
                               TSendEngineFtpOptions options)
    : TSendEngine("TSendEngineFTP", environment, AConfigurationData, ALogData, AFileQueue, poster) {
    _ftpSender = std::make_unique<TSenderFTP>(AConfigurationData, ALogData);
    _ftpSender->SetStop(Stop());
    // The sender gets the address of the engine's mismatch report list, so what it reports lands
    // in the engine's list; it also gets the engine's stop object.
    _ftpSender->SetMismatchReports(&_oMismatchReports);
    // Options reach the sender before any transaction is defined, so the ident port and pause hold
    // from the first job on.
    SetOptions(options);
    DefineTransactions();
}

void TSendEngineFTP::SetOptions(const TSendEngineFtpOptions& options) {
    _rOptions = options;
    _ftpSender->SetIdentPort(options.iIdentPort);
    _ftpSender->SetAttemptPause(options.iAttemptPause);
}

TSendEngineFTP::~TSendEngineFTP() = default;

// Each transaction gets a name and a step count matching its procedures (3, 4 and 6). Each step
// gets an order number, an action and, where it leaves something behind, the function that undoes
// it. Step 2 of "JOB" is the whole "JOB PREPAREHOST" transaction, so its three steps run between
// the certificate check and the SFV file.
void TSendEngineFTP::DefineTransactions() {
    _tsPrepareHost = std::make_unique<TTransactionSimple>("JOB PREPAREHOST", 3);
    _tsPrepareHost->DefineProcedure("getremotedatetime", 1, [this] { return GetRemoteDateTime(); }, {});
    _tsPrepareHost->DefineProcedure("createremotedir", 2, [this] { return CreateRemoteDir(); },
                                    [this] { return RollbackCreateRemoteDir(); });
    _tsPrepareHost->DefineProcedure("changeremotedir", 3, [this] { return ChangeRemoteDir(); },
                                    [this] { return RollbackChangeRemoteDir(); });

    _tsUpload = std::make_unique<TTransactionSimple>("JOB UPLOADFILES", 4);
    // Copying to the temporary folder and checking the copy against the queued stamps form one
    // step, so a changed file never reaches "sendfile".
    _tsUpload->DefineProcedure("backupfiletotmp", 1, [this] { return BackupFileToTmp() && CopyIsWhatWasQueued(); },
                               {});
    _tsUpload->DefineProcedure("sendfile", 2, [this] { return SendFileToRemote(); }, {});
    _tsUpload->DefineProcedure("backupfiletobak", 3, [this] { return BackupFileToBak(); },
                               [this] { return DeleteBakBackup(); });
    _tsUpload->DefineProcedure("deleteinputfile", 4, [this] { return DeleteInputFile(); }, {});

    _tsJob = std::make_unique<TTransactionSimple>("JOB", 6);
    _tsJob->DefineProcedure("checkremotecertificate", 1, [this] { return CheckRemoteCertificate(); },
                            [this] { return RollbackCheckRemoteCertificate(); });
    _tsJob->DefineTransaction("preparehost", 2, _tsPrepareHost.get());
    _tsJob->DefineProcedure("createsfvfile", 3, [this] { return CreateSfvFile(); },
                            [this] { return RollbackCreateSfvFile(); });
    _tsJob->DefineProcedure("sendsfvfile", 4, [this] { return SendSfvFile(); }, {});
    _tsJob->DefineProcedure("uploadfiles", 5, [this] { return UploadFiles(); }, {});
    _tsJob->DefineProcedure("awayfiles", 6, [this] { return AwayFiles(); }, {});
}

// E.g. session id "s42" gives "Files_s42.sfv".
std::string TSendEngineFTP::SfvFileName(const std::string& sSessionId) {
    return ReplaceAll("Files_$.sfv", "$", sSessionId);
}

// Only the first "-" counts: "x-s-42 " gives "s-42", and " s42 ", which has none, gives "s42".
std::string TSendEngineFTP::SessionIdOfReply(const std::string& sFirstLine) {
    const std::size_t dash = sFirstLine.find('-');
    return TrimBlanks(dash == std::string::npos ? sFirstLine : sFirstLine.substr(dash + 1));
}

std::string TSendEngineFTP::HostName() const {
    return EntryOf(_oConfigurationData->_rData.rFtpTransfer.slHostNames, _iCurrentHost);
}

std::string TSendEngineFTP::HostPort() const {
    return EntryOf(_oConfigurationData->_rData.rFtpTransfer.slHostPorts, _iCurrentHost);
}

// ---- session ----

std::int64_t TSendEngineFTP::SendFiles(std::int32_t iFilesNumb) { return RunSession(iFilesNumb); }

// Only the host change count restarts; the host index survives from the previous session.
bool TSendEngineFTP::StartSession() {
    _iHostChanges = 0;
    const auto hosts = static_cast<std::int32_t>(_oConfigurationData->_rData.rFtpTransfer.slHostNames.size());
    // A host list shortened since the last session starts over at its first host.
    if (_iCurrentHost < 0 || _iCurrentHost >= hosts) _iCurrentHost = 0;
    if (hosts == 0) {
        Log("error-no remote host defined");
        return false;
    }
    Log("start file send session to remote host " + HostText() + ", files found: " + Number(_iFilesQueue));
    Debug(_oConfigurationData->_rData.rFtpTransfer.lPassive ? "ftp client in passive mode"
                                                            : "ftp client in active mode");
    return true;
}

// With hosts 0, 1, 2 and a start at 0, three failures run the job on 0, 1 and 2. The third
// TakeNextHost raises the change count to 3, which ends the loop and leaves the index at 0 for the
// next session. A success stops at once and keeps the host that worked.
bool TSendEngineFTP::RunJob() {
    const auto hosts = static_cast<std::int32_t>(_oConfigurationData->_rData.rFtpTransfer.slHostNames.size());
    bool done = false;
    do {
        done = RunJobGuarded();
        // After a stop no other host is tried: the batch stays queued.
        if (done || StopRequested()) break;
        TakeNextHost();
    } while (_iHostChanges != hosts);
    return done;
}

void TSendEngineFTP::TakeNextHost() {
    const auto hosts = static_cast<std::int32_t>(_oConfigurationData->_rData.rFtpTransfer.slHostNames.size());
    if (_iHostChanges >= hosts) {
        Log("error-no more remote host defined");
        _iHostChanges = hosts;
        return;
    }
    ++_iHostChanges;
    // The index wraps around: index 2 of 3 hosts becomes 0.
    _iCurrentHost = (_iCurrentHost + 1) % hosts;
    if (_iHostChanges == hosts) {
        Log("warning-cannot take next remote host-no more hosts-all defined were tried");
    } else {
        Log("taking next remote host " + HostText());
    }
}

// Each failed try is reported with its number, e.g. "create remote dir 2 time(s) unsuccessful",
// followed by the sender's response lines.
bool TSendEngineFTP::RemoteWithRetries(const std::string& sWhat, const TObjectBooleanFunc& attempt) {
    return Stop().Retry(kRemoteAttempts, _rOptions.iAttemptPause, attempt, [&](int n) {
        Debug(sWhat + Number(n) + " time(s) unsuccessful");
        for (const std::string& line : _ftpSender->ResponseReport()) Debug(line);
        return true;
    });
}

// ---- "JOB" ----

bool TSendEngineFTP::CheckRemoteCertificate() {
    const TConfigurationDataFtpTransfer& ftp = _oConfigurationData->_rData.rFtpTransfer;
    // Plain FTP has no certificate: the log says only what is done.
    Log((ftp.lSecure ? "checking certificate of remote host " : "connecting to remote host ") + HostText());
    const std::int32_t result =
        _ftpSender->CheckRemoteCertificate(DebugMode(), true, true, ftp.sLogin, ftp.sIdent, ftp.sPassword, HostName(),
                                           HostPort(), ftp.iConnTimeout, ftp.lPassive, ftp.lSecure);
    // Any other result fails the step; its undo, RollbackCheckRemoteCertificate, disconnects from
    // the host.
    if (result == kFtpCheckVerified) return true;
    Log("error-while checking remote host certificate-rollback");
    return false;
}

bool TSendEngineFTP::RollbackCheckRemoteCertificate() {
    Log("rollback-disconnect from remote host");
    return _ftpSender->DisconnectHost(DebugMode());
}

// Builds the SFV text from the stamps taken when the files were queued, not from the files on
// disk. The file is named after _sRemoteDir, which GetRemoteDateTime set in the earlier
// "preparehost" step.
bool TSendEngineFTP::CreateSfvFile() {
    Log("creating CRC integrity checksum file");
    const TEnvironmentProgramData& program = _oEnvironment.ProgramData();
    _msSFV.clear();
    _msSFV += "# [" + program.sProgramLicence + "]" + "ZELKOTRANSFER" + " " + program.sProgramVersion + " ( " +
              _oConfigurationData->_rData.rHttpTransfer.rBase.sLogin + " )" + kCrLf;
    for (std::int32_t i = 1; i <= BatchSize(); ++i) {
        const TBatchFile& file = File(i);
        // An entry that cannot be read gets no lines: they would repeat another file's.
        if (!file.lRead) {
            Debug("createsfvfile getinfofile error:" + Number(i));
            continue;
        }
        // Three lines per file, all under its transfer name: "name crc", "# MD5: name md5" and "#
        // SHA1: name sha1".
        _msSFV += file.sTransferName + " " + file.sCrc32 + kCrLf;
        _msSFV += "# MD5: " + file.sTransferName + " " + file.sMd5 + kCrLf;
        _msSFV += "# SHA1: " + file.sTransferName + " " + file.sSha1 + kCrLf;
    }
    _sSFVName = _oEnvironment.Paths().sUserLocalTemp + SfvFileName(_sRemoteDir);
    if (platform::WritePrivateFile(_sSFVName, _msSFV)) return true;
    Log("error-creating CRC integrity checksum file-rollback");
    return false;
}

bool TSendEngineFTP::RollbackCreateSfvFile() {
    // A missing file counts as undone, which covers SendSfvFile having deleted it already or the
    // write never creating it.
    if (!platform::FileExists(_sSFVName)) return true;
    Debug("rollback-remove CRC file");
    return DeleteFileWithRetries(_sSFVName);
}

bool TSendEngineFTP::SendSfvFile() {
    Log("sending CRC data to remote");
    // The local file is deleted only after a successful upload, and a failed deletion also fails
    // the step.
    if (_ftpSender->SendFile(DebugMode(), _sSFVName)) return DeleteFileWithRetries(_sSFVName);
    Log("error-sending CRC data to remote-rollback");
    return false;
}

// Runs "JOB UPLOADFILES" for each readable file in position order and counts those that went
// through. A failed file is simply not counted, so the step still returns true and the job goes on
// to "awayfiles".
bool TSendEngineFTP::UploadFiles() {
    _iFilesProcessed = 0;
    std::int32_t lastSent = 0;
    for (std::int32_t i = 1; i <= BatchSize(); ++i) {
        // A stop fails the job; the file it broke off and those after it stay queued. The
        // files up to the last one sent leave the queue: sent ones are gone from their
        // folders and the others are collected again, while left queued a later session
        // would count the sent ones as errors.
        if (StopRequested()) {
            // E.g. in a batch of 5 where files 1 and 2 were sent and file 3 failed, a stop seen
            // before file 4 takes positions up to 2 off the queue.
            if (!AwayBatch(lastSent)) Log("error-sent files of the stopped session not removed from queue");
            return false;
        }
        const TBatchFile& file = SelectFile(i);
        // Without its entry the file is unknown; what the previous one left must not be sent again.
        if (!file.lRead) {
            Debug("uploadfiles getinfofile error:" + Number(i));
            continue;
        }
        Debug("upload:" + Number(i) + ":" + file.sName + "," + file.sCrc32 + "," + file.sMd5);
        const bool uploaded = _tsUpload->Run();
        if (uploaded) {
            ++_iFilesProcessed;
            lastSent = i;
        }
        Debug("upload result:" + BooleanToYesNo(uploaded));
        // The temporary copy is removed after every file, sent or not, before the next one is
        // copied.
        RemoveTemporaryCopy();
    }
    return true;
}

// ---- "JOB PREPAREHOST" ----

bool TSendEngineFTP::GetRemoteDateTime() {
    Log("setting session");
    Debug("get remote uniquetime");
    // A reply other than 200, a reply with no lines or an unusable id counts as a failed try and
    // is retried.
    return RemoteWithRetries("get timestamp ", [this] {
        if (_ftpSender->FtpCommand("site uniquetime") != 200 || _ftpSender->FullResult().empty()) return false;
        const std::string id = SessionIdOfReply(_ftpSender->FullResult().front());
        if (!IsUsableSessionId(id)) return false;
        // The id becomes the remote directory name, the batch name and, later, part of the SFV
        // file's name.
        _sRemoteDir = id;
        NameBatch(id);
        return true;
    });
}

bool TSendEngineFTP::CreateRemoteDir() {
    Debug("creating dir " + _sRemoteDir + " on remot host");
    return RemoteWithRetries("create remote dir ", [this] {
        // Only the reply code decides: 257 means the directory was created, and any other code is
        // retried.
        _ftpSender->CreateDir(_sRemoteDir);
        return _ftpSender->ResultCode() == 257;
    });
}

bool TSendEngineFTP::RollbackCreateRemoteDir() {
    Debug("rollback-remove created dir on remote");
    return RemoteWithRetries("remove remote dir ", [this] {
        _ftpSender->DeleteDir(_sRemoteDir);
        return _ftpSender->ResultCode() == 250;
    });
}

bool TSendEngineFTP::ChangeRemoteDir() {
    Debug("changing remote dir to " + _sRemoteDir);
    const bool changed = RemoteWithRetries("change remote dir ", [this] {
        _ftpSender->ChangeWorkingDir(_sRemoteDir);
        return _ftpSender->ResultCode() == 250;
    });
    if (changed) {
        Log("session id: " + _sRemoteDir);
    } else {
        Log("error-setting session-rollback");
    }
    return changed;
}

bool TSendEngineFTP::RollbackChangeRemoteDir() {
    Debug("rollback-change to root dir on remote");
    return RemoteWithRetries("change remote dir to root", [this] {
        _ftpSender->ChangeToRootDir();
        return _ftpSender->ResultCode() == 250;
    });
}

// ---- "JOB UPLOADFILES" ----

bool TSendEngineFTP::CopyIsWhatWasQueued() {
    // Stamped as the collector stamps, so that equal bytes give equal stamps (an emptied file too).
    const std::optional<std::string> content = platform::ReadWholeFile(_sDataFileBakTmp);
    const TBatchFile& file = File(_iPosition);
    // A copy that cannot be read fails the same way as one whose CRC32, MD5 or SHA1 differs, and
    // nothing is sent for it.
    if (content) {
        TStamper stamper;
        stamper.Update(content->data(), content->size());
        const TFileStamps stamps = stamper.Finish();
        if (stamps.sCrc32 == file.sCrc32 && stamps.sMd5 == file.sMd5 && stamps.sSha1 == file.sSha1) return true;
    }
    Log("warning-file " + _sDataFile + " changed since it was queued-left for a later batch");
    return false;
}

bool TSendEngineFTP::SendFileToRemote() {
    Log("sending file " + _sDataFile + " to remote");
    // The checked temporary copy is uploaded rather than the input file, so the bytes sent are the
    // bytes that were compared.
    if (_ftpSender->SendFile(DebugMode(), _sDataFileBakTmp)) return true;
    Log("error-cannot upload file to remote, rollback");
    Debug("upload file to remote unsuccessfull");
    return false;
}

// ---- what this engine says around the shared file steps ----

void TSendEngineFTP::Say(TFileStep step) const {
    // Maps each shared file step to this engine's log and debug lines; in debug mode the backup
    // and delete lines use a "[debug]" form that names the files involved.
    switch (step) {
        case TFileStep::BackupToBak:
            Log(DebugMode() ? "[debug] copying file " + _sDataFileBakTmp + " to " + _sDataFileBak
                            : "copying file to backup file " + _sDataFileBak);
            break;
        case TFileStep::BackupToBakFailed:
            Log("error-cannot create backup, rollback");
            Debug("copy file unsuccessfull");
            break;
        case TFileStep::DeleteBakBackup: Debug("rollback, delete file " + _sDataFileBak); break;
        case TFileStep::DeleteInput:
            Log(DebugMode() ? "[debug] delete file " + _sDataFile : "removing file " + _sDataFile + " from input");
            break;
        case TFileStep::DeleteInputFailed:
            Log("error-cannot delete input file, rollback");
            Debug("delete file unsuccessfull");
            break;
        case TFileStep::RemoveTemporaryCopy: Debug("delete file " + _sDataFileBakTmp); break;
    }
}
