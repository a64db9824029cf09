/*
 * Checks the configuration window's fields page by page and, only when all of them pass, writes a
 * changed copy of the stored configuration. Run turns off Save and Cancel and calls SaveStepsPass,
 * which stops at the first refusal. Its order is: password, the chosen protocol, watching rules,
 * program settings, the question about dropped hosts or rules, and the update-site warning. After
 * those come the server checks and the autostart change. Written then copies the stored record,
 * fills it from the form through the Store methods, prunes the known FTP hosts and hands it to the
 * store function. _lAutostartBefore carries the login-start state from SaveStepsPass to Written,
 * so Written can undo that change when storing fails.
 */
#include "shell/configuration/ConfigurationSaveSequence.h"

#include <optional>

#include "foundation/VeltDigitalStamps.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/VeltUtilsMiscellaneous.h"
#include "foundation/VeltUtilsStringOperations.h"
#include "foundation/platform/Autostart.h"
#include "shell/UserInterface.h"
#include "transfer/KnownFtpHosts.h"
#include "update/UpdateSiteRules.h"

namespace {

using C = TConfigurationControl;
using P = TConfigurationPage;
using G = TConfigurationGrid;

// Compared with CharacterCount of the trimmed new password: 5 characters are refused and 6 pass.
// The refusal text names the 6 itself, so it has to change along with this value.
constexpr std::size_t kMinimumPasswordLength = 6;
// The key must be exactly this many characters, or empty: 31 or 33 characters are refused.
constexpr std::size_t kEncryptionKeyLength = 32;

// One text for the HTTPS port and for both proxy ports, built around kBadPortReason.
std::string BadPortMessage() { return "Bad port ( " + std::string(kBadPortReason) + " ) !\t"; }

std::string OutOfRangeMessage(TConfigurationControl control) {
    const TSpinRange range = SpinRange(control);
    std::string field, unit;
    switch (control) {
        case C::speFtpTimeout: field = "Connection timeout", unit = "seconds"; break;
        case C::speInterval: field = "Check time interval", unit = "seconds"; break;
        case C::spePackageSize: field = "Maximum package size", unit = "kB"; break;
        // Covers speLogSize and any other control passed in.
        default: field = "Maximum log file size", unit = "MB"; break;
    }
    return field + " out of range ( " + std::to_string(range.iMinimum) + ".." + std::to_string(range.iMaximum) + " " +
           unit + " ) !\t";
}

// Only reached with a result other than arDone. arDirectoryFailed and arWriteFailed have their own
// texts, and every other result reads as a failure to disable.
std::string AutostartFailure(platform::TAutostartResult result) {
    switch (result) {
        case platform::arDirectoryFailed: return "Automatic program start at login cannot be set !\t";
        case platform::arWriteFailed: return "Automatic program start at login cannot be enabled !\t";
        default: return "Automatic program start at login cannot be disabled !\t";
    }
}

}  // namespace

// Keeps references only, so the content, the environment and the server checks must outlive the
// sequence. The form and the user interface are fetched from the content once, here.
TConfigurationSaveSequence::TConfigurationSaveSequence(const TEnvironment& environment,
                                                       TConfigurationWindowContent& content,
                                                       TConfigurationServerChecks& serverChecks)
    : _oEnvironment(environment),
      _oContent(content),
      _oForm(content.Form()),
      _oUserInterface(content.UserInterface()),
      _oServerChecks(serverChecks) {}

// Dereferences the content's oConfigurationData, which must be set before any step that reads the
// stored configuration.
TConfigurationData& TConfigurationSaveSequence::Data() const { return *_oContent.oConfigurationData; }

// Returns true only when every check passed and the store function reported no failure; Written
// runs only after all the checks have passed.
bool TConfigurationSaveSequence::Run(const TConfigurationScreenPort::TStore& store) {
    // No second save and no leaving while the checks run.
    _oForm.SetEnabled(C::btnSave, false);
    _oForm.SetEnabled(C::btnCancel, false);
    // Stays true from here to EndRunning, and so also while message boxes and one-line tasks
    // inside the steps let events through.
    _lRunning = true;
    bool passed = false;
    try {
        passed = SaveStepsPass() && Written(store);
    } catch (...) {
        // The window must stay usable for whoever reports the error.
        EndRunning();
        throw;
    }
    EndRunning();
    return passed;
}

