/*
 * Sends a whole batch as one XML upload request over HTTP and then acts on the server's answer for
 * each file. "JOB" pins and, if configured, checks the server certificate. It then builds the
 * request by running "JOB PREPAREPACKAGE" for each readable file, posts it and parses the reply
 * into _rUploadResult. Finally it runs "JOB RESUMEPACKAGE" to back up and delete each file the
 * server accepted. _xmlData holds first the request and later the reply, and _rPreparedFiles marks
 * by batch position the files that went into the request, which the later steps consult.
 */
#include "transfer/OSendEngineHttp.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "config/OCRSTypes.h"
#include "config/OConfigurationData.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/VeltUtilsBooleanOperations.h"
#include "foundation/VeltUtilsDateTimeOperations.h"
#include "foundation/VeltUtilsStringOperations.h"
#include "foundation/VeltXmlLatin1Writer.h"
#include "foundation/platform/FileContent.h"

namespace {

std::string Yes(bool value) { return BooleanToYesNo(value); }

std::string Number(long long value) { return IntToTrimmedStr(value); }

// A decimal integer and nothing else, as the server's status texts must be.
bool ParseInteger(const std::string& text, std::int32_t& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && stop == end;
}

// The encoding the server expects for a CRS code: that of the first row with the code.
std::string EncodingOfCode(const std::string& code) {
    // A row of 0 means the code is not in the table and gives "unknown".
    const int row = CRSTypeRowOfCode(code);
    return row == 0 ? std::string("unknown") : asCRSTypeEncodings[row];
}

void AddTextChild(pugi::xml_node parent, const char* name, const std::string& text) {
    parent.append_child(name).text().set(text.c_str());
}

}  // namespace

// The sender gets the engine's stop object and the address of its mismatch report list; the three
// result lists get room for the largest batch up front.
TSendEngineHTTP::TSendEngineHTTP(const TEnvironment& environment, TConfigurationData* AConfigurationData,
                                 TLogData* ALogData, TFileQueue* AFileQueue, TMessagePoster* poster)
    : TSendEngine("TSendEngineHTTP", environment, AConfigurationData, ALogData, AFileQueue, poster),
      _httpSender(std::make_unique<TSenderHTTP>(environment, AConfigurationData, ALogData)) {
    _httpSender->SetStop(Stop());
    _httpSender->SetMismatchReports(&_oMismatchReports);
    _rUploadResult.slName.reserve(kMaxBatchFiles);
    _rUploadResult.aStatus.reserve(kMaxBatchFiles);
    _rUploadResult.slDescr.reserve(kMaxBatchFiles);
    DefineTransactions();
}

TSendEngineHTTP::~TSendEngineHTTP() = default;

// The step counts 2, 2 and 6 match the procedures defined. Only the copy steps and
// "preparepackage" have an undo, so a failed job can take back copies and backups but never the
// upload itself.
void TSendEngineHTTP::DefineTransactions() {
    _tsResumePackage = std::make_unique<TTransactionSimple>("JOB RESUMEPACKAGE", 2);
    _tsResumePackage->DefineProcedure("backupfiletobak", 1, [this] { return BackupFileToBak(); },
                                      [this] { return DeleteBakBackup(); });
    _tsResumePackage->DefineProcedure("deleteinputandbaktmpfile", 2, [this] { return DeleteInputFile(); }, {});

    _tsPreparePackage = std::make_unique<TTransactionSimple>("JOB PREPAREPACKAGE", 2);
    _tsPreparePackage->DefineProcedure("backupfiletotmp", 1, [this] { return BackupFileToTmp(); },
                                       [this] { return DeleteTmpBackup(); });
    _tsPreparePackage->DefineProcedure("preparerequest", 2, [this] { return PrepareRequest(); }, {});

    _tsJob = std::make_unique<TTransactionSimple>("JOB", 6);
    _tsJob->DefineProcedure("checkremotecertificate", 1, [this] { return CheckRemoteCertificate(); }, {});
    _tsJob->DefineProcedure("preparepackage", 2, [this] { return PreparePackage(); },
                            [this] { return UnpreparePackage(); });
    _tsJob->DefineProcedure("sendpackage", 3, [this] { return SendPackage(); }, {});
    _tsJob->DefineProcedure("categorizefiles", 4, [this] { return CategorizeFiles(); }, {});
    _tsJob->DefineProcedure("resumepackage", 5, [this] { return ResumePackage(); }, {});
    _tsJob->DefineProcedure("awayfiles", 6, [this] { return AwayFiles(); }, {});
}

