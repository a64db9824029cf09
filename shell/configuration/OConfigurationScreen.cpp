#include "shell/configuration/OConfigurationScreen.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "config/OCRSTypes.h"
#include "foundation/VeltDigitalStamps.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/VeltUtilsMiscellaneous.h"
#include "foundation/VeltUtilsStringOperations.h"
#include "foundation/platform/Autostart.h"
#include "shell/UserInterface.h"
#include "transfer/KnownFtpHosts.h"

namespace {

using C = TConfigurationControl;
using P = TConfigurationPage;
using G = TConfigurationGrid;

constexpr std::size_t kMinimumPasswordLength = 6;
constexpr std::size_t kEncryptionKeyLength = 32;
constexpr std::int32_t kDefaultFtpTimeout = 10;
const char* const kInclude = "include";
const char* const kExclude = "exclude";
const char* const kNextStartNotice = "This change of program behavior will be active with next start of the program\t";

const C kFtpCertButtons[kFtpHostRows] = {C::btnFtpHostCert1, C::btnFtpHostCert2, C::btnFtpHostCert3};

std::string BadPortMessage() { return "Bad port ( " + std::string(kBadPortReason) + " ) !\t"; }

std::string AutostartFailure(platform::TAutostartResult result) {
    switch (result) {
        case platform::arDirectoryFailed: return "Automatic program start at login cannot be set !\t";
        case platform::arWriteFailed: return "Automatic program start at login cannot be enabled !\t";
        default: return "Automatic program start at login cannot be disabled !\t";
    }
}

bool InRange(int value, int count) { return value >= 0 && value < count; }

// What the list editor of a rules column offers; none for the other columns.
std::vector<std::string> RuleListItems(int column) {
    if (column == kRuleCRSType) return TConfigurationScreen::CRSTypeChoices();
    if (column == kRuleAction) return {kInclude, kExclude};
    return {};
}

}  // namespace

TConfigurationScreen::TConfigurationScreen(const TEnvironment& environment, TLogData& logData,
                                           TUserInterface& userInterface, TConfigurationForm& form,
                                           const TServerCheckOptions& options)
    : _oEnvironment(environment),
      _oUserInterface(userInterface),
      _oForm(form),
      _oServerChecks(environment, logData, userInterface, options) {
    _oForm.SetFormOwner(this);
}

TConfigurationScreen::~TConfigurationScreen() { _oForm.SetFormOwner(nullptr); }

std::vector<std::string> TConfigurationScreen::CRSTypeChoices() {
    // The last row ("XBeds") is shown where a stored rule has it, but not offered.
    return std::vector<std::string>(asCRSTypeNames.begin() + 1, asCRSTypeNames.end() - 1);
}

std::int32_t TConfigurationScreen::HelpContextOf(TConfigurationPage page) {
    switch (page) {
        case P::cpSetupPassword: return 130000;
        case P::cpTransferProtocol: return 142000;
        case P::cpWatchingRules: return 150000;
        case P::cpProgramSettings: return 160000;
        case P::cpSupportSettings: return 170000;
    }
    return 0;
}

int TConfigurationScreen::Show(TConfigurationData& data) {
    // The data is the screen's only while it shows, whatever ends the showing.
    _oConfigurationData = &data;
    struct TShowing {
        TConfigurationData*& data;
        ~TShowing() { data = nullptr; }
    } showing{_oConfigurationData};
    _lSaved = false;
    LoadForm();
    _oForm.ShowPrompt();
    _oForm.Focus(C::edAuthPassword);
    // Only a save whose every check passed stores, however the window ended.
    if (_oForm.ShowModal() != kSaved || !_lSaved) return kCancelled;
    StorePassword();
    StoreData();
    return kSaved;
}

// ---- loading ---------------------------------------------------------------------------

void TConfigurationScreen::LoadForm() {
    const TConfigurationDataRecord& data = _oConfigurationData->_rData;
    PrepareWindow();
    LoadPasswords();
    _ptShownProtocol = data.ptUploadProtocol == tptHttp ? tptHttp : tptFtp;
    const bool http = _ptShownProtocol == tptHttp;
    _oForm.SetChecked(C::rbHTTP, http);
    _oForm.SetChecked(C::rbFTP, !http);
    _oForm.SetVisible(C::pnlHttps, http);
    _oForm.SetVisible(C::pnlFtp, !http);
    if (http) {
        ClearFtpPanel();
        LoadHttps(data.rHttpTransfer);
    } else {
        ClearHttpsPanel();
        LoadFtp(data.rFtpTransfer);
    }
    _oForm.SetChecked(C::chbHttpsValidCert, data.rHttpTransfer.rCheck.lValidCertOnWatchAndUpload);
    LoadRules(data.rWatchingRules);
    LoadProgram(data.rProgram);
    _oForm.SetChecked(C::chbDebugMode, data.rSupport.lDebugModeInLog);
    _iPage = P::cpTransferProtocol;
}

void TConfigurationScreen::PrepareWindow() {
    _oForm.UnmarkFaulty();
    _oForm.SetItems(C::cbHelpLanguage, {"english"});
    // Kept and stored, never shown: FTP comes from an imported configuration only, and
    // the key and the upgrade's time limit are not the administrator's to change here.
    _oForm.SetVisible(C::rbFTP, false);
    _oForm.SetVisible(C::edHttpsEncryptionKey, false);
    for (const C control : {C::chbNV, C::edNVDays, C::edNVHours}) _oForm.SetVisible(control, false);
    _oForm.SetEnabled(C::btnSave, true);
    _oForm.SetEnabled(C::btnCancel, true);
}