// The counterpart of the start of Run, reached on both the normal path and the exception path.
void TConfigurationSaveSequence::EndRunning() {
    _lRunning = false;
    _oForm.SetEnabled(C::btnSave, true);
    _oForm.SetEnabled(C::btnCancel, true);
}

bool TConfigurationSaveSequence::SaveStepsPass() {
    // A non-blank old password field is what marks a password change. When it is blank, the new
    // password fields are neither checked nor stored.
    const bool passwordChange = !TrimBlanks(_oForm.Text(C::edOldPassword)).empty();
    if (passwordChange && !PasswordStepsPass()) return false;
    // Only the panel of the chosen protocol is checked; the fields of the other panel are ignored
    // here.
    if (!(_oContent.FtpChosen() ? FtpStepsPass() : HttpsStepsPass())) return false;
    if (!WatchingRulesPass() || !PermittedIPPasses()) return false;
    if (!ProxyStepsPass(kNewVersionProxy, P::cpProgramSettings) || !DaysAndHoursPass()) return false;
    if (!NewVersionSitePasses()) return false;
    // Asked after every field check, so the question never comes before a field refusal, and asked
    // before any server is contacted.
    if (!NothingDroppedUnasked()) return false;
    // Read before AutostartPasses can change it, so that Written can put the login start back if
    // storing fails.
    _lAutostartBefore = platform::AutostartEnabled(_oEnvironment.Platform());
    // Told to end meanwhile (a box or a check let events through): nobody waits for this
    // save, and nothing of it reaches the servers or the machine.
    const auto ending = [this] { return _oUserInterface.Unattended(); };
    // Checked again after the server checks, because they can take long and let an end request
    // through before the autostart change.
    return !ending() && ServerChecksPass() && !ending() && AutostartPasses();
}

bool TConfigurationSaveSequence::Written(const TConfigurationScreenPort::TStore& store) {
    // The running program keeps the configuration it has until the new one is on disk.
    TConfigurationData saved(_oEnvironment);
    saved._rData = Data()._rData;
    // Overwrites the copied record from the form, so stored values the window does not show
    // survive from the copy.
    Store(saved._rData);
    PruneKnownFtpHosts(saved._rData.rFtpTransfer);
    // Without a store function the failure text is empty, so the copy is adopted as if it had been
    // written.
    const std::string failure = store ? store(saved) : std::string();
    if (failure.empty()) {
        Data()._rData = saved._rData;
        return true;
    }
    // The start at login goes back to what it was, as the configuration does.
    if (_oForm.Checked(C::chbWinStart) != _lAutostartBefore) {
        platform::SetAutostart(_lAutostartBefore, _oEnvironment.Platform());
    }
    _oContent.ShowError("Configuration not saved !\t\r\n\r\n( " + failure + " )\t");
    return false;
}

bool TConfigurationSaveSequence::PasswordStepsPass() {
    const std::string oldPassword = _oContent.TrimmedField(C::edOldPassword);
    // The stamp of the trimmed old password must match sAccessPassword. On a mismatch all three
    // password fields are cleared.
    if (StampMd5(oldPassword) != _oContent.sAccessPassword) {
        for (const C control : {C::edOldPassword, C::edNewPassword, C::edNewPasswordRepeated}) {
            _oForm.SetText(control, "");
        }
        _oContent.Refuse(P::cpSetupPassword, C::edOldPassword, "Bad old administration password !\t");
        return false;
    }
    const std::string newPassword = _oContent.TrimmedField(C::edNewPassword);
    const std::string repeated = _oContent.TrimmedField(C::edNewPasswordRepeated);
    std::string fault;
    // Only the first fault in this order is reported: length, repeat, then same as old. Both new
    // fields are cleared, and the old one keeps its text.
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
    _oContent.Refuse(P::cpSetupPassword, C::edNewPassword, fault);
    return false;
}

// Refuses the field on the transfer protocol page when its trimmed text is empty.
bool TConfigurationSaveSequence::FtpFieldFilled(TConfigurationControl control, const std::string& message) {
    if (!_oContent.TrimmedField(control).empty()) return true;
    _oContent.Refuse(P::cpTransferProtocol, control, message);
    return false;
}