std::int64_t TSendEngineHTTP::SendFiles(std::int32_t iFilesNumb) { return RunSession(iFilesNumb); }

std::string TSendEngineHTTP::SessionHost() const {
    const TConfigurationDataHttpTransferBase& base = _oConfigurationData->_rData.rHttpTransfer.rBase;
    const std::size_t scheme = base.sUrl.find("//");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 2;
    const std::size_t end = base.sUrl.find('/', start);
    const std::string host = base.sUrl.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return base.sPort.empty() ? host : host + ":" + base.sPort;
}

bool TSendEngineHTTP::StartSession() {
    // Clears the prepared count and marks and the previous reply, so nothing of the last session
    // is counted again.
    _rPreparedFiles.iFiles = 0;
    _rPreparedFiles.aList.fill(0);
    _rUploadResult = {};
    Log("start file send session, file(s) found: " + Number(_iFilesQueue));
    return true;
}

// ---- step 1 ----

bool TSendEngineHTTP::CheckRemoteCertificate() {
    const TConfigurationDataHttpTransfer& http = _oConfigurationData->_rData.rHttpTransfer;
    // Every exchange of the job, the upload above all, goes only to the server whose
    // certificate is stored, whatever the check below: the start of watching stored one
    // when there was none.
    _httpSender->PinCertificate(http.rCert, true);
    // Starts as verified, so with the check switched off the step passes on the pin alone.
    int result = kCheckVerified;
    if (http.rCheck.lValidCertOnWatchAndUpload) {
        Log("checking certificate of remote host " + http.rBase.sUrl +
            (http.rBase.sPort.empty() ? std::string() : " on port " + http.rBase.sPort));
    }
    Debug("proxy active: " + Yes(http.rProxy.lProxyActive));
    Debug("proxy IE type: " + Yes(http.rProxy.lProxyIEType));
    Debug("proxy host: " + http.rProxy.sProxyHost);
    Debug("proxy port: " + http.rProxy.sProxyPort);
    if (http.rCheck.lValidCertOnWatchAndUpload) {
        result = _httpSender->CheckRemoteCertificate(DebugMode(), true, http.rBase, http.rProxy, http.rCert);
    }
    if (result != kCheckVerified) {
        Log("error-while checking remote host certificate-rollback");
        return false;
    }
    return true;
}

// ---- step 2 ----

bool TSendEngineHTTP::PreparePackage() {
    const TConfigurationDataHttpTransferBase& base = _oConfigurationData->_rData.rHttpTransfer.rBase;
    _rPreparedFiles.aList.fill(0);
    // The session id is the current time as compact text, and it also names the batch.
    _sTimesig = NowAsCompactText();
    Log("session id: " + _sTimesig);
    NameBatch(_sTimesig);

    _oPacker.Discard();
    _aPackedNodes.clear();
    // The sender writes the empty request envelope into its request stream, which is parsed into
    // _xmlData to receive the FileKey elements and then emptied until the finished document goes
    // back into it.
    _httpSender->PrepareXmlRequest(kRequestUpload, "1.0", base.sLogin, base.sPassword);
    std::string& request = _httpSender->RequestStream();
    _xmlData.load_buffer(request.data(), request.size(), pugi::parse_default, pugi::encoding_auto);
    request.clear();

    for (std::int32_t position = 1; position <= BatchSize(); ++position) {
        const TBatchFile& file = SelectFile(position);
        if (!file.lRead) {
            Debug("prepare getinfofile error:no");
            continue;
        }
        Debug("prepare:" + Number(position) + "," + file.sName + "," + file.sCrc32 + "," + file.sMd5);
        Log("preparing file " + _sDataFile + " to send");
        const bool prepared = _tsPreparePackage->Run();
        Debug("prepare result:" + Yes(prepared));
        // A prepared file gets mark 1 at its batch position, the index the later steps look up
        // through Prepared.
        if (prepared) {
            ++_rPreparedFiles.iFiles;
            _rPreparedFiles.aList[static_cast<std::size_t>(position)] = 1;
        } else {
            Log("warning-file " + _sDataFile + " not prepared");
        }
    }

    // The contents packed while the files were copied go into their places.
    const std::vector<TContentPacker::TPacked> packed = _oPacker.Finish();
    // Finish returns the packed results in the order the files were added. PrepareRequest pushes a
    // node pair only after a successful Add, so result i belongs to node pair i.
    for (std::size_t index = 0; index < packed.size(); ++index) {
        _aPackedNodes[index].content.text().set(packed[index].sContent.c_str());
        _aPackedNodes[index].sha1.text().set(packed[index].sSha1.c_str());
    }
    _aPackedNodes.clear();
    // With nothing prepared the stream stays empty, and _xmlData is reset either way, so no
    // request document outlives the step.
    if (_rPreparedFiles.iFiles > 0) request = SaveXmlAsLatin1(_xmlData);
    _xmlData.reset();
    if (_rPreparedFiles.iFiles > 0) return true;

    // Retrying a batch none of whose files can be read would hold up the queue forever.
    // The files still there are collected again and come back in a batch of their own.
    if (_iFilesQueue > 0 && AwayBatch(_iFilesQueue)) {
        Log("warning-no file of the batch prepared-" + Number(_iFilesQueue) + " file(s) removed from queue");
    }
    return false;
}