void TConfigurationScreen::LoadPasswords() {
    for (const C control : {C::edAuthPassword, C::edOldPassword, C::edNewPassword, C::edNewPasswordRepeated}) {
        _oForm.SetText(control, "");
    }
    sAccessPassword = _oConfigurationData->_rData.sSetupAuthorization;
}

void TConfigurationScreen::ClearFtpPanel() {
    _lFtpCredentialsEditable = true;
    for (const C control : {C::edFtpUser, C::edFtpIdent, C::edFtpPassword}) {
        _oForm.SetText(control, "");
        _oForm.SetVisible(control, true);
        _oForm.SetEnabled(control, true);
    }
    for (auto& row : _aFtpHosts) row.fill("");
    ShowFtpCells();
    _oForm.SetText(C::speFtpTimeout, std::to_string(kDefaultFtpTimeout));
    _oForm.SetChecked(C::chbFtpPassive, true);
    _oForm.SetChecked(C::chbFtpSecure, true);
    for (const C button : kFtpCertButtons) _oForm.SetEnabled(button, false);
}

void TConfigurationScreen::ClearHttpsPanel() {
    for (const C control : {C::edHttpsUrl, C::edHttpsPort, C::edHttpsUser, C::edHttpsPassword}) {
        _oForm.SetText(control, "");
    }
    _lEncryptionKeyEditable = true;
    _oForm.SetText(C::edHttpsEncryptionKey, "");
    _oForm.SetEnabled(C::edHttpsEncryptionKey, true);
    _oForm.SetEnabled(C::btnHttpsHostCert, false);
    LoadProxy(kHttpProxy, {});
}

void TConfigurationScreen::LoadFtp(const TConfigurationDataFtpTransfer& ftp) {
    // Once a user is stored, the credentials stay as they are, unseen.
    _lFtpCredentialsEditable = ftp.sLogin.empty();
    const std::pair<C, const std::string*> credentials[] = {
        {C::edFtpUser, &ftp.sLogin}, {C::edFtpIdent, &ftp.sIdent}, {C::edFtpPassword, &ftp.sPassword}};
    for (const auto& [control, value] : credentials) {
        _oForm.SetText(control, *value);
        _oForm.SetVisible(control, _lFtpCredentialsEditable);
        _oForm.SetEnabled(control, _lFtpCredentialsEditable);
    }
    _oForm.SetText(C::speFtpTimeout, std::to_string(ftp.iConnTimeout));
    _oForm.SetChecked(C::chbFtpPassive, ftp.lPassive);
    _oForm.SetChecked(C::chbFtpSecure, ftp.lSecure);
    for (int row = 0; row < kFtpHostRows; ++row) {
        _aFtpHosts[row] = {EntryOf(ftp.slHostNames, row), EntryOf(ftp.slHostPorts, row)};
        UpdateFtpCertButton(row);
    }
    ShowFtpCells();
}

void TConfigurationScreen::LoadHttps(const TConfigurationDataHttpTransfer& http) {
    _oForm.SetText(C::edHttpsUrl, http.rBase.sUrl);
    _oForm.SetText(C::edHttpsPort, http.rBase.sPort);
    _oForm.SetEnabled(C::btnHttpsHostCert, !http.rBase.sUrl.empty());
    // The stored credentials are not shown; typing new ones replaces them.
    _oForm.SetText(C::edHttpsUser, "");
    _oForm.SetText(C::edHttpsPassword, "");
    _lEncryptionKeyEditable = http.rBase.sEncryptionKey.empty();
    _oForm.SetText(C::edHttpsEncryptionKey, http.rBase.sEncryptionKey);
    _oForm.SetEnabled(C::edHttpsEncryptionKey, _lEncryptionKeyEditable);
    LoadProxy(kHttpProxy, http.rProxy);
}

void TConfigurationScreen::LoadProxy(const TProxyControls& controls, const TConfigurationDataHttpTransferProxy& proxy) {
    const bool ownSettings = proxy.lProxyActive && !proxy.lProxyIEType;
    _oForm.SetChecked(controls.box, proxy.lProxyActive);
    _oForm.SetChecked(controls.ieChoice, !ownSettings);
    _oForm.SetChecked(controls.definedChoice, ownSettings);
    _oForm.SetEnabled(controls.ieChoice, proxy.lProxyActive);
    _oForm.SetEnabled(controls.definedChoice, proxy.lProxyActive);
    const std::pair<C, const std::string*> fields[] = {{controls.host, &proxy.sProxyHost},
                                                       {controls.port, &proxy.sProxyPort},
                                                       {controls.user, &proxy.sProxyLogin},
                                                       {controls.password, &proxy.sProxyPassword}};
    for (const auto& [control, value] : fields) {
        _oForm.SetText(control, ownSettings ? *value : std::string());
        _oForm.SetEnabled(control, ownSettings);
    }
}

void TConfigurationScreen::LoadRules(const TConfigurationDataWatchingRules& rules) {
    _oForm.SetText(C::speInterval, std::to_string(rules.iCollectorInterval));
    _oForm.SetText(C::spePackageSize, std::to_string(rules.iCollectorPackageMaxSize));
    for (int row = 0; row < kRuleRows; ++row) {
        const std::size_t rule = static_cast<std::size_t>(row);
        if (rule < rules.slCRSTypes.size()) {
            _aRules[row] = {rules.slCRSTypes[rule], EntryOf(rules.slDataDirs, rule),
                            EntryOf(rules.slBakDirs, rule), EntryOf(rules.slDataFileMask, rule),
                            rules.biDataFileMaskIncl.Bit(rule) ? kInclude : kExclude};
        } else {
            _aRules[row].fill("");
        }
        ShowRuleRow(row);
    }
}

