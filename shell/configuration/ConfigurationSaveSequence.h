#pragma once
// The configuration screen's Save: the checks of the pages in their order, each refusal
// shown on its page and field, the live checks of the servers and the start at login;
// then, once the window closed saved, the pages stored into the configuration. Runs on
// the user-interface thread.
#include <cstdint>
#include <string>

#include "config/OConfigurationData.h"
#include "shell/configuration/ConfigurationServerChecks.h"
#include "shell/configuration/ConfigurationWindowContent.h"

class TEnvironment;
class TUserInterface;

class TConfigurationSaveSequence {
public:
    // All must outlive the object.
    TConfigurationSaveSequence(const TEnvironment& environment, TConfigurationWindowContent& content,
                               TConfigurationServerChecks& serverChecks);

    // The checks, with Save and Cancel disabled while they run; True when every one
    // passed. A refusal has been shown. Accepted certificates and the pruned known FTPS
    // hosts are in the configuration shown either way.
    bool Run();
    // While Run runs (its checks let the window answer).
    bool Running() const { return _lRunning; }
    // What the pages hold, into the record.
    void Store(TConfigurationDataRecord& data);

private:
    TConfigurationData& Data() const;
    void EndRunning();

    // Each True when it passed; a refusal has been shown.
    bool SaveStepsPass();
    bool PasswordStepsPass();
    bool FtpStepsPass();
    bool FtpFieldFilled(TConfigurationControl control, const std::string& message);
    bool HttpsStepsPass();
    bool ProxyStepsPass(const TProxyControls& controls, TConfigurationPage page);
    bool WatchingRulesPass();
    bool DirectoriesWritable(int column, const std::string& info, const std::string& message);
    bool PermittedIPPasses();
    bool DaysAndHoursPass();
    bool ServerChecksPass();
    // The FTP settings typed in, without a host.
    TFtpHostCheck FtpSettingsFromForm();
    bool FtpServersPass();
    bool HttpsServerPasses();
    bool AutostartPasses();
    void PruneKnownFtpHosts();

    void StorePassword(TConfigurationDataRecord& data);
    void StoreData(TConfigurationDataRecord& data);
    void StoreFtp(TConfigurationDataFtpTransfer& ftp);
    void StoreHttps(TConfigurationDataHttpTransfer& http, TConfigurationDataFtpTransfer& ftp);
    TConfigurationDataHttpTransferProxy ProxyFromForm(const TProxyControls& controls) const;
    void StoreRules(TConfigurationDataWatchingRules& rules);
    void StoreProgram(TConfigurationDataProgram& program);

    const TEnvironment& _oEnvironment;
    TConfigurationWindowContent& _oContent;
    TConfigurationForm& _oForm;
    TUserInterface& _oUserInterface;
    TConfigurationServerChecks& _oServerChecks;
    bool _lRunning = false;
};
