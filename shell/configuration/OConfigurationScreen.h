#pragma once
// The configuration screen: the password prompt, loading the five pages from the
// configuration data and everything the pages decide; Save runs the save sequence
// (ConfigurationSaveSequence), which checks the pages and stores them back. The window
// (TConfigurationForm) only draws and forwards; the person is asked through the
// user-interface port. Runs on the user-interface thread.
#include <cstdint>
#include <string>
#include <vector>

#include "config/ConfigurationScreenPort.h"
#include "config/OConfigurationData.h"
#include "shell/configuration/ConfigurationFieldRules.h"
#include "shell/configuration/ConfigurationForm.h"
#include "shell/configuration/ConfigurationSaveSequence.h"
#include "shell/configuration/ConfigurationServerChecks.h"
#include "shell/configuration/ConfigurationWindowContent.h"

class TEnvironment;
class TLogData;
class TUserInterface;

class TConfigurationScreen : public TConfigurationScreenPort, private TConfigurationFormOwner {
public:
    // Entering an empty file mask cell offers it.
    static constexpr const char* kDefaultFileMask = "^[^\\.][a-z0-9_\\x20\\-\\.]*";

    // Becomes the form's owner. All must outlive the screen.
    TConfigurationScreen(const TEnvironment& environment, TLogData& logData, TUserInterface& userInterface,
                         TConfigurationForm& form, const TServerCheckOptions& options = {});
    ~TConfigurationScreen() override;
    TConfigurationScreen(const TConfigurationScreen&) = delete;
    TConfigurationScreen& operator=(const TConfigurationScreen&) = delete;

    // The prompt, then the pages; kSaved when the administrator saved, every check
    // passed and store wrote the new configuration (the data then holds the pages),
    // kCancelled otherwise. Accepted certificates stay in the data either way.
    using TConfigurationScreenPort::Show;
    int Show(TConfigurationData& data, const TStore& store) override;

    // The CRS types a rule can be given: every row of the CRS table but the last.
    static std::vector<std::string> CRSTypeChoices();
    static std::int32_t HelpContextOf(TConfigurationPage page);

private:
    // TConfigurationFormOwner
    void Clicked(TConfigurationControl control) override;
    void ItemChosen(TConfigurationControl control) override;
    void PageChosen(TConfigurationPage page) override;
    TCellEditor CellEditorEntered(TConfigurationGrid grid, int row, int column) override;
    void CellEditorLeft(TConfigurationGrid grid, int row, int column, const std::string& text,
                        TCellEditorExit exit) override;

    // Loading.
    void LoadForm();
    void PrepareWindow();
    void LoadPasswords();
    void LoadFtp(const TConfigurationDataFtpTransfer& ftp);
    void LoadHttps(const TConfigurationDataHttpTransfer& http);
    void LoadProxy(const TProxyControls& controls, const TConfigurationDataHttpTransferProxy& proxy);
    void LoadRules(const TConfigurationDataWatchingRules& rules);
    void LoadProgram(const TConfigurationDataProgram& program);
    void ClearFtpPanel();
    void ClearHttpsPanel();

    // What the controls do.
    void AuthOK();
    void ChooseProtocol(TProtocolType protocol);
    void ProxyBoxClicked(const TProxyControls& controls);
    void ProxySourceChosen(const TProxyControls& controls, bool internetOptions);
    void WatchModeClicked();
    void LimitBoxClicked();
    void DeleteRuleRow(int row);
    void ShowFtpHostCertificate(int row);
    void NoticeWhenChanged(bool changed, const std::string& notice);

    const TEnvironment& _oEnvironment;
    TUserInterface& _oUserInterface;
    TConfigurationForm& _oForm;
    TConfigurationServerChecks _oServerChecks;
    TConfigurationWindowContent _oContent{_oForm, _oUserInterface};
    TConfigurationSaveSequence _oSaveSequence{_oEnvironment, _oContent, _oServerChecks};
    TStore _fStore;        // while showing
    bool _lSaved = false;  // the new configuration was written in this showing
};