void TConfigurationScreen::LoadProgram(const TConfigurationDataProgram& program) {
    _oForm.SetChecked(C::chbWinStart, program.lWinstartRun);
    _oForm.SetChecked(C::chbWatchstart, program.lStartWithWatch);
    _oForm.SetChecked(C::chbStartInTray, program.lStartInTray);
    _oForm.SetEnabled(C::chbStartInTray, program.lStartWithWatch);
    _oForm.SetText(C::edPermittedIP, program.sPermittedIP);
    _oForm.SetText(C::speLogSize, std::to_string(program.iLogMaxSize));
    _oForm.SetItemIndex(C::cbHelpLanguage, program.iHelpLanguageId);
    const TConfigurationDataNewVersion& newVersion = program.rNewVersion;
    _oForm.SetText(C::edNVSite, newVersion.sSiteCheck);
    LoadProxy(kNewVersionProxy, {newVersion.lProxyActive, newVersion.lProxyIEType, newVersion.sProxyHost,
                                 newVersion.sProxyPort, newVersion.sProxyLogin, newVersion.sProxyPassword});
    _oForm.SetChecked(C::chbNV, newVersion.lLimitCheck);
    _oForm.SetText(C::edNVDays, newVersion.sLimitedCheckDays);
    _oForm.SetText(C::edNVHours, newVersion.sLimitedCheckHours);
    _oForm.SetEnabled(C::edNVDays, newVersion.lLimitCheck);
    _oForm.SetEnabled(C::edNVHours, newVersion.lLimitCheck);
}

void TConfigurationScreen::ShowFtpCells() {
    for (int row = 0; row < kFtpHostRows; ++row) {
        for (int column = 0; column < kFtpHostColumns; ++column) {
            _oForm.SetCell(G::rxgFtpHosts, row, column, _aFtpHosts[row][column]);
        }
    }
}

void TConfigurationScreen::ShowRuleRow(int row) {
    for (int column = 0; column < kRuleColumns; ++column) _oForm.SetCell(G::rxgDirs, row, column, _aRules[row][column]);
}

// The "?" of a row shows the stored certificate of its host, so it serves known hosts only.
void TConfigurationScreen::UpdateFtpCertButton(int row) {
    const std::string& host = _aFtpHosts[row][kFtpHostName];
    _oForm.SetEnabled(kFtpCertButtons[row],
                      !host.empty() && IsKnownFtpHost(_oConfigurationData->_rData.rFtpTransfer, host));
}

// ---- what the controls do --------------------------------------------------------------

void TConfigurationScreen::Clicked(TConfigurationControl control) {
    // A click that slips through while the checks run (they let the window answer) waits
    // for nothing: the save decides alone.
    if (_oConfigurationData == nullptr || _lSaving) return;
    const TConfigurationDataProgram& stored = _oConfigurationData->_rData.rProgram;
    switch (control) {
        case C::btnAuthOK: AuthOK(); break;
        case C::btnAuthCancel:
        case C::btnCancel: _oForm.Close(kCancelled); break;
        case C::btnSave: Save(); break;
        case C::btnHelp: _oUserInterface.ShowHelpTopic(HelpContextOf(_iPage)); break;
        case C::rbHTTP: ChooseProtocol(tptHttp); break;
        case C::rbFTP: ChooseProtocol(tptFtp); break;
        case C::btnFtpHostCert1: ShowFtpHostCertificate(0); break;
        case C::btnFtpHostCert2: ShowFtpHostCertificate(1); break;
        case C::btnFtpHostCert3: ShowFtpHostCertificate(2); break;
        case C::btnHttpsHostCert:
            _oServerChecks.ShowKnownHttpsCertificate(*_oConfigurationData, _oForm.Text(C::edHttpsUrl),
                                                     TrimBlanks(_oForm.Text(C::edHttpsPort)));
            break;
        case C::chbHttpProxy: ProxyBoxClicked(kHttpProxy); break;
        case C::rbHttpProxyIEType: ProxySourceChosen(kHttpProxy, true); break;
        case C::rbHttpProxyDefined: ProxySourceChosen(kHttpProxy, false); break;
        case C::chbNVProxy: ProxyBoxClicked(kNewVersionProxy); break;
        case C::rbNVProxyIEType: ProxySourceChosen(kNewVersionProxy, true); break;
        case C::rbNVProxyDefined: ProxySourceChosen(kNewVersionProxy, false); break;
        case C::btnDelDir: DeleteRuleRow(_oForm.CurrentRow(G::rxgDirs)); break;
        case C::chbWinStart:
            NoticeWhenChanged(_oForm.Checked(C::chbWinStart) != stored.lWinstartRun,
                              "This change of program behavior will be active with next user login\t");
            break;
        case C::chbWatchstart: WatchModeClicked(); break;
        case C::chbStartInTray:
            NoticeWhenChanged(_oForm.Checked(C::chbStartInTray) != stored.lStartInTray, kNextStartNotice);
            break;
        case C::btnLocalIP: _oForm.SetText(C::edPermittedIP, GetLocalIPAddress(_oEnvironment.Platform())); break;
        case C::chbNV: LimitBoxClicked(); break;
        default: break;  // the other boxes change only their own setting
    }
}