bool TConfigurationSaveSequence::FtpStepsPass() {
    if (!FtpFieldFilled(C::edFtpUser, "FTP user name cannot be empty !\t") ||
        !FtpFieldFilled(C::edFtpIdent, "FTP ident cannot be empty !\t") ||
        !FtpFieldFilled(C::edFtpPassword, "FTP password cannot be empty !\t") ||
        !SpinFieldPasses(P::cpTransferProtocol, C::speFtpTimeout)) {
        return false;
    }
    // ShowFtpCells runs whether or not a fault was found, after the grid has been checked.
    const std::optional<TCellFault> fault = FtpHostsFault(_oContent.aFtpHosts);
    _oContent.ShowFtpCells();
    if (!fault) return true;
    _oContent.RefuseCell(P::cpTransferProtocol, G::rxgFtpHosts, fault->iRow, fault->iColumn, fault->sMessage);
    return false;
}

bool TConfigurationSaveSequence::HttpsStepsPass() {
    std::string url = _oContent.TrimmedField(C::edHttpsUrl);
    std::string reason;
    if (!url.empty()) {
        // The field shows url as it is after HostNameFault. The https prefix is checked only when
        // the host name itself has no fault.
        reason = HostNameFault(url);
        _oForm.SetText(C::edHttpsUrl, url);
        if (reason.empty() && !HasHttpsPrefix(url)) reason = "no https prefix";
    }
    // An empty URL is refused too, with an empty reason.
    if (url.empty() || !reason.empty()) {
        _oContent.Refuse(P::cpTransferProtocol, C::edHttpsUrl, "Bad host name ( " + reason + " ) !\t");
        return false;
    }
    // The port is optional. When given, it is written back to the field before its check, as the
    // URL is.
    std::string port = _oContent.TrimmedField(C::edHttpsPort);
    if (!port.empty()) {
        const bool valid = PortValid(port);
        _oForm.SetText(C::edHttpsPort, port);
        if (!valid) {
            _oContent.Refuse(P::cpTransferProtocol, C::edHttpsPort, BadPortMessage());
            return false;
        }
    }
    const bool userTyped = !_oContent.TrimmedField(C::edHttpsUser).empty();
    const bool passwordTyped = !_oContent.TrimmedField(C::edHttpsPassword).empty();
    // A user name without a password is refused on the password field.
    if (!passwordTyped && userTyped) {
        _oContent.Refuse(P::cpTransferProtocol, C::edHttpsPassword, "HTTPS password cannot be empty !\t");
        return false;
    }
    // A password alone would be dropped: the stored user is not shown, so it is typed anew.
    if (passwordTyped && !userTyped) {
        _oContent.Refuse(P::cpTransferProtocol, C::edHttpsUser, "HTTPS user name cannot be empty !\t");
        return false;
    }
    // Skipped when the key cannot be edited. An empty key passes.
    if (_oContent.lEncryptionKeyEditable) {
        const std::size_t keyLength = CharacterCount(_oContent.TrimmedField(C::edHttpsEncryptionKey));
        if (keyLength != 0 && keyLength != kEncryptionKeyLength) {
            _oContent.Refuse(P::cpTransferProtocol, C::edHttpsEncryptionKey, "HTTPS encryption key is invalid !\t");
            return false;
        }
    }
    return ProxyStepsPass(kHttpProxy, P::cpTransferProtocol);
}

bool TConfigurationSaveSequence::ProxyStepsPass(const TProxyControls& controls, TConfigurationPage page) {
    // Whatever is typed as proxy user and password is taken.
    _oContent.TrimmedField(controls.user);
    _oContent.TrimmedField(controls.password);
    // With the box unchecked, or the IE-type choice taken, the host and port are not checked.
    if (!_oForm.Checked(controls.box) || !_oForm.Checked(controls.definedChoice)) return true;
    std::string host = _oContent.TrimmedField(controls.host);
    const std::string reason = HostNameFault(host);
    _oForm.SetText(controls.host, host);
    if (host.empty() || !reason.empty()) {
        _oContent.Refuse(page, controls.host, "Bad proxy host name ( " + reason + " ) !\t");
        return false;
    }
    // The port may stay empty; a given port is written back before its check.
    std::string port = _oContent.TrimmedField(controls.port);
    if (port.empty()) return true;
    const bool valid = PortValid(port);
    _oForm.SetText(controls.port, port);
    if (valid) return true;
    _oContent.Refuse(page, controls.port, BadPortMessage());
    return false;
}

