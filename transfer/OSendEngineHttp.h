#pragma once
// The HTTPS send engine: uploads a whole batch in one XML document to the filekey
// server's "/upload.php", reads the server's verdict for every file, and for each
// accepted file keeps a copy in the rule's backup directory and removes the input.
// The job is a transaction; preparing and completing each file are small transactions
// of their own, so a failure undoes exactly the copies made so far.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "collect/OFileQueue.h"
#include "transfer/OContentPacker.h"
#include "transfer/OSendEngine.h"
#include "transfer/OSenderHttp.h"

class TSendEngineHTTP : public TSendEngine {
public:
    static constexpr std::int32_t kMaxBatchFiles = TFileQueue::kMaxFiles;  // a batch never exceeds the queue

    // Raises ESendEngine (class name "TSendEngineHTTP") for the first collaborator
    // missing. The poster may be null.
    TSendEngineHTTP(const TEnvironment& environment, TConfigurationData* AConfigurationData, TLogData* ALogData,
                    TFileQueue* AFileQueue, TMessagePoster* poster = nullptr);
    ~TSendEngineHTTP() override;

    std::int64_t SendFiles(std::int32_t iFilesNumb) override;
    // The filekey server's host (and port) of the configured address.
    std::string SessionHost() const override;

    // The session time signature of the last job ("yyyymmddhhnnss").
    const std::string& Timesig() const { return _sTimesig; }

private:
    struct TUploadResult {
        std::int32_t iElems = 0;
        std::vector<std::string> slName;
        std::vector<std::int32_t> aStatus;
        std::vector<std::string> slDescr;
    };
    struct TPreparedFiles {
        std::int32_t iFiles = 0;
        std::array<std::int32_t, kMaxBatchFiles + 1> aList{};  // 1-based batch positions
    };

    bool StartSession() override;
    void DefineTransactions();

    // "JOB"
    bool CheckRemoteCertificate();
    bool PreparePackage();
    bool UnpreparePackage();
    bool SendPackage();
    bool CategorizeFiles();
    bool ResumePackage();
    // "JOB PREPAREPACKAGE" step 2; the other steps of the file transactions are shared.
    bool PrepareRequest();

    void Say(TFileStep step) const override;

    bool ParseUploadResponse();
    bool CheckUploadResponse();
    void CollectFileKeys(const pugi::xml_node& root);
    bool AllFilesReported();
    // The index of the transfer name in the answer's names: the same name if it is
    // there, else one differing only in letter case; -1 when absent.
    std::int32_t IndexOfName(const std::string& sTransferName) const;
    bool Prepared(std::int32_t position) const {
        return _rPreparedFiles.aList[static_cast<std::size_t>(position)] == 1;
    }

    // The places in the upload document of the contents being packed, in the packer's order.
    struct TPackedNodes {
        pugi::xml_node content, sha1;
    };

    std::unique_ptr<TSenderHTTP> _httpSender;
    pugi::xml_document _xmlData;
    TContentPacker _oPacker;
    std::vector<TPackedNodes> _aPackedNodes;
    std::unique_ptr<TTransactionSimple> _tsPreparePackage;
    std::unique_ptr<TTransactionSimple> _tsResumePackage;
    std::string _sTimesig;
    TUploadResult _rUploadResult;
    TPreparedFiles _rPreparedFiles;
};