void TConfigurationScreen::ItemChosen(TConfigurationControl control) {
    if (_oConfigurationData == nullptr || control != C::cbHelpLanguage) return;
    NoticeWhenChanged(_oForm.ItemIndex(C::cbHelpLanguage) != _oConfigurationData->_rData.rProgram.iHelpLanguageId,
                      "This change will be active with next start of the program\t");
}

void TConfigurationScreen::PageChosen(TConfigurationPage page) {
    if (_oConfigurationData == nullptr) return;
    ChoosePage(page);
    switch (page) {
        case P::cpSetupPassword: _oForm.Focus(C::edOldPassword); break;
        case P::cpTransferProtocol: _oForm.Focus(FtpChosen() ? C::rbFTP : C::rbHTTP); break;
        case P::cpWatchingRules: _oForm.Focus(C::speInterval); break;
        case P::cpProgramSettings: _oForm.Focus(C::chbWinStart); break;
        case P::cpSupportSettings: _oForm.Focus(C::chbDebugMode); break;
    }
}

void TConfigurationScreen::ChoosePage(TConfigurationPage page) {
    _iPage = page;
    _oForm.ShowPage(page);
}

void TConfigurationScreen::AuthOK() {
    if (StampMd5(TrimBlanks(_oForm.Text(C::edAuthPassword))) == sAccessPassword) {
        ChoosePage(P::cpTransferProtocol);
        _oForm.Focus(FtpChosen() ? C::rbFTP : C::rbHTTP);
        return;
    }
    _oForm.MarkFaulty(C::edAuthPassword);
    ShowError("Bad administration password !\t");
    _oForm.UnmarkFaulty();
    _oForm.SetText(C::edAuthPassword, "");
    _oForm.Focus(C::edAuthPassword);
}

void TConfigurationScreen::ChooseProtocol(TProtocolType protocol) {
    const bool http = protocol == tptHttp;
    _oForm.SetChecked(C::rbHTTP, http);
    _oForm.SetChecked(C::rbFTP, !http);
    if (protocol == _ptShownProtocol) return;
    // A protocol begins afresh: nothing of the other one's settings applies to it.
    _ptShownProtocol = protocol;
    ClearFtpPanel();
    ClearHttpsPanel();
    _oForm.SetVisible(C::pnlHttps, http);
    _oForm.SetVisible(C::pnlFtp, !http);
}

void TConfigurationScreen::ProxyBoxClicked(const TProxyControls& controls) {
    const bool active = _oForm.Checked(controls.box);
    ProxySourceChosen(controls, true);
    _oForm.SetEnabled(controls.ieChoice, active);
    _oForm.SetEnabled(controls.definedChoice, active);
}

void TConfigurationScreen::ProxySourceChosen(const TProxyControls& controls, bool internetOptions) {
    _oForm.SetChecked(controls.ieChoice, internetOptions);
    _oForm.SetChecked(controls.definedChoice, !internetOptions);
    for (const C field : {controls.host, controls.port, controls.user, controls.password}) {
        if (internetOptions) _oForm.SetText(field, "");
        _oForm.SetEnabled(field, !internetOptions);
    }
}

void TConfigurationScreen::WatchModeClicked() {
    const bool watch = _oForm.Checked(C::chbWatchstart);
    _oForm.SetChecked(C::chbStartInTray, false);
    _oForm.SetEnabled(C::chbStartInTray, watch);
    NoticeWhenChanged(watch != _oConfigurationData->_rData.rProgram.lStartWithWatch, kNextStartNotice);
}

void TConfigurationScreen::LimitBoxClicked() {
    const bool limited = _oForm.Checked(C::chbNV);
    _oForm.SetText(C::edNVDays, limited ? "12345" : "");
    _oForm.SetText(C::edNVHours, limited ? "9-15" : "");
    _oForm.SetEnabled(C::edNVDays, limited);
    _oForm.SetEnabled(C::edNVHours, limited);
}

void TConfigurationScreen::NoticeWhenChanged(bool changed, const std::string& notice) {
    if (changed) _oUserInterface.MessageBox({TMessageKind::Information, notice, mbOK, mbOK, 0});
}

void TConfigurationScreen::DeleteRuleRow(int row) {
    if (!InRange(row, kRuleRows)) return;
    for (int moved = row; moved + 1 < kRuleRows; ++moved) _aRules[moved] = _aRules[moved + 1];
    _aRules[kRuleRows - 1].fill("");
    for (int shown = row; shown < kRuleRows; ++shown) ShowRuleRow(shown);
}

void TConfigurationScreen::ShowFtpHostCertificate(int row) {
    _oServerChecks.ShowKnownFtpCertificate(*_oConfigurationData, _aFtpHosts[row][kFtpHostName],
                                           _aFtpHosts[row][kFtpHostPort]);
}

TCellEditor TConfigurationScreen::CellEditorEntered(TConfigurationGrid grid, int row, int column) {
    TCellEditor editor;
    if (_oConfigurationData == nullptr) return editor;
    if (grid == G::rxgFtpHosts) {
        if (!InRange(row, kFtpHostRows) || !InRange(column, kFtpHostColumns)) return editor;
        // The stored certificate of a host being edited is not this row's any more.
        _oForm.SetEnabled(kFtpCertButtons[row], false);
        editor.sText = _aFtpHosts[row][column];
        const bool name = column == kFtpHostName;
        editor.iMaxLength = name ? 40 : 5;
        editor.lLowerCase = name;
        editor.sHint = name ? "Enter host name (max.40 chars)" : "Enter port number (1..65535)";
        return editor;
    }
    if (!InRange(row, kRuleRows) || !InRange(column, kRuleColumns)) return editor;
    editor.sText = _aRules[row][column];
    switch (column) {
        case kRuleCRSType:
        case kRuleAction:
            editor.kind = TCellEditorKind::ceList;
            editor.aItems = RuleListItems(column);
            break;
        case kRuleDataDir:
        case kRuleBakDir:
            editor.kind = TCellEditorKind::ceDirectory;
            editor.sHint = "Click small icon to select directory";
            break;
        default:
            if (editor.sText.empty()) editor.sText = kDefaultFileMask;
            editor.iMaxLength = 255;
            editor.sHint =
                "Enter file masks as regular expression for filtering files, separated by semicolon ( see help how "
                "to build )";
            break;
    }
    return editor;
}