// The spin fields come first, then the grid's own fault check, then the data directories and
// finally the backup directories.
bool TConfigurationSaveSequence::WatchingRulesPass() {
    if (!SpinFieldPasses(P::cpWatchingRules, C::speInterval) ||
        !SpinFieldPasses(P::cpWatchingRules, C::spePackageSize)) {
        return false;
    }
    if (const std::optional<TCellFault> fault = WatchingRulesFault(_oContent.aRules)) {
        _oContent.RefuseCell(P::cpWatchingRules, G::rxgDirs, fault->iRow, fault->iColumn, fault->sMessage);
        return false;
    }
    return DirectoriesWritable(kRuleDataDir, "checking data directory...",
                               "No write permission in data directory for current user !\t") &&
           DirectoriesWritable(kRuleBakDir, "checking backup directory...",
                               "No write permission in backup directory for current user !\t");
}

// Runs one task for each filled row and stops at the first directory that is not writable,
// refusing that cell. Every task calls PauseForWindow before the directory test.
bool TConfigurationSaveSequence::DirectoriesWritable(int column, const std::string& info, const std::string& message) {
    for (int row = 0; row < kRuleRows; ++row) {
        if (!RuleRowFilled(_oContent.aRules, row)) continue;
        const std::string& directory = _oContent.aRules[row][column];
        const bool writable = _oUserInterface.RunOneLineFuncTask(info, [&] {
            _oServerChecks.PauseForWindow();
            return IsDirectoryWritable(directory);
        });
        if (!writable) {
            _oContent.RefuseCell(P::cpWatchingRules, G::rxgDirs, row, column, message);
            return false;
        }
    }
    return true;
}

// An empty address passes. The log-size spin is checked here because it sits on the same page.
bool TConfigurationSaveSequence::PermittedIPPasses() {
    const std::string address = _oContent.TrimmedField(C::edPermittedIP);
    if (!address.empty() && !IsValidIPv4Address(address)) {
        _oContent.Refuse(P::cpProgramSettings, C::edPermittedIP, "Bad format of permited IP !\t");
        return false;
    }
    return SpinFieldPasses(P::cpProgramSettings, C::speLogSize);
}

bool TConfigurationSaveSequence::SpinFieldPasses(TConfigurationPage page, TConfigurationControl control) {
    const TSpinRange range = SpinRange(control);
    const std::string text = TrimBlanks(_oForm.Text(control));
    // The fallback lies one below the range, so text that NumberField cannot read as a number is
    // refused like a low value. With a range of 1..60, "abc" gives 0 and is refused, and so is
    // "61".
    const std::int32_t value = _oContent.NumberField(control, range.iMinimum - 1);
    // Blank text is refused explicitly, whatever NumberField returns for it.
    if (!text.empty() && value >= range.iMinimum && value <= range.iMaximum) return true;
    _oContent.Refuse(page, control, OutOfRangeMessage(control));
    return false;
}

bool TConfigurationSaveSequence::NothingDroppedUnasked() {
    const TConfigurationDataRecord& stored = Data()._rData;
    std::string dropped;
    const std::size_t hosts = stored.rFtpTransfer.slHostNames.size();
    // Dropped hosts count only when FTP is chosen now and was also stored. For example, 4 stored
    // hosts exceed the 3 grid rows.
    if (_oContent.FtpChosen() && stored.ptUploadProtocol == tptFtp && hosts > kFtpHostRows) {
        dropped += "The configuration holds " + std::to_string(hosts) + " FTP hosts, this window the first " +
                   std::to_string(kFtpHostRows) + " only.\t\r\n";
    }
    const std::size_t rules = stored.rWatchingRules.slCRSTypes.size();
    // Rules are counted whatever the protocol.
    if (rules > kRuleRows) {
        dropped += "The configuration holds " + std::to_string(rules) + " watching rules, this window the first " +
                   std::to_string(kRuleRows) + " only.\t\r\n";
    }
    if (dropped.empty()) return true;
    const TMessageBoxRequest question{TMessageKind::Warning,
                                      dropped + "\r\nSave and remove the others ?\t", mbYes | mbNo, mbNo, 0};
    // No is the default button, and only Yes lets the save go on.
    return _oUserInterface.MessageBox(question) == mbYes;
}