bool TSendEngineHTTP::PrepareRequest() {
    const TBatchFile& file = File(_iPosition);
    Debug("posting file: " + _sDataFileBakTmp + "," + file.sCrc32);
    std::optional<std::string> read = platform::ReadWholeFile(_sDataFileBakTmp);
    // A copy that cannot be read fails this step; DeleteTmpBackup is the undo for the copy made in
    // step 1.
    if (!read) {
        Debug("cannot read file " + _sDataFileBakTmp);
        return false;
    }
    const std::string& name = file.sTransferName;
    // The code is the transfer name up to its first "_": "AB12_x.dat" gives "AB12", and a name
    // without "_" is taken whole.
    const std::string code = name.substr(0, name.find('_'));
    pugi::xml_node fileKey = _xmlData.document_element().append_child("FileKey");
    AddTextChild(fileKey, "Name", name);
    AddTextChild(fileKey, "KmrCode", code);
    AddTextChild(fileKey, "KmrEncoding", EncodingOfCode(code));
    AddTextChild(fileKey, "ContentType", "gzip/base64");
    // Packed on another thread while the next file is copied; filled in before the upload.
    try {
        _oPacker.Add(std::move(*read));
    } catch (...) {
        // A file that is not prepared leaves nothing in the document.
        _xmlData.document_element().remove_child(fileKey);
        throw;
    }
    _aPackedNodes.push_back({fileKey.append_child("Content"), fileKey.append_child("SHA1")});
    return true;
}

// Walks the prepared files from last to first, selects each and runs the full undo of "JOB
// PREPAREPACKAGE" for it. It returns true even when some file could not be undone, with only a
// warning logged.
bool TSendEngineHTTP::UnpreparePackage() {
    if (_rPreparedFiles.iFiles == 0) return true;
    bool allUndone = true;
    for (std::int32_t position = BatchSize(); position >= 1; --position) {
        if (!Prepared(position)) continue;
        SelectFile(position);
        Debug("unprepare: " + Number(position) + "," + _sDataFileBakTmp);
        const bool undone = _tsPreparePackage->FullRollback();
        Debug("unprepare result:" + Yes(undone));
        allUndone = allUndone && undone;
    }
    if (!allUndone) Log("warning-not all files unprepared");
    return true;
}

// ---- step 3 ----

bool TSendEngineHTTP::SendPackage() {
    const TConfigurationDataHttpTransfer& http = _oConfigurationData->_rData.rHttpTransfer;
    Log("uploading " + Number(_rPreparedFiles.iFiles) + " file(s) to remote");
    // Posts to the configured URL plus the upload request's script, with the configured port and
    // proxy; "sendpackage" has no undo.
    if (!_httpSender->SendHttpData(DebugMode(), http.rBase.sUrl + TSenderHTTP::ScriptOfRequest(kRequestUpload),
                                   http.rBase.sPort, http.rProxy)) {
        Log("error-sending files to remote, rollback");
        return false;
    }
    return true;
}

