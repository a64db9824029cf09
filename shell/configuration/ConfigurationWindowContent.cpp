/*
 * Gives the configuration window's loading, pages and save sequence shared helpers over the form:
 * switching pages, reading a field as trimmed text or a whole number, copying the grid cell arrays
 * into the grids, enabling the FTP certificate buttons and showing a refusal. The cells live in
 * aFtpHosts and aRules and reach the form only through ShowFtpCells and ShowRuleRow, so callers
 * change the arrays first and show them after.
 */
#include "shell/configuration/ConfigurationWindowContent.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "foundation/VeltUtilsStringOperations.h"
#include "shell/UserInterface.h"
#include "transfer/KnownFtpHosts.h"

TConfigurationWindowContent::TConfigurationWindowContent(TConfigurationForm& form, TUserInterface& userInterface)
    : _oForm(form), _oUserInterface(userInterface) {}

void TConfigurationWindowContent::ChoosePage(TConfigurationPage page) {
    // iPage follows the page shown, so Help opens the topic of the page the administrator is on.
    iPage = page;
    _oForm.ShowPage(page);
}

std::string TConfigurationWindowContent::TrimmedField(TConfigurationControl control) const {
    const std::string trimmed = TrimBlanks(_oForm.Text(control));
    // Writing back keeps the field and the stored value alike, e.g. " host " becomes "host" in the
    // field too.
    _oForm.SetText(control, trimmed);
    return trimmed;
}

// The whole trimmed text must be a finite number: "12" gives 12, "2.5" gives 3 (std::round rounds
// halves away from zero), "12abc" and "inf" give the fallback, and an empty text makes std::stod
// throw, which also gives the fallback.
std::int32_t TConfigurationWindowContent::NumberField(TConfigurationControl control, std::int32_t fallback) const {
    const std::string text = TrimBlanks(_oForm.Text(control));
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        // A spin field may show a fraction: whole units are stored, rounded.
        if (used == text.size() && std::isfinite(value)) {
            // Clamping before the cast keeps it defined: "1e20" becomes 2147483647.
            return static_cast<std::int32_t>(std::clamp(std::round(value), -2147483648.0, 2147483647.0));
        }
    } catch (const std::exception&) {
    }
    return fallback;
}

bool TConfigurationWindowContent::FtpChosen() const { return _oForm.Checked(TConfigurationControl::rbFTP); }

void TConfigurationWindowContent::ShowFtpCells() const {
    for (int row = 0; row < kFtpHostRows; ++row) {
        for (int column = 0; column < kFtpHostColumns; ++column) {
            _oForm.SetCell(TConfigurationGrid::rxgFtpHosts, row, column, aFtpHosts[row][column]);
        }
    }
}

void TConfigurationWindowContent::ShowRuleRow(int row) const {
    for (int column = 0; column < kRuleColumns; ++column) {
        _oForm.SetCell(TConfigurationGrid::rxgDirs, row, column, aRules[row][column]);
    }
}

void TConfigurationWindowContent::UpdateFtpCertButton(int row) const {
    const std::string& host = aFtpHosts[row][kFtpHostName];
    // Enabled only while a configuration is shown and the row's host name is not empty and is
    // among the known FTPS hosts.
    _oForm.SetEnabled(kFtpCertButtons[row], oConfigurationData != nullptr && !host.empty() &&
                                                IsKnownFtpHost(oConfigurationData->_rData.rFtpTransfer, host));
}

void TConfigurationWindowContent::Refuse(TConfigurationPage page, TConfigurationControl control,
                                         const std::string& message) {
    // The page comes first so the marked control is visible while the message box is up; the mark
    // goes once it closes, and focus comes last.
    ChoosePage(page);
    _oForm.MarkFaulty(control);
    ShowError(message);
    _oForm.UnmarkFaulty();
    _oForm.Focus(control);
}

void TConfigurationWindowContent::RefuseCell(TConfigurationPage page, TConfigurationGrid grid, int row, int column,
                                             const std::string& message) {
    ChoosePage(page);
    _oForm.MarkFaultyCell(grid, row, column);
    ShowError(message);
    _oForm.UnmarkFaulty();
    _oForm.FocusCell(grid, row, column);
}

void TConfigurationWindowContent::ShowError(const std::string& text) const {
    _oUserInterface.MessageBox({TMessageKind::Error, text, mbOK, mbOK, 0});
}
