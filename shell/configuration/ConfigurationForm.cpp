/*
 * Maps the configuration screen's enumerations to names. ControlName looks a control up in a table
 * kept in enumeration order. PageName and GridName give page titles and grid names, and SpinRange
 * gives three values for each spin field.
 */
#include "shell/configuration/ConfigurationForm.h"

#include <array>

namespace {

// In the order of the enumeration.
constexpr std::array kControlNames = {
    "edAuthPassword",
    "btnAuthOK",
    "btnAuthCancel",
    "btnSave",
    "btnCancel",
    "btnHelp",
    "edOldPassword",
    "edNewPassword",
    "edNewPasswordRepeated",
    "rbHTTP",
    "rbFTP",
    "pnlHttps",
    "pnlFtp",
    "edFtpUser",
    "edFtpIdent",
    "edFtpPassword",
    "btnFtpHostCert1",
    "btnFtpHostCert2",
    "btnFtpHostCert3",
    "speFtpTimeout",
    "chbFtpSecure",
    "chbFtpPassive",
    "edHttpsUrl",
    "btnHttpsHostCert",
    "edHttpsPort",
    "edHttpsUser",
    "edHttpsPassword",
    "edHttpsEncryptionKey",
    "chbHttpProxy",
    "rbHttpProxyIEType",
    "rbHttpProxyDefined",
    "edHttpProxyHost",
    "edHttpProxyPort",
    "edHttpProxyUser",
    "edHttpProxyPassword",
    "chbHttpsValidCert",
    "speInterval",
    "spePackageSize",
    "btnDelDir",
    "chbWinStart",
    "chbWatchstart",
    "chbStartInTray",
    "edPermittedIP",
    "btnLocalIP",
    "speLogSize",
    "cbHelpLanguage",
    "edNVSite",
    "chbNVProxy",
    "rbNVProxyIEType",
    "rbNVProxyDefined",
    "edNVProxyHost",
    "edNVProxyPort",
    "edNVProxyUser",
    "edNVProxyPassword",
    "chbNV",
    "edNVDays",
    "edNVHours",
    "chbDebugMode",
};
// Ties the table's length to the last enumerator, so an enumerator added without a name fails to
// compile; the order of the names is not checked.
static_assert(kControlNames.size() == static_cast<std::size_t>(TConfigurationControl::chbDebugMode) + 1);

}  // namespace

// at() throws std::out_of_range for a value past the table instead of reading beyond it.
const char* ControlName(TConfigurationControl control) { return kControlNames.at(static_cast<std::size_t>(control)); }

const char* PageName(TConfigurationPage page) {
    switch (page) {
        case TConfigurationPage::cpSetupPassword: return "Setup password";
        case TConfigurationPage::cpTransferProtocol: return "Transfer protocol";
        case TConfigurationPage::cpWatchingRules: return "Watching rules";
        case TConfigurationPage::cpProgramSettings: return "Program settings";
        case TConfigurationPage::cpSupportSettings: return "Support settings";
    }
    // Reached only for a value outside the five listed pages.
    return "";
}

const char* GridName(TConfigurationGrid grid) {
    // Any grid other than rxgFtpHosts gives "rxgDirs".
    return grid == TConfigurationGrid::rxgFtpHosts ? "rxgFtpHosts" : "rxgDirs";
}

// The three values follow the order of TSpinRange's fields; for example, speFtpTimeout gets 10,
// 360 and 10.
TSpinRange SpinRange(TConfigurationControl spinField) {
    switch (spinField) {
        case TConfigurationControl::speFtpTimeout: return {10, 360, 10};
        case TConfigurationControl::speInterval: return {5, 90, 5};
        case TConfigurationControl::spePackageSize: return {256, 2048, 256};
        case TConfigurationControl::speLogSize: return {5, 100, 1};
        // A control that is not a spin field gets a value-initialised TSpinRange.
        default: return {};
    }
}