// ---- step 4 ----

bool TSendEngineHTTP::CategorizeFiles() {
    // The reply is checked only once it has parsed. _xmlData is reset in both cases, so the next
    // session starts from an empty document.
    const bool accepted = ParseUploadResponse() && CheckUploadResponse();
    _xmlData.reset();
    return accepted;
}

bool TSendEngineHTTP::ParseUploadResponse() {
    // The reply body is cleared whether or not it parsed. A reply that fails to parse or has no
    // root element is written to the debug log line by line first.
    std::string& body = _httpSender->Document();
    const pugi::xml_parse_result parsed =
        _xmlData.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_auto);
    if (!parsed || !_xmlData.document_element()) {
        Debug("bad response format:");
        for (const std::string& line : TSenderHTTP::SplitLines(body)) Debug(line);
        body.clear();
        return false;
    }
    body.clear();
    return true;
}

bool TSendEngineHTTP::CheckUploadResponse() {
    const pugi::xml_node root = _xmlData.document_element();
    const TConfigurationDataHttpTransferBase& base = _oConfigurationData->_rData.rHttpTransfer.rBase;
    const std::string fault =
        TSenderHTTP::AnswerEnvelopeFault(root, "ZelkoUploadResult", base.sLogin, base.sPassword, "verify ");
    // Any text from the envelope check refuses the whole reply before a status is read.
    if (!fault.empty()) {
        Debug(fault);
        return false;
    }
    const std::string statusText = root.child_value("Status");
    std::int32_t status = 0;
    if (!ParseInteger(statusText, status)) {
        Debug("bad response data-unknown status:" + statusText);
        return false;
    }
    // Only a status of exactly 0 lets the files be examined; any other number fails the step with
    // the server's description.
    if (status != 0) {
        Log("error-status:" + statusText + ", filekey server explanation:" + root.child_value("Description"));
        return false;
    }
    CollectFileKeys(root);
    if (!AllFilesReported()) return false;

    bool anyRefused = false;
    for (std::int32_t position = 1; position <= BatchSize(); ++position) {
        if (!Prepared(position)) continue;
        const std::string& transferName = File(position).sTransferName;
        const std::int32_t index = IndexOfName(transferName);
        if (index < 0) {
            Debug("response data-file name missing:" + transferName);
            return false;
        }
        // Status 1 means the server refused this file. The step is not failed: ResumePackage skips
        // the file, so it is neither backed up nor deleted from its input.
        if (_rUploadResult.aStatus[static_cast<std::size_t>(index)] == 1) {
            anyRefused = true;
            Debug("file not uploaded:" + transferName +
                  ", filekey server explanation: " + _rUploadResult.slDescr[static_cast<std::size_t>(index)]);
        }
    }
    if (anyRefused) {
        Log("warning-some files uploaded with errors to remote, they will be repeated");
    } else {
        Log("files uploaded correctly: " + Number(_rPreparedFiles.iFiles));
    }
    return true;
}

// The four lists fill independently. A FileKey lacking Name or Description, or with a status other
// than 0 or 1, adds nothing to that list. E.g. three elements, one with status "2", give 3
// elements but 2 statuses, which AllFilesReported refuses.
void TSendEngineHTTP::CollectFileKeys(const pugi::xml_node& root) {
    _rUploadResult = {};
    for (const pugi::xml_node& element : root.children("FileKey")) {
        ++_rUploadResult.iElems;
        if (element.child("Name")) _rUploadResult.slName.push_back(element.child_value("Name"));
        std::int32_t status = 0;
        if (element.child("Status") && ParseInteger(element.child_value("Status"), status) &&
            (status == 0 || status == 1)) {
            _rUploadResult.aStatus.push_back(status);
        }
        if (element.child("Description")) _rUploadResult.slDescr.push_back(element.child_value("Description"));
    }
}