// Only a warning: the administrator may save a site the program will not update from.
bool TConfigurationSaveSequence::NewVersionSitePasses() {
    // Unlike a refusal, a Yes here lets the save continue. The field's faulty colours last only as
    // long as the question.
    if (!UpdateSiteDeservesWarning(_oForm.Text(C::edNVSite))) return true;
    _oContent.ChoosePage(P::cpProgramSettings);
    _oForm.MarkFaulty(C::edNVSite);
    const bool passed =
        _oUserInterface.MessageBox({TMessageKind::Warning, kUpdateSiteSaveQuestion, mbYes | mbNo, mbNo, 0}) == mbYes;
    _oForm.UnmarkFaulty();
    // The focus goes to the site only when the save stops.
    if (!passed) _oForm.Focus(C::edNVSite);
    return passed;
}

bool TConfigurationSaveSequence::DaysAndHoursPass() {
    // Days and hours are checked only when chbNV is checked.
    if (!_oForm.Checked(C::chbNV)) return true;
    switch (DaysAndHoursFault(_oContent.TrimmedField(C::edNVDays), _oContent.TrimmedField(C::edNVHours))) {
        case TDaysAndHoursFault::dhDays:
            _oContent.Refuse(P::cpProgramSettings, C::edNVDays,
                             "Bad days list ( only signle digits 1..7 allowed ) !\t");
            return false;
        case TDaysAndHoursFault::dhHours:
            _oContent.Refuse(P::cpProgramSettings, C::edNVHours, "Bad hour ranges !\t");
            return false;
        // Any other result, including no fault, passes.
        default: return true;
    }
}

bool TConfigurationSaveSequence::ServerChecksPass() {
    return _oContent.FtpChosen() ? FtpServersPass() : HttpsServerPasses();
}

// Used by both FtpServersPass and StoreFtp, so the check and the stored values read the same
// fields. A timeout that cannot be read becomes kDefaultFtpTimeout.
TFtpHostCheck TConfigurationSaveSequence::FtpSettingsFromForm() {
    TFtpHostCheck settings;
    settings.sUser = _oContent.TrimmedField(C::edFtpUser);
    settings.sIdent = _oContent.TrimmedField(C::edFtpIdent);
    settings.sPassword = _oContent.TrimmedField(C::edFtpPassword);
    settings.iTimeout = _oContent.NumberField(C::speFtpTimeout, kDefaultFtpTimeout);
    settings.lPassive = _oForm.Checked(C::chbFtpPassive);
    settings.lSecure = _oForm.Checked(C::chbFtpSecure);
    settings.lDebugModeInLog = _oForm.Checked(C::chbDebugMode);
    return settings;
}

// Checks every row with a host name in grid order and refuses the first failure on its name cell.
// The certificate button of a row is updated after its check, even when the check failed.
bool TConfigurationSaveSequence::FtpServersPass() {
    TFtpHostCheck check = FtpSettingsFromForm();
    for (int row = 0; row < kFtpHostRows; ++row) {
        if (_oContent.aFtpHosts[row][kFtpHostName].empty()) continue;
        check.sHost = _oContent.aFtpHosts[row][kFtpHostName];
        check.sPort = _oContent.aFtpHosts[row][kFtpHostPort];
        const std::string reason = _oServerChecks.CheckFtpHost(Data(), check);
        _oContent.UpdateFtpCertButton(row);
        if (!reason.empty()) {
            _oContent.RefuseCell(P::cpTransferProtocol, G::rxgFtpHosts, row, kFtpHostName,
                       "Unable to connect to host !\t\r\n\r\n" + reason);
            return false;
        }
    }
    return true;
}

bool TConfigurationSaveSequence::HttpsServerPasses() {
    // The checked settings are built from the form, not from the stored record, which is read only
    // for the credentials.
    const TConfigurationDataHttpTransferBase& stored = Data()._rData.rHttpTransfer.rBase;
    TConfigurationDataHttpTransferBase base;
    base.sUrl = _oContent.TrimmedField(C::edHttpsUrl);
    base.sPort = _oContent.TrimmedField(C::edHttpsPort);
    base.sEncryptionKey = _oContent.TrimmedField(C::edHttpsEncryptionKey);
    const std::string user = _oContent.TrimmedField(C::edHttpsUser);
    const std::string password = _oContent.TrimmedField(C::edHttpsPassword);
    // Credentials left empty are the stored ones, which the page never shows.
    base.sLogin = user.empty() ? stored.sLogin : user;
    // HttpsStepsPass has already refused a password without a user, so an empty user here means
    // that both are empty.
    base.sPassword = user.empty() ? stored.sPassword : password;
    const std::string message = _oServerChecks.CheckHttpsHost(Data(), base, ProxyFromForm(kHttpProxy),
                                                              _oForm.Checked(C::chbDebugMode));
    if (message.empty()) return true;
    _oContent.Refuse(P::cpTransferProtocol, C::edHttpsUrl, message);
    return false;
}