void TConfigurationScreen::CellEditorLeft(TConfigurationGrid grid, int row, int column, const std::string& text,
                                          TCellEditorExit exit) {
    if (_oConfigurationData == nullptr) return;
    if (grid == G::rxgFtpHosts) {
        if (!InRange(row, kFtpHostRows) || !InRange(column, kFtpHostColumns)) return;
        std::string& cell = _aFtpHosts[row][column];
        if (exit != TCellEditorExit::ceEscape) {
            cell = column == kFtpHostName ? LowerCaseAscii(TrimBlanks(text)) : TrimBlanks(text);
        }
        _oForm.SetCell(grid, row, column, cell);
        UpdateFtpCertButton(row);
        return;
    }
    if (!InRange(row, kRuleRows) || !InRange(column, kRuleColumns)) return;
    std::string& cell = _aRules[row][column];
    if (exit != TCellEditorExit::ceEscape) {
        cell = TrimBlanks(text);
        // A list keeps only what it offers; leaving it without a selection empties the cell.
        const std::vector<std::string> items = RuleListItems(column);
        if (!items.empty() && std::find(items.begin(), items.end(), cell) == items.end()) cell.clear();
    }
    _oForm.SetCell(grid, row, column, cell);
}

// ---- saving ----------------------------------------------------------------------------

void TConfigurationScreen::Save() {
    // No second save and no leaving while the checks run.
    _oForm.SetEnabled(C::btnSave, false);
    _oForm.SetEnabled(C::btnCancel, false);
    _lSaving = true;
    bool passed = false;
    try {
        passed = SaveStepsPass();
    } catch (...) {
        // The window must stay usable for whoever reports the error.
        EndSaving();
        throw;
    }
    EndSaving();
    if (!passed) return;
    _lSaved = true;
    _oForm.Close(kSaved);
}

void TConfigurationScreen::EndSaving() {
    _lSaving = false;
    _oForm.SetEnabled(C::btnSave, true);
    _oForm.SetEnabled(C::btnCancel, true);
}

bool TConfigurationScreen::SaveStepsPass() {
    const bool passwordChange = !TrimBlanks(_oForm.Text(C::edOldPassword)).empty();
    if (passwordChange && !PasswordStepsPass()) return false;
    if (!(FtpChosen() ? FtpStepsPass() : HttpsStepsPass())) return false;
    if (!WatchingRulesPass() || !PermittedIPPasses()) return false;
    if (!ProxyStepsPass(kNewVersionProxy, P::cpProgramSettings) || !DaysAndHoursPass()) return false;
    // Told to end meanwhile (a box or a check let events through): nobody waits for this
    // save, and nothing of it reaches the servers or the machine.
    const auto ending = [this] { return _oUserInterface.Unattended(); };
    if (ending() || !ServerChecksPass() || ending() || !AutostartPasses()) return false;
    PruneKnownFtpHosts();
    return true;
}

void TConfigurationScreen::Refuse(TConfigurationPage page, TConfigurationControl control,
                                  const std::string& message) {
    ChoosePage(page);
    _oForm.MarkFaulty(control);
    ShowError(message);
    _oForm.UnmarkFaulty();
    _oForm.Focus(control);
}

void TConfigurationScreen::RefuseCell(TConfigurationPage page, TConfigurationGrid grid, int row, int column,
                                      const std::string& message) {
    ChoosePage(page);
    _oForm.MarkFaultyCell(grid, row, column);
    ShowError(message);
    _oForm.UnmarkFaulty();
    _oForm.FocusCell(grid, row, column);
}

bool TConfigurationScreen::PasswordStepsPass() {
    const std::string oldPassword = TrimmedField(C::edOldPassword);
    if (StampMd5(oldPassword) != sAccessPassword) {
        for (const C control : {C::edOldPassword, C::edNewPassword, C::edNewPasswordRepeated}) {
            _oForm.SetText(control, "");
        }
        Refuse(P::cpSetupPassword, C::edOldPassword, "Bad old administration password !\t");
        return false;
    }
    const std::string newPassword = TrimmedField(C::edNewPassword);
    const std::string repeated = TrimmedField(C::edNewPasswordRepeated);
    std::string fault;
    if (CharacterCount(newPassword) < kMinimumPasswordLength) {
        fault = "New password too short ( minumum 6 characters ) !\t";
    } else if (newPassword != repeated) {
        fault = "New password and repeated new password are not equal !\t";
    } else if (newPassword == oldPassword) {
        fault = "New password is the same as old password !\t";
    }
    if (fault.empty()) return true;
    _oForm.SetText(C::edNewPassword, "");
    _oForm.SetText(C::edNewPasswordRepeated, "");
    Refuse(P::cpSetupPassword, C::edNewPassword, fault);
    return false;
}

