#pragma once
// What the configuration window holds while it shows, as the screen's loading, its pages
// and its save sequence share it: the configuration being edited, the grids' cells, the
// page shown and what loading decided; and the ways every part reads a field and shows a
// refusal. Runs on the user-interface thread.
#include <cstdint>
#include <string>

#include "config/OConfigurationData.h"
#include "shell/configuration/ConfigurationFieldRules.h"
#include "shell/configuration/ConfigurationForm.h"

class TUserInterface;

inline constexpr std::int32_t kDefaultFtpTimeout = 10;
// The actions of a watching rule.
inline constexpr const char* kInclude = "include";
inline constexpr const char* kExclude = "exclude";

inline constexpr TConfigurationControl kFtpCertButtons[kFtpHostRows] = {
    TConfigurationControl::btnFtpHostCert1, TConfigurationControl::btnFtpHostCert2,
    TConfigurationControl::btnFtpHostCert3};

class TConfigurationWindowContent {
public:
    // Both must outlive the object.
    TConfigurationWindowContent(TConfigurationForm& form, TUserInterface& userInterface);

    TConfigurationForm& Form() const { return _oForm; }
    TUserInterface& UserInterface() const { return _oUserInterface; }

    // The configuration shown; null while the window is not.
    TConfigurationData* oConfigurationData = nullptr;
    // The digest the prompt and the old password are compared with.
    std::string sAccessPassword;
    TFtpHostCells aFtpHosts;
    TRuleCells aRules;
    TConfigurationPage iPage = TConfigurationPage::cpTransferProtocol;
    bool lEncryptionKeyEditable = true;

    // The page shown, its menu item selected.
    void ChoosePage(TConfigurationPage page);
    // The field's text, trimmed, and written back trimmed.
    std::string TrimmedField(TConfigurationControl control) const;
    // A spin field's whole number (a fraction rounded); fallback when it holds none.
    std::int32_t NumberField(TConfigurationControl control, std::int32_t fallback) const;
    bool FtpChosen() const;

    void ShowFtpCells() const;
    void ShowRuleRow(int row) const;
    // The "?" of a row shows the stored certificate of its host, so it serves known hosts only.
    void UpdateFtpCertButton(int row) const;

    // A refused field or cell: its page shown, it marked while the message is up, then focused.
    void Refuse(TConfigurationPage page, TConfigurationControl control, const std::string& message);
    void RefuseCell(TConfigurationPage page, TConfigurationGrid grid, int row, int column,
                    const std::string& message);
    void ShowError(const std::string& text) const;

private:
    TConfigurationForm& _oForm;
    TUserInterface& _oUserInterface;
};