// The task's lambda sets result by reference. Its return value tells the task whether the change
// succeeded.
bool TConfigurationSaveSequence::AutostartPasses() {
    const bool enable = _oForm.Checked(C::chbWinStart);
    platform::TAutostartResult result = platform::arDone;
    _oUserInterface.RunOneLineFuncTask("checking program settings...", [&] {
        _oServerChecks.PauseForWindow();
        result = platform::SetAutostart(enable, _oEnvironment.Platform());
        return result == platform::arDone;
    });
    // result starts as arDone, so it stays arDone only when SetAutostart returned arDone.
    if (result == platform::arDone) return true;
    // Reverted, so that saving again does not repeat the change that failed.
    _oForm.SetChecked(C::chbWinStart, !enable);
    _oContent.Refuse(P::cpProgramSettings, C::chbWinStart, AutostartFailure(result));
    return false;
}

// With FTP chosen, all grid rows are passed, empty names included. With HTTPS chosen, the list is
// empty.
void TConfigurationSaveSequence::PruneKnownFtpHosts(TConfigurationDataFtpTransfer& ftp) const {
    std::vector<std::string> configured;
    if (_oContent.FtpChosen()) {
        for (const auto& row : _oContent.aFtpHosts) configured.push_back(row[kFtpHostName]);
    }
    KeepKnownFtpHostsOf(ftp, configured);
}

// ---- storing ---------------------------------------------------------------------------

void TConfigurationSaveSequence::Store(TConfigurationDataRecord& data) {
    StorePassword(data);
    StoreData(data);
}

void TConfigurationSaveSequence::StorePassword(TConfigurationDataRecord& data) {
    // Only a password change that passed its checks fills the old password field.
    if (TrimBlanks(_oForm.Text(C::edOldPassword)).empty()) return;
    // Reached only after PasswordStepsPass accepted the trimmed new password, which is stamped the
    // same way the old one was checked.
    data.sSetupAuthorization = StampMd5(TrimBlanks(_oForm.Text(C::edNewPassword)));
}

void TConfigurationSaveSequence::StoreData(TConfigurationDataRecord& data) {
    // Choosing one protocol resets the other: FTP clears the HTTPS certificate check and proxy,
    // and StoreHttps resets the FTP settings.
    data.ptUploadProtocol = _oContent.FtpChosen() ? tptFtp : tptHttp;
    if (_oContent.FtpChosen()) {
        StoreFtp(data.rFtpTransfer);
        data.rHttpTransfer.rCheck.lValidCertOnWatchAndUpload = false;
        data.rHttpTransfer.rProxy = {};
    } else {
        StoreHttps(data.rHttpTransfer, data.rFtpTransfer);
    }
    StoreRules(data.rWatchingRules);
    StoreProgram(data.rProgram);
    data.rSupport.lDebugModeInLog = _oForm.Checked(C::chbDebugMode);
}

void TConfigurationSaveSequence::StoreFtp(TConfigurationDataFtpTransfer& ftp) {
    const TFtpHostCheck settings = FtpSettingsFromForm();
    ftp.sLogin = settings.sUser;
    ftp.sIdent = settings.sIdent;
    ftp.sPassword = settings.sPassword;
    ftp.iConnTimeout = settings.iTimeout;
    ftp.lPassive = settings.lPassive;
    ftp.lSecure = settings.lSecure;
    // The lists are rebuilt from the rows with a host name, so names and ports stay paired by
    // index.
    ftp.slHostNames.clear();
    ftp.slHostPorts.clear();
    for (const auto& row : _oContent.aFtpHosts) {
        if (row[kFtpHostName].empty()) continue;
        ftp.slHostNames.push_back(row[kFtpHostName]);
        ftp.slHostPorts.push_back(row[kFtpHostPort]);
    }
}