bool TConfigurationScreen::FtpFieldFilled(TConfigurationControl control, const std::string& message) {
    if (!_lFtpCredentialsEditable || !TrimmedField(control).empty()) return true;
    Refuse(P::cpTransferProtocol, control, message);
    return false;
}

bool TConfigurationScreen::FtpStepsPass() {
    if (!FtpFieldFilled(C::edFtpUser, "FTP user name cannot be empty !\t") ||
        !FtpFieldFilled(C::edFtpIdent, "FTP ident cannot be empty !\t") ||
        !FtpFieldFilled(C::edFtpPassword, "FTP password cannot be empty !\t")) {
        return false;
    }
    const std::optional<TCellFault> fault = FtpHostsFault(_aFtpHosts);
    ShowFtpCells();
    if (!fault) return true;
    RefuseCell(P::cpTransferProtocol, G::rxgFtpHosts, fault->iRow, fault->iColumn, fault->sMessage);
    return false;
}

bool TConfigurationScreen::HttpsStepsPass() {
    std::string url = TrimmedField(C::edHttpsUrl);
    std::string reason;
    if (!url.empty()) {
        reason = HostNameFault(url);
        _oForm.SetText(C::edHttpsUrl, url);
        if (reason.empty() && !HasHttpsPrefix(url)) reason = "no https prefix";
    }
    if (url.empty() || !reason.empty()) {
        Refuse(P::cpTransferProtocol, C::edHttpsUrl, "Bad host name ( " + reason + " ) !\t");
        return false;
    }
    std::string port = TrimmedField(C::edHttpsPort);
    if (!port.empty()) {
        const bool valid = PortValid(port);
        _oForm.SetText(C::edHttpsPort, port);
        if (!valid) {
            Refuse(P::cpTransferProtocol, C::edHttpsPort, BadPortMessage());
            return false;
        }
    }
    const bool userTyped = !TrimmedField(C::edHttpsUser).empty();
    if (TrimmedField(C::edHttpsPassword).empty() && userTyped) {
        Refuse(P::cpTransferProtocol, C::edHttpsPassword, "HTTPS password cannot be empty !\t");
        return false;
    }
    if (_lEncryptionKeyEditable) {
        const std::size_t keyLength = CharacterCount(TrimmedField(C::edHttpsEncryptionKey));
        if (keyLength != 0 && keyLength != kEncryptionKeyLength) {
            Refuse(P::cpTransferProtocol, C::edHttpsEncryptionKey, "HTTPS encryption key is invalid !\t");
            return false;
        }
    }
    return ProxyStepsPass(kHttpProxy, P::cpTransferProtocol);
}

bool TConfigurationScreen::ProxyStepsPass(const TProxyControls& controls, TConfigurationPage page) {
    // Whatever is typed as proxy user and password is taken.
    TrimmedField(controls.user);
    TrimmedField(controls.password);
    if (!_oForm.Checked(controls.box) || !_oForm.Checked(controls.definedChoice)) return true;
    std::string host = TrimmedField(controls.host);
    const std::string reason = HostNameFault(host);
    _oForm.SetText(controls.host, host);
    if (host.empty() || !reason.empty()) {
        Refuse(page, controls.host, "Bad proxy host name ( " + reason + " ) !\t");
        return false;
    }
    std::string port = TrimmedField(controls.port);
    if (port.empty()) return true;
    const bool valid = PortValid(port);
    _oForm.SetText(controls.port, port);
    if (valid) return true;
    Refuse(page, controls.port, BadPortMessage());
    return false;
}

bool TConfigurationScreen::WatchingRulesPass() {
    if (const std::optional<TCellFault> fault = WatchingRulesFault(_aRules)) {
        RefuseCell(P::cpWatchingRules, G::rxgDirs, fault->iRow, fault->iColumn, fault->sMessage);
        return false;
    }
    return DirectoriesWritable(kRuleDataDir, "checking data directory...",
                               "No write permission in data directory for current user !\t") &&
           DirectoriesWritable(kRuleBakDir, "checking backup directory...",
                               "No write permission in backup directory for current user !\t");
}

bool TConfigurationScreen::DirectoriesWritable(int column, const std::string& info, const std::string& message) {
    for (int row = 0; row < kRuleRows; ++row) {
        if (!RuleRowFilled(_aRules, row)) continue;
        const std::string& directory = _aRules[row][column];
        const bool writable = _oUserInterface.RunOneLineFuncTask(info, [&] {
            _oServerChecks.PauseForWindow();
            return IsDirectoryWritable(directory);
        });
        if (!writable) {
            RefuseCell(P::cpWatchingRules, G::rxgDirs, row, column, message);
            return false;
        }
    }
    return true;
}

bool TConfigurationScreen::PermittedIPPasses() {
    const std::string address = TrimmedField(C::edPermittedIP);
    if (address.empty() || IsValidIPv4Address(address)) return true;
    Refuse(P::cpProgramSettings, C::edPermittedIP, "Bad format of permited IP !\t");
    return false;
}

bool TConfigurationScreen::DaysAndHoursPass() {
    if (!_oForm.Checked(C::chbNV)) return true;
    switch (DaysAndHoursFault(TrimmedField(C::edNVDays), TrimmedField(C::edNVHours))) {
        case TDaysAndHoursFault::dhDays:
            Refuse(P::cpProgramSettings, C::edNVDays, "Bad days list ( only signle digits 1..7 allowed ) !\t");
            return false;
        case TDaysAndHoursFault::dhHours:
            Refuse(P::cpProgramSettings, C::edNVHours, "Bad hour ranges !\t");
            return false;
        default: return true;
    }
}

