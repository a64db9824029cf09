/*
 * Drives the configuration window: Show attaches a configuration and its store for one modal
 * showing, loads every page from the record and opens on the administration password prompt.
 * Clicks, list choices, page choices and grid cell edits arrive through the form-owner callbacks,
 * each of which returns at once while no configuration is attached, and change the form and the
 * cell arrays of the shared window content. Save commits open cell editors and hands over to the
 * save sequence, and Show returns kSaved only when that sequence wrote the new configuration. The
 * server checks object serves the certificate buttons.
 */
#include "shell/configuration/OConfigurationScreen.h"

#include <algorithm>

#include "config/OCRSTypes.h"
#include "foundation/VeltDigitalStamps.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/VeltUtilsMiscellaneous.h"
#include "foundation/VeltUtilsStringOperations.h"
#include "shell/UserInterface.h"

namespace {

using C = TConfigurationControl;
using P = TConfigurationPage;
using G = TConfigurationGrid;

const char* const kNextStartNotice = "This change of program behavior will be active with next start of the program\t";

bool InRange(int value, int count) { return value >= 0 && value < count; }

// What the list editor of a rules column offers; none for the other columns.
std::vector<std::string> RuleListItems(int column) {
    // An empty list, as for the directory and mask columns, means the column takes any text when
    // its editor is left.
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
    // Registers the screen to receive the form's callbacks; the destructor clears it again.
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
    // A page value outside the switch gets 0.
    return 0;
}

int TConfigurationScreen::Show(TConfigurationData& data, const TStore& store) {
    // The data and the store are the screen's only while it shows, whatever ends the showing.
    _oContent.oConfigurationData = &data;
    _fStore = store;
    // The destructor detaches data and store however Show is left, including by an exception from
    // ShowModal, so the callbacks' null checks hold afterwards.
    struct TShowing {
        TConfigurationScreen& screen;
        ~TShowing() {
            screen._oContent.oConfigurationData = nullptr;
            screen._fStore = {};
        }
    } showing{*this};
    // Reset for each showing, so a save from an earlier showing does not count.
    _lSaved = false;
    LoadForm();
    _oForm.ShowPrompt();
    _oForm.Focus(C::edAuthPassword);
    // Only a save whose new configuration was written counts, however the window ended.
    return _oForm.ShowModal() == kSaved && _lSaved ? kSaved : kCancelled;
}

// ---- loading ---------------------------------------------------------------------------

void TConfigurationScreen::LoadForm() {
    // Relies on Show having set oConfigurationData.
    const TConfigurationDataRecord& data = _oContent.oConfigurationData->_rData;
    // The window is prepared before anything is loaded, so the faulty mark, the help language list
    // and the buttons start each showing alike.
    PrepareWindow();
    LoadPasswords();
    // Any protocol other than HTTP is loaded as FTP.
    const bool http = data.ptUploadProtocol == tptHttp;
    _oForm.SetChecked(C::rbHTTP, http);
    _oForm.SetChecked(C::rbFTP, !http);
    _oForm.SetVisible(C::pnlHttps, http);
    _oForm.SetVisible(C::pnlFtp, !http);
    // Only the chosen protocol's panel is loaded; the other is set to its defaults, so switching
    // protocol shows an empty panel.
    if (http) {
        ClearFtpPanel();
        LoadHttps(data.rHttpTransfer);
    } else {
        ClearHttpsPanel();
        LoadFtp(data.rFtpTransfer);
    }
    // Loaded from the HTTP settings whatever protocol is chosen.
    _oForm.SetChecked(C::chbHttpsValidCert, data.rHttpTransfer.rCheck.lValidCertOnWatchAndUpload);
    LoadRules(data.rWatchingRules);
    LoadProgram(data.rProgram);
    _oForm.SetChecked(C::chbDebugMode, data.rSupport.lDebugModeInLog);
    // Each showing starts on the transfer protocol page once the password is accepted.
    _oContent.iPage = P::cpTransferProtocol;
}

void TConfigurationScreen::PrepareWindow() {
    _oForm.UnmarkFaulty();
    _oForm.SetItems(C::cbHelpLanguage, {"english"});
    // Kept and stored, never shown: the key is not the administrator's to change here.
    _oForm.SetVisible(C::edHttpsEncryptionKey, false);
    // Re-enabled for each showing, since the save sequence disables Save and Cancel while its
    // checks run.
    _oForm.SetEnabled(C::btnSave, true);
    _oForm.SetEnabled(C::btnCancel, true);
}

void TConfigurationScreen::LoadPasswords() {
    for (const C control : {C::edAuthPassword, C::edOldPassword, C::edNewPassword, C::edNewPasswordRepeated}) {
        _oForm.SetText(control, "");
    }
    // The stored digest, against which the prompt and the old password are compared.
    _oContent.sAccessPassword = _oContent.oConfigurationData->_rData.sSetupAuthorization;
}

void TConfigurationScreen::ClearFtpPanel() {
    for (const C control : {C::edFtpUser, C::edFtpIdent, C::edFtpPassword}) _oForm.SetText(control, "");
    for (auto& row : _oContent.aFtpHosts) row.fill("");
    _oContent.ShowFtpCells();
    _oForm.SetText(C::speFtpTimeout, std::to_string(kDefaultFtpTimeout));
    _oForm.SetChecked(C::chbFtpPassive, true);
    _oForm.SetChecked(C::chbFtpSecure, true);
    // With every host cell empty no row has a stored certificate to show.
    for (const C button : kFtpCertButtons) _oForm.SetEnabled(button, false);
}

void TConfigurationScreen::ClearHttpsPanel() {
    for (const C control : {C::edHttpsUrl, C::edHttpsPort, C::edHttpsUser, C::edHttpsPassword}) {
        _oForm.SetText(control, "");
    }
    _oContent.lEncryptionKeyEditable = true;
    _oForm.SetText(C::edHttpsEncryptionKey, "");
    _oForm.SetEnabled(C::edHttpsEncryptionKey, true);
    _oForm.SetEnabled(C::btnHttpsHostCert, false);
    // An empty proxy record leaves the proxy fields empty.
    LoadProxy(kHttpProxy, {});
}

void TConfigurationScreen::LoadFtp(const TConfigurationDataFtpTransfer& ftp) {
    _oForm.SetText(C::edFtpUser, ftp.sLogin);
    _oForm.SetText(C::edFtpIdent, ftp.sIdent);
    _oForm.SetText(C::edFtpPassword, ftp.sPassword);
    _oForm.SetText(C::speFtpTimeout, std::to_string(ftp.iConnTimeout));
    _oForm.SetChecked(C::chbFtpPassive, ftp.lPassive);
    _oForm.SetChecked(C::chbFtpSecure, ftp.lSecure);
    for (int row = 0; row < kFtpHostRows; ++row) {
        // Each row's cells are set before its certificate button is judged on the row's host name.
        _oContent.aFtpHosts[row] = {EntryOf(ftp.slHostNames, row), EntryOf(ftp.slHostPorts, row)};
        _oContent.UpdateFtpCertButton(row);
    }
    _oContent.ShowFtpCells();
}

void TConfigurationScreen::LoadHttps(const TConfigurationDataHttpTransfer& http) {
    _oForm.SetText(C::edHttpsUrl, http.rBase.sUrl);
    _oForm.SetText(C::edHttpsPort, http.rBase.sPort);
    _oForm.SetEnabled(C::btnHttpsHostCert, !http.rBase.sUrl.empty());
    // The stored credentials are not shown; typing new ones replaces them.
    _oForm.SetText(C::edHttpsUser, "");
    _oForm.SetText(C::edHttpsPassword, "");
    // The key is editable only while none is stored; a stored key is shown but disabled.
    _oContent.lEncryptionKeyEditable = http.rBase.sEncryptionKey.empty();
    _oForm.SetText(C::edHttpsEncryptionKey, http.rBase.sEncryptionKey);
    _oForm.SetEnabled(C::edHttpsEncryptionKey, _oContent.lEncryptionKeyEditable);
    LoadProxy(kHttpProxy, http.rProxy);
}

void TConfigurationScreen::LoadProxy(const TProxyControls& controls, const TConfigurationDataHttpTransferProxy& proxy) {
    // Own settings means the proxy is active and does not take the system's Internet options.
    // Example: active with IE type checks the box and the IE choice, and leaves the four fields
    // empty and disabled.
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
        // Values are shown only under own settings, so Internet-options settings never display a
        // stored host or password.
        _oForm.SetText(control, ownSettings ? *value : std::string());
        _oForm.SetEnabled(control, ownSettings);
    }
}