void TConfigurationSaveSequence::StoreHttps(TConfigurationDataHttpTransfer& http,
                                            TConfigurationDataFtpTransfer& ftp) {
    // The FTP login, ident and password are kept; only the connection settings and hosts are
    // reset.
    ftp.iConnTimeout = kDefaultFtpTimeout;
    ftp.lPassive = false;
    ftp.lSecure = false;
    ftp.slHostNames.clear();
    ftp.slHostPorts.clear();
    http.rBase.sUrl = _oContent.TrimmedField(C::edHttpsUrl);
    http.rBase.sPort = _oContent.TrimmedField(C::edHttpsPort);
    const std::string user = _oContent.TrimmedField(C::edHttpsUser);
    // Without a typed user the stored login and password stay, which matches what
    // HttpsServerPasses checked.
    if (!user.empty()) {
        http.rBase.sLogin = user;
        http.rBase.sPassword = _oContent.TrimmedField(C::edHttpsPassword);
    }
    http.rBase.sEncryptionKey = _oContent.TrimmedField(C::edHttpsEncryptionKey);
    http.rCheck.lValidCertOnWatchAndUpload = _oForm.Checked(C::chbHttpsValidCert);
    http.rProxy = ProxyFromForm(kHttpProxy);
}

// An unchecked box gives only lProxyActive false. The IE type adds lProxyIEType and leaves out the
// fields. A defined proxy carries all four fields, trimmed.
TConfigurationDataHttpTransferProxy TConfigurationSaveSequence::ProxyFromForm(const TProxyControls& controls) const {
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

void TConfigurationSaveSequence::StoreRules(TConfigurationDataWatchingRules& rules) {
    // A value that cannot be read keeps the stored one.
    rules.iCollectorInterval = _oContent.NumberField(C::speInterval, rules.iCollectorInterval);
    rules.iCollectorPackageMaxSize = _oContent.NumberField(C::spePackageSize, rules.iCollectorPackageMaxSize);
    for (TStringList* list : {&rules.slCRSTypes, &rules.slDataDirs, &rules.slBakDirs, &rules.slDataFileMask}) {
        list->clear();
    }
    // All bits are set first. Each stored rule's bit is then set from its Action, at the index the
    // rule got in the lists, so bits stay aligned when empty rows are skipped.
    rules.biDataFileMaskIncl.SetAll(true);
    for (const auto& row : _oContent.aRules) {
        // Rows whose CRS type is empty are left out of every list.
        if (row[kRuleCRSType].empty()) continue;
        rules.slCRSTypes.push_back(row[kRuleCRSType]);
        rules.slDataDirs.push_back(row[kRuleDataDir]);
        rules.slBakDirs.push_back(row[kRuleBakDir]);
        rules.slDataFileMask.push_back(row[kRuleFileMask]);
        rules.biDataFileMaskIncl.SetBit(rules.slCRSTypes.size() - 1, row[kRuleAction] == kInclude);
    }
}

void TConfigurationSaveSequence::StoreProgram(TConfigurationDataProgram& program) {
    program.lWinstartRun = _oForm.Checked(C::chbWinStart);
    program.lStartWithWatch = _oForm.Checked(C::chbWatchstart);
    // The tray start is stored only together with the watch start.
    program.lStartInTray = program.lStartWithWatch && _oForm.Checked(C::chbStartInTray);
    program.sPermittedIP = _oContent.TrimmedField(C::edPermittedIP);
    program.iLogMaxSize = _oContent.NumberField(C::speLogSize, program.iLogMaxSize);
    // Stored as the selected index, which is -1 when nothing is selected.
    program.iHelpLanguageId = _oForm.ItemIndex(C::cbHelpLanguage);
    TConfigurationDataNewVersion& newVersion = program.rNewVersion;
    // Unlike the other text fields, the site is stored as typed, without trimming.
    newVersion.sSiteCheck = _oForm.Text(C::edNVSite);
    const TConfigurationDataHttpTransferProxy proxy = ProxyFromForm(kNewVersionProxy);
    newVersion.lProxyActive = proxy.lProxyActive;
    newVersion.lProxyIEType = proxy.lProxyIEType;
    newVersion.sProxyHost = proxy.sProxyHost;
    newVersion.sProxyPort = proxy.sProxyPort;
    newVersion.sProxyLogin = proxy.sProxyLogin;
    newVersion.sProxyPassword = proxy.sProxyPassword;
    newVersion.lLimitCheck = _oForm.Checked(C::chbNV);
    // With the limit off, the stored days and hours are left as they were.
    if (newVersion.lLimitCheck) {
        newVersion.sLimitedCheckDays = _oContent.TrimmedField(C::edNVDays);
        newVersion.sLimitedCheckHours = _oContent.TrimmedField(C::edNVHours);
    }
}