bool TConfigurationScreen::ServerChecksPass() { return FtpChosen() ? FtpServersPass() : HttpsServerPasses(); }

TFtpHostCheck TConfigurationScreen::FtpSettingsFromForm() {
    TFtpHostCheck settings;
    settings.sUser = TrimmedField(C::edFtpUser);
    settings.sIdent = TrimmedField(C::edFtpIdent);
    settings.sPassword = TrimmedField(C::edFtpPassword);
    settings.iTimeout = NumberField(C::speFtpTimeout, kDefaultFtpTimeout);
    settings.lPassive = _oForm.Checked(C::chbFtpPassive);
    settings.lSecure = _oForm.Checked(C::chbFtpSecure);
    settings.lDebugModeInLog = _oForm.Checked(C::chbDebugMode);
    return settings;
}

bool TConfigurationScreen::FtpServersPass() {
    TFtpHostCheck check = FtpSettingsFromForm();
    for (int row = 0; row < kFtpHostRows; ++row) {
        if (_aFtpHosts[row][kFtpHostName].empty()) continue;
        check.sHost = _aFtpHosts[row][kFtpHostName];
        check.sPort = _aFtpHosts[row][kFtpHostPort];
        const std::string reason = _oServerChecks.CheckFtpHost(*_oConfigurationData, check);
        UpdateFtpCertButton(row);
        if (!reason.empty()) {
            RefuseCell(P::cpTransferProtocol, G::rxgFtpHosts, row, kFtpHostName,
                       "Unable to connect to host !\t\r\n\r\n" + reason);
            return false;
        }
    }
    return true;
}

bool TConfigurationScreen::HttpsServerPasses() {
    const TConfigurationDataHttpTransferBase& stored = _oConfigurationData->_rData.rHttpTransfer.rBase;
    TConfigurationDataHttpTransferBase base;
    base.sUrl = TrimmedField(C::edHttpsUrl);
    base.sPort = TrimmedField(C::edHttpsPort);
    base.sEncryptionKey = TrimmedField(C::edHttpsEncryptionKey);
    const std::string user = TrimmedField(C::edHttpsUser);
    const std::string password = TrimmedField(C::edHttpsPassword);
    // Credentials left empty are the stored ones, which the page never shows.
    base.sLogin = user.empty() ? stored.sLogin : user;
    base.sPassword = user.empty() ? stored.sPassword : password;
    const std::string message = _oServerChecks.CheckHttpsHost(*_oConfigurationData, base, ProxyFromForm(kHttpProxy),
                                                              _oForm.Checked(C::chbDebugMode));
    if (message.empty()) return true;
    Refuse(P::cpTransferProtocol, C::edHttpsUrl, message);
    return false;
}

bool TConfigurationScreen::AutostartPasses() {
    const bool enable = _oForm.Checked(C::chbWinStart);
    platform::TAutostartResult result = platform::arDone;
    _oUserInterface.RunOneLineFuncTask("checking program settings...", [&] {
        _oServerChecks.PauseForWindow();
        result = platform::SetAutostart(enable, _oEnvironment.Platform());
        return result == platform::arDone;
    });
    if (result == platform::arDone) return true;
    // Reverted, so that saving again does not repeat the change that failed.
    _oForm.SetChecked(C::chbWinStart, !enable);
    Refuse(P::cpProgramSettings, C::chbWinStart, AutostartFailure(result));
    return false;
}

void TConfigurationScreen::PruneKnownFtpHosts() {
    std::vector<std::string> configured;
    if (FtpChosen()) {
        for (const auto& row : _aFtpHosts) configured.push_back(row[kFtpHostName]);
    }
    KeepKnownFtpHostsOf(_oConfigurationData->_rData.rFtpTransfer, configured);
}

// ---- storing ---------------------------------------------------------------------------

void TConfigurationScreen::StorePassword() {
    // Only a password change that passed its checks fills the old password field.
    if (TrimBlanks(_oForm.Text(C::edOldPassword)).empty()) return;
    _oConfigurationData->_rData.sSetupAuthorization = StampMd5(TrimBlanks(_oForm.Text(C::edNewPassword)));
}

void TConfigurationScreen::StoreData() {
    TConfigurationDataRecord& data = _oConfigurationData->_rData;
    data.ptUploadProtocol = FtpChosen() ? tptFtp : tptHttp;
    if (FtpChosen()) {
        StoreFtp(data.rFtpTransfer);
        data.rHttpTransfer.rCheck.lValidCertOnWatchAndUpload = false;
        data.rHttpTransfer.rProxy = {};
    } else {
        StoreHttps(data.rHttpTransfer);
    }
    StoreRules(data.rWatchingRules);
    StoreProgram(data.rProgram);
    data.rSupport.lDebugModeInLog = _oForm.Checked(C::chbDebugMode);
}

void TConfigurationScreen::StoreFtp(TConfigurationDataFtpTransfer& ftp) {
    const TFtpHostCheck settings = FtpSettingsFromForm();
    ftp.sLogin = settings.sUser;
    ftp.sIdent = settings.sIdent;
    ftp.sPassword = settings.sPassword;
    ftp.iConnTimeout = settings.iTimeout;
    ftp.lPassive = settings.lPassive;
    ftp.lSecure = settings.lSecure;
    ftp.slHostNames.clear();
    ftp.slHostPorts.clear();
    for (const auto& row : _aFtpHosts) {
        if (row[kFtpHostName].empty()) continue;
        ftp.slHostNames.push_back(row[kFtpHostName]);
        ftp.slHostPorts.push_back(row[kFtpHostPort]);
    }
}