void TConfigurationScreen::LoadRules(const TConfigurationDataWatchingRules& rules) {
    _oForm.SetText(C::speInterval, std::to_string(rules.iCollectorInterval));
    _oForm.SetText(C::spePackageSize, std::to_string(rules.iCollectorPackageMaxSize));
    for (int row = 0; row < kRuleRows; ++row) {
        const std::size_t rule = static_cast<std::size_t>(row);
        // The number of rules is the number of CRS types; the other lists supply what they hold
        // for each of those rows, and a set bit marks include.
        if (rule < rules.slCRSTypes.size()) {
            _oContent.aRules[row] = {rules.slCRSTypes[rule], EntryOf(rules.slDataDirs, rule),
                                     EntryOf(rules.slBakDirs, rule), EntryOf(rules.slDataFileMask, rule),
                                     rules.biDataFileMaskIncl.Bit(rule) ? kInclude : kExclude};
        } else {
            _oContent.aRules[row].fill("");
        }
        _oContent.ShowRuleRow(row);
    }
}

void TConfigurationScreen::LoadProgram(const TConfigurationDataProgram& program) {
    _oForm.SetChecked(C::chbWinStart, program.lWinstartRun);
    _oForm.SetChecked(C::chbWatchstart, program.lStartWithWatch);
    _oForm.SetChecked(C::chbStartInTray, program.lStartInTray);
    // Start in tray is usable only when the program starts watching.
    _oForm.SetEnabled(C::chbStartInTray, program.lStartWithWatch);
    _oForm.SetText(C::edPermittedIP, program.sPermittedIP);
    _oForm.SetText(C::speLogSize, std::to_string(program.iLogMaxSize));
    _oForm.SetItemIndex(C::cbHelpLanguage, program.iHelpLanguageId);
    const TConfigurationDataNewVersion& newVersion = program.rNewVersion;
    _oForm.SetText(C::edNVSite, newVersion.sSiteCheck);
    // The new-version proxy fields are put into a proxy record in its member order, so reordering
    // either side would mix them up.
    LoadProxy(kNewVersionProxy, {newVersion.lProxyActive, newVersion.lProxyIEType, newVersion.sProxyHost,
                                 newVersion.sProxyPort, newVersion.sProxyLogin, newVersion.sProxyPassword});
    _oForm.SetChecked(C::chbNV, newVersion.lLimitCheck);
    _oForm.SetText(C::edNVDays, newVersion.sLimitedCheckDays);
    _oForm.SetText(C::edNVHours, newVersion.sLimitedCheckHours);
    _oForm.SetEnabled(C::edNVDays, newVersion.lLimitCheck);
    _oForm.SetEnabled(C::edNVHours, newVersion.lLimitCheck);
}

