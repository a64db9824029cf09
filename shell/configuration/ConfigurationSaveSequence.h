#pragma once
// The configuration screen's Save: the checks of the pages in their order, each refusal
// shown on its page and field, the live checks of the servers and the start at login;
// then, once the window closed saved, the pages stored into the configuration. Runs on
// the user-interface thread.
#include <cstdint>
#include <string>

#include "config/ConfigurationScreenPort.h"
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

    // The checks, with Save and Cancel disabled while they run, then the pages stored
    // into a new configuration that store writes; True when it is written, and the
    // configuration shown is the new one. Otherwise a refusal or why it was not written
    // has been shown, and the configuration shown stays as it was but for the
    // certificates accepted on the way; so does the start at login.
    bool Run(const TConfigurationScreenPort::TStore& store);
    // While Run runs (its checks let the window answer).
    bool Running() const { return _lRunning; }
private:
    TConfigurationData& Data() const;
    void EndRunning();
    bool Written(const TConfigurationScreenPort::TStore& store);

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
    // A spin field within its range; a value outside it is kept, and refused.
    bool SpinFieldPasses(TConfigurationPage page, TConfigurationControl control);
    // True when the window drops no stored rule or host, or the administrator agrees.
    bool NothingDroppedUnasked();
    bool DaysAndHoursPass();
    bool NewVersionSitePasses();
    bool ServerChecksPass();
    // The FTP settings typed in, without a host.
    TFtpHostCheck FtpSettingsFromForm();
    bool FtpServersPass();
    bool HttpsServerPasses();
    bool AutostartPasses();
    void PruneKnownFtpHosts(TConfigurationDataFtpTransfer& ftp) const;

    // What the pages hold, into the record.
    void Store(TConfigurationDataRecord& data);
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
    bool _lAutostartBefore = false;  // the entry was there when the checks began
};