void TConfigurationScreen::StoreHttps(TConfigurationDataHttpTransfer& http) {
    TConfigurationDataFtpTransfer& ftp = _oConfigurationData->_rData.rFtpTransfer;
    ftp.iConnTimeout = kDefaultFtpTimeout;
    ftp.lPassive = false;
    ftp.lSecure = false;
    ftp.slHostNames.clear();
    ftp.slHostPorts.clear();
    http.rBase.sUrl = TrimmedField(C::edHttpsUrl);
    http.rBase.sPort = TrimmedField(C::edHttpsPort);
    const std::string user = TrimmedField(C::edHttpsUser);
    if (!user.empty()) {
        http.rBase.sLogin = user;
        http.rBase.sPassword = TrimmedField(C::edHttpsPassword);
    }
    http.rBase.sEncryptionKey = TrimmedField(C::edHttpsEncryptionKey);
    http.rCheck.lValidCertOnWatchAndUpload = _oForm.Checked(C::chbHttpsValidCert);
    http.rProxy = ProxyFromForm(kHttpProxy);
}

TConfigurationDataHttpTransferProxy TConfigurationScreen::ProxyFromForm(const TProxyControls& controls) const {
    TConfigurationDataHttpTransferProxy proxy;
    proxy.lProxyActive = _oForm.Checked(controls.box);
    if (!proxy.lProxyActive) return proxy;
    proxy.lProxyIEType = !_oForm.Checked(controls.definedChoice);
    if (proxy.lProxyIEType) return proxy;
    proxy.sProxyHost = TrimBlanks(_oForm.Text(controls.host));
    proxy.sProxyPort = TrimBlanks(_oForm.Text(controls.port));
    proxy.sProxyLogin = TrimBlanks(_oForm.Text(controls.user));
    proxy.sProxyPassword = TrimBlanks(_oForm.Text(controls.password));
    return proxy;
}

void TConfigurationScreen::StoreRules(TConfigurationDataWatchingRules& rules) {
    rules.iCollectorInterval = NumberField(C::speInterval, rules.iCollectorInterval);
    rules.iCollectorPackageMaxSize = NumberField(C::spePackageSize, rules.iCollectorPackageMaxSize);
    for (TStringList* list : {&rules.slCRSTypes, &rules.slDataDirs, &rules.slBakDirs, &rules.slDataFileMask}) {
        list->clear();
    }
    rules.biDataFileMaskIncl.SetAll(true);
    for (const auto& row : _aRules) {
        if (row[kRuleCRSType].empty()) continue;
        rules.slCRSTypes.push_back(row[kRuleCRSType]);
        rules.slDataDirs.push_back(row[kRuleDataDir]);
        rules.slBakDirs.push_back(row[kRuleBakDir]);
        rules.slDataFileMask.push_back(row[kRuleFileMask]);
        rules.biDataFileMaskIncl.SetBit(rules.slCRSTypes.size() - 1, row[kRuleAction] == kInclude);
    }
}

void TConfigurationScreen::StoreProgram(TConfigurationDataProgram& program) {
    program.lWinstartRun = _oForm.Checked(C::chbWinStart);
    program.lStartWithWatch = _oForm.Checked(C::chbWatchstart);
    program.lStartInTray = program.lStartWithWatch && _oForm.Checked(C::chbStartInTray);
    program.sPermittedIP = TrimmedField(C::edPermittedIP);
    program.iLogMaxSize = NumberField(C::speLogSize, program.iLogMaxSize);
    program.iHelpLanguageId = _oForm.ItemIndex(C::cbHelpLanguage);
    TConfigurationDataNewVersion& newVersion = program.rNewVersion;
    newVersion.sSiteCheck = _oForm.Text(C::edNVSite);
    const TConfigurationDataHttpTransferProxy proxy = ProxyFromForm(kNewVersionProxy);
    newVersion.lProxyActive = proxy.lProxyActive;
    newVersion.lProxyIEType = proxy.lProxyIEType;
    newVersion.sProxyHost = proxy.sProxyHost;
    newVersion.sProxyPort = proxy.sProxyPort;
    newVersion.sProxyLogin = proxy.sProxyLogin;
    newVersion.sProxyPassword = proxy.sProxyPassword;
    newVersion.lLimitCheck = _oForm.Checked(C::chbNV);
    if (newVersion.lLimitCheck) {
        newVersion.sLimitedCheckDays = TrimmedField(C::edNVDays);
        newVersion.sLimitedCheckHours = TrimmedField(C::edNVHours);
    }
}

// ---- helpers ---------------------------------------------------------------------------


void TConfigurationScreen::ShowError(const std::string& text) {
    _oUserInterface.MessageBox({TMessageKind::Error, text, mbOK, mbOK, 0});
}

std::string TConfigurationScreen::TrimmedField(TConfigurationControl control) {
    const std::string trimmed = TrimBlanks(_oForm.Text(control));
    _oForm.SetText(control, trimmed);
    return trimmed;
}

std::int32_t TConfigurationScreen::NumberField(TConfigurationControl control, std::int32_t fallback) const {
    const std::string text = TrimBlanks(_oForm.Text(control));
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        // A spin field may show a fraction: whole units are stored, rounded.
        if (used == text.size() && std::isfinite(value)) {
            return static_cast<std::int32_t>(std::clamp(std::round(value), -2147483648.0, 2147483647.0));
        }
    } catch (const std::exception&) {
    }
    return fallback;
}

bool TConfigurationScreen::FtpChosen() const { return _oForm.Checked(C::rbFTP); }