// ---- what the controls do --------------------------------------------------------------

void TConfigurationScreen::Clicked(TConfigurationControl control) {
    // A click that slips through while the checks run (they let the window answer) waits
    // for nothing: the save decides alone.
    if (_oContent.oConfigurationData == nullptr || _oSaveSequence.Running()) return;
    // The stored program settings are what the notices compare the boxes with.
    const TConfigurationDataProgram& stored = _oContent.oConfigurationData->_rData.rProgram;
    switch (control) {
        case C::btnAuthOK: AuthOK(); break;
        case C::btnAuthCancel: _oForm.Close(kCancelled); break;
        case C::btnCancel:
            // What an open editor holds counts as typed, whatever follows.
            _oForm.CommitEditors();
            _oForm.Close(kCancelled);
            break;
        case C::btnSave:
            _oForm.CommitEditors();
            // Only a written configuration closes the window; otherwise it stays open with the
            // refusal shown.
            if (_oSaveSequence.Run(_fStore)) {
                _lSaved = true;
                _oForm.Close(kSaved);
            }
            break;
        // Help opens the topic of the page last chosen.
        case C::btnHelp: _oUserInterface.ShowHelpTopic(HelpContextOf(_oContent.iPage)); break;
        case C::rbHTTP: ChooseProtocol(tptHttp); break;
        case C::rbFTP: ChooseProtocol(tptFtp); break;
        case C::btnFtpHostCert1: ShowFtpHostCertificate(0); break;
        case C::btnFtpHostCert2: ShowFtpHostCertificate(1); break;
        case C::btnFtpHostCert3: ShowFtpHostCertificate(2); break;
        case C::btnHttpsHostCert:
            // The URL goes as typed and the port trimmed.
            _oServerChecks.ShowKnownHttpsCertificate(*_oContent.oConfigurationData, _oForm.Text(C::edHttpsUrl),
                                                     TrimBlanks(_oForm.Text(C::edHttpsPort)));
            break;
        case C::chbHttpProxy: ProxyBoxClicked(kHttpProxy); break;
        case C::rbHttpProxyIEType: ProxySourceChosen(kHttpProxy, true); break;
        case C::rbHttpProxyDefined: ProxySourceChosen(kHttpProxy, false); break;
        case C::chbNVProxy: ProxyBoxClicked(kNewVersionProxy); break;
        case C::rbNVProxyIEType: ProxySourceChosen(kNewVersionProxy, true); break;
        case C::rbNVProxyDefined: ProxySourceChosen(kNewVersionProxy, false); break;
        // CurrentRow may lie outside the rules; DeleteRuleRow ignores such a row.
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
    // Only the help language list is handled.
    if (_oContent.oConfigurationData == nullptr || control != C::cbHelpLanguage) return;
    const std::int32_t stored = _oContent.oConfigurationData->_rData.rProgram.iHelpLanguageId;
    NoticeWhenChanged(_oForm.ItemIndex(C::cbHelpLanguage) != stored,
                      "This change will be active with next start of the program\t");
}

void TConfigurationScreen::PageChosen(TConfigurationPage page) {
    if (_oContent.oConfigurationData == nullptr) return;
    _oContent.ChoosePage(page);
    switch (page) {
        case P::cpSetupPassword: _oForm.Focus(C::edOldPassword); break;
        // On the protocol page the focus goes to the radio button now checked.
        case P::cpTransferProtocol: _oForm.Focus(_oContent.FtpChosen() ? C::rbFTP : C::rbHTTP); break;
        case P::cpWatchingRules: _oForm.Focus(C::speInterval); break;
        case P::cpProgramSettings: _oForm.Focus(C::chbWinStart); break;
        case P::cpSupportSettings: _oForm.Focus(C::chbDebugMode); break;
    }
}

void TConfigurationScreen::AuthOK() {
    // The digest StampMd5 gives of the trimmed entry must equal the stored one; otherwise the
    // field is marked while the message shows, then emptied and focused for a new try.
    if (StampMd5(TrimBlanks(_oForm.Text(C::edAuthPassword))) == _oContent.sAccessPassword) {
        _oContent.ChoosePage(P::cpTransferProtocol);
        _oForm.Focus(_oContent.FtpChosen() ? C::rbFTP : C::rbHTTP);
        return;
    }
    _oForm.MarkFaulty(C::edAuthPassword);
    _oContent.ShowError("Bad administration password !\t");
    _oForm.UnmarkFaulty();
    _oForm.SetText(C::edAuthPassword, "");
    _oForm.Focus(C::edAuthPassword);
}

void TConfigurationScreen::ChooseProtocol(TProtocolType protocol) {
    const bool http = protocol == tptHttp;
    _oForm.SetChecked(C::rbHTTP, http);
    _oForm.SetChecked(C::rbFTP, !http);
    // The other protocol's panel keeps what was typed into it: only Save decides.
    _oForm.SetVisible(C::pnlHttps, http);
    _oForm.SetVisible(C::pnlFtp, !http);
}

void TConfigurationScreen::ProxyBoxClicked(const TProxyControls& controls) {
    const bool active = _oForm.Checked(controls.box);
    // Either way the box is clicked, the source falls back to the Internet options, which empties
    // the own fields.
    ProxySourceChosen(controls, true);
    _oForm.SetEnabled(controls.ieChoice, active);
    _oForm.SetEnabled(controls.definedChoice, active);
}

void TConfigurationScreen::ProxySourceChosen(const TProxyControls& controls, bool internetOptions) {
    _oForm.SetChecked(controls.ieChoice, internetOptions);
    _oForm.SetChecked(controls.definedChoice, !internetOptions);
    for (const C field : {controls.host, controls.port, controls.user, controls.password}) {
        // Choosing Internet options empties the own fields; choosing own settings keeps their text
        // and enables them.
        if (internetOptions) _oForm.SetText(field, "");
        _oForm.SetEnabled(field, !internetOptions);
    }
}

void TConfigurationScreen::WatchModeClicked() {
    const bool watch = _oForm.Checked(C::chbWatchstart);
    // Tray start is unchecked on every change of the watch box, and usable only when watching is
    // checked.
    _oForm.SetChecked(C::chbStartInTray, false);
    _oForm.SetEnabled(C::chbStartInTray, watch);
    NoticeWhenChanged(watch != _oContent.oConfigurationData->_rData.rProgram.lStartWithWatch, kNextStartNotice);
}

void TConfigurationScreen::LimitBoxClicked() {
    const bool limited = _oForm.Checked(C::chbNV);
    // Checking puts fixed default texts into days and hours; unchecking empties them, so what was
    // typed there before is lost either way.
    _oForm.SetText(C::edNVDays, limited ? "12345" : "");
    _oForm.SetText(C::edNVHours, limited ? "9-15" : "");
    _oForm.SetEnabled(C::edNVDays, limited);
    _oForm.SetEnabled(C::edNVHours, limited);
}

void TConfigurationScreen::NoticeWhenChanged(bool changed, const std::string& notice) {
    if (changed) _oUserInterface.MessageBox({TMessageKind::Information, notice, mbOK, mbOK, 0});
}

// Rows below the deleted one move up by one and the last row is emptied: deleting row 1 moves row
// 2 to 1, row 3 to 2, and so on. Only rows from the deleted one down are shown again.
void TConfigurationScreen::DeleteRuleRow(int row) {
    if (!InRange(row, kRuleRows)) return;
    for (int moved = row; moved + 1 < kRuleRows; ++moved) _oContent.aRules[moved] = _oContent.aRules[moved + 1];
    _oContent.aRules[kRuleRows - 1].fill("");
    for (int shown = row; shown < kRuleRows; ++shown) _oContent.ShowRuleRow(shown);
}

void TConfigurationScreen::ShowFtpHostCertificate(int row) {
    _oServerChecks.ShowKnownFtpCertificate(*_oContent.oConfigurationData, _oContent.aFtpHosts[row][kFtpHostName],
                                           _oContent.aFtpHosts[row][kFtpHostPort]);
}

TCellEditor TConfigurationScreen::CellEditorEntered(TConfigurationGrid grid, int row, int column) {
    TCellEditor editor;
    if (_oContent.oConfigurationData == nullptr) return editor;
    if (grid == G::rxgFtpHosts) {
        if (!InRange(row, kFtpHostRows) || !InRange(column, kFtpHostColumns)) return editor;
        // The stored certificate of a host being edited is not this row's any more.
        _oForm.SetEnabled(kFtpCertButtons[row], false);
        editor.sText = _oContent.aFtpHosts[row][column];
        const bool name = column == kFtpHostName;
        // A host name takes up to 40 characters and is lowered as typed; a port takes five, enough
        // for 65535.
        editor.iMaxLength = name ? 40 : 5;
        editor.lLowerCase = name;
        editor.sHint = name ? "Enter host name (max.40 chars)" : "Enter port number (1..65535)";
        return editor;
    }
    if (!InRange(row, kRuleRows) || !InRange(column, kRuleColumns)) return editor;
    editor.sText = _oContent.aRules[row][column];
    switch (column) {
        case kRuleCRSType:
        case kRuleAction:
            // Both list columns offer what RuleListItems gives, so entering and leaving agree on
            // what is valid.
            editor.kind = TCellEditorKind::ceList;
            editor.aItems = RuleListItems(column);
            break;
        case kRuleDataDir:
        case kRuleBakDir:
            editor.kind = TCellEditorKind::ceDirectory;
            editor.sHint = "Click small icon to select directory";
            break;
        default:
            // An empty mask cell starts from the default mask, so leaving it unchanged stores that
            // mask.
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
    if (_oContent.oConfigurationData == nullptr) return;
    if (grid == G::rxgFtpHosts) {
        if (!InRange(row, kFtpHostRows) || !InRange(column, kFtpHostColumns)) return;
        std::string& cell = _oContent.aFtpHosts[row][column];
        // Escape keeps the cell as it was, though it is still shown again and its button judged
        // again.
        if (exit != TCellEditorExit::ceEscape) {
            // Host names are stored trimmed and lower-cased, so the known-host lookup sees the
            // same form that editing offered.
            cell = column == kFtpHostName ? LowerCaseAscii(TrimBlanks(text)) : TrimBlanks(text);
        }
        _oForm.SetCell(grid, row, column, cell);
        // Judged again with the new name, so a row edited back to a known host gets its button
        // back.
        _oContent.UpdateFtpCertButton(row);
        return;
    }
    if (!InRange(row, kRuleRows) || !InRange(column, kRuleColumns)) return;
    std::string& cell = _oContent.aRules[row][column];
    if (exit != TCellEditorExit::ceEscape) {
        cell = TrimBlanks(text);
        // A list keeps only what it offers; leaving it without a selection empties the cell.
        const std::vector<std::string> items = RuleListItems(column);
        // The comparison is exact: "Include" is not "include" and empties the cell.
        if (!items.empty() && std::find(items.begin(), items.end(), cell) == items.end()) cell.clear();
    }
    _oForm.SetCell(grid, row, column, cell);
}