// Exactly one FileKey per prepared file is required, each with a name, a status and a description;
// e.g. 4 prepared files, 4 elements and 3 names fail on the names.
bool TSendEngineHTTP::AllFilesReported() {
    const std::int32_t elements = _rUploadResult.iElems;
    const auto names = static_cast<std::int32_t>(_rUploadResult.slName.size());
    const auto statuses = static_cast<std::int32_t>(_rUploadResult.aStatus.size());
    const auto descriptions = static_cast<std::int32_t>(_rUploadResult.slDescr.size());
    if (_rPreparedFiles.iFiles != elements) {
        Debug("bad response data-not all filekeys reported ( " + Number(_rPreparedFiles.iFiles) + ", " +
              Number(elements) + " )");
        return false;
    }
    if (names != elements) {
        Debug("bad response data-too less file names ( " + Number(elements) + ", " + Number(names) + " )");
        return false;
    }
    if (statuses != elements) {
        Debug("bad response data-too less file stauses ( " + Number(elements) + ", " + Number(statuses) + " )");
        return false;
    }
    if (descriptions != elements) {
        Debug("bad response data-too less file descriptions ( " + Number(elements) + ", " + Number(descriptions) +
              " )");
        return false;
    }
    return true;
}

// An ASCII case-insensitive match is tried only when no exact one exists, so looking for
// "ab_1.dat" among "AB_1.DAT" alone gives 0; no match gives -1.
std::int32_t TSendEngineHTTP::IndexOfName(const std::string& sTransferName) const {
    const std::vector<std::string>& names = _rUploadResult.slName;
    const auto exact = std::find(names.begin(), names.end(), sTransferName);
    if (exact != names.end()) return static_cast<std::int32_t>(exact - names.begin());
    // Only a server that changed the letter case may be answered ignoring it: the answer
    // for A.txt must never be taken for a.txt.
    const std::string wanted = LowerCaseAscii(sTransferName);
    const auto similar = std::find_if(names.begin(), names.end(),
                                      [&](const std::string& name) { return LowerCaseAscii(name) == wanted; });
    return similar == names.end() ? -1 : static_cast<std::int32_t>(similar - names.begin());
}

// ---- step 5 ----

bool TSendEngineHTTP::ResumePackage() {
    _iFilesProcessed = 0;
    for (std::int32_t position = 1; position <= BatchSize(); ++position) {
        const TBatchFile& file = SelectFile(position);
        if (!file.lRead) {
            Debug("resumepackage getinfofile error:" + Number(position));
            continue;
        }
        if (!Prepared(position)) continue;
        const std::int32_t index = IndexOfName(file.sTransferName);
        if (index >= 0 && _rUploadResult.aStatus[static_cast<std::size_t>(index)] == 0) {
            Debug("resume:" + Number(position) + "," + _sDataFileBakTmp);
            const bool completed = _tsResumePackage->Run();
            if (completed) ++_iFilesProcessed;
            Debug("resume result:" + Yes(completed));
        }
        RemoveTemporaryCopy();
    }
    return true;
}

// ---- what this engine says around the shared file steps ----

void TSendEngineHTTP::Say(TFileStep step) const {
    // Maps each shared file step to this engine's lines: the log names the input file, while debug
    // lines show the temporary copy and backup paths.
    switch (step) {
        case TFileStep::BackupToBak:
            Log("creating backup file for " + _sDataFile);
            Debug("copying file " + _sDataFileBakTmp + " to " + _sDataFileBak);
            break;
        case TFileStep::BackupToBakFailed:
            Log("error-creating backup file for " + _sDataFile + ", rollback");
            Debug("file " + _sDataFileBakTmp + " not copied to backup dir as " + _sDataFileBak);
            break;
        case TFileStep::DeleteBakBackup: Debug("deleting file " + _sDataFileBak); break;
        case TFileStep::DeleteInput:
            Log("deleting file " + _sDataFile + " from input");
            Debug("deleting file " + _sDataFile);
            break;
        case TFileStep::DeleteInputFailed:
            Log("error-deleting file " + _sDataFile + " from input, rollback");
            if (DebugMode()) Log("[debug} file " + _sDataFile + " not deleted from input");
            break;
        case TFileStep::RemoveTemporaryCopy:
            Debug("deleting file:" + Number(_iPosition) + "," + _sDataFileBakTmp);
            break;
    }
}
