/*
 * Lays out the configuration window's five pages as captioned groups, each over a grid layout of
 * five columns plus a stretching sixth. Every control is made through TConfigurationControls in
 * reading order, so the order of the calls here is the Tab order. A field is made before its
 * label, because NewLabel looks the field up to set its buddy. The two grids are made by the
 * caller, placed into the transfer-protocol and watching-rules pages, and chained into the Tab
 * order where they stand. Both proxy blocks come from AddProxyControls, which differ only in their
 * controls and in the caption of the system choice.
 */
#include "gui/ConfigurationPages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "gui/CaptionedGroup.h"
#include "gui/ConfigurationControls.h"
#include "gui/ConfigurationGrid.h"

namespace {

using C = TConfigurationControl;

// Pixels by which a dependent box or choice is shifted right, and the gap between choices on one
// row.
constexpr int kIndent = 20;
constexpr int kFieldPadding = 14;

// Columns of a page's grid: label, field, a small button, second label, second field.
enum TColumn { kLabel = 0, kField = 1, kButton = 2, kLabel2 = 3, kField2 = 4, kColumns = 5 };

// The grid is returned through the reference and sits on the content widget that NewCaptionedGroup
// provides.
QGroupBox* NewPage(const char* caption, const char* objectName, QGridLayout*& grid) {
    QWidget* content = nullptr;
    QGroupBox* page = NewCaptionedGroup(caption, objectName, content);
    grid = new QGridLayout(content);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    return page;
}

// The rest of the page stays empty below its controls, and right of its fields.
void CloseGrid(QGridLayout* grid, int rows) {
    // Row rows is the first empty row. Column kColumns, the sixth, holds no widget and takes the
    // spare width.
    grid->setRowStretch(rows, 1);
    grid->setColumnStretch(kColumns, 1);
}

// For example, with an average character width of 7 px, 22 characters give 7 * 22 + 14 = 168 px. A
// fixed width keeps the field from stretching with the page.
void SetWidthInCharacters(QWidget* field, int characters) {
    field->setFixedWidth(field->fontMetrics().averageCharWidth() * characters + kFieldPadding);
}

// The field goes one column right of its label and spans span columns. Given kLabel2, this puts
// the field in kField2.
void AddField(QGridLayout* grid, int row, int column, QLabel* label, QWidget* field, int span = 1) {
    grid->addWidget(label, row, column);
    grid->addWidget(field, row, column + 1, 1, span);
}

// A whole row for a box or choice, indented under the box it belongs to where asked.
void AddWide(QGridLayout* grid, int row, QWidget* widget, int indent = 0) {
    auto* line = new QHBoxLayout;
    line->setContentsMargins(indent, 0, 0, 0);
    line->addWidget(widget);
    line->addStretch(1);
    grid->addLayout(line, row, kLabel, 1, kColumns);
}

// A square button whose width equals its height.
QPushButton* NewQueryButton(TConfigurationControls& controls, C control, const char* hint) {
    QPushButton* button = controls.NewButton(control, "?", hint);
    button->setFixedWidth(button->sizeHint().height());
    return button;
}

// From row on; returns the next free row. The system's choice takes a letter its page leaves free.
int AddProxyControls(TConfigurationControls& controls, QGridLayout* grid, int row, const TProxyControls& proxy,
                     const char* systemChoice) {
    AddWide(grid, row++, controls.NewCheck(proxy.box, "-use prox&y", "Check, if HTTP connection is done with proxy"));
    AddWide(grid, row++,
            controls.NewRadio(proxy.ieChoice, systemChoice,
                              "Select to use the proxy that the desktop or the environment sets"),
            kIndent);
    AddWide(grid, row++,
            controls.NewRadio(proxy.definedChoice, "-use settings &below",
                              "Select to use below defined proxy settings"),
            kIndent);
    controls.PairRadios(proxy.ieChoice, proxy.definedChoice);
    controls.NewLineEdit(proxy.host, 100, "Enter proxy host name");
    AddField(grid, row, kLabel, controls.NewLabel(proxy.host, "Proxy h&ost:"), controls.Widget(proxy.host));
    QWidget* port = controls.NewLineEdit(proxy.port, 5, "Enter proxy host port (if not default 8080)");
    SetWidthInCharacters(port, 7);
    AddField(grid, row++, kLabel2, controls.NewLabel(proxy.port, "Proxy po&rt:"), port);
    controls.NewLineEdit(proxy.user, 100, "Enter proxy host user");
    AddField(grid, row, kLabel, controls.NewLabel(proxy.user, "Pro&xy user:"), controls.Widget(proxy.user));
    controls.NewLineEdit(proxy.password, 100, "Enter proxy host password", true);
    AddField(grid, row++, kLabel2, controls.NewLabel(proxy.password, "Proxy passwor&d:"),
             controls.Widget(proxy.password));
    return row;
}

// The host button sits in kButton between the host field and the port label. The stretch on kField
// lets the host and key fields take the spare width.
QWidget* NewHttpsPanel(TConfigurationControls& controls) {
    QWidget* panel = controls.NewPanel(C::pnlHttps);
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(6);
    int row = 0;
    controls.NewLineEdit(C::edHttpsUrl, 100, "Enter URL address of ZELKO filekey host");
    AddField(grid, row, kLabel, controls.NewLabel(C::edHttpsUrl, "&ZELKO filekey host:"),
             controls.Widget(C::edHttpsUrl));
    grid->addWidget(NewQueryButton(controls, C::btnHttpsHostCert, "Press to see host certificate"), row, kButton);
    QWidget* port = controls.NewLineEdit(C::edHttpsPort, 5, "Enter connection port (if not default 443)");
    SetWidthInCharacters(port, 7);
    AddField(grid, row++, kLabel2, controls.NewLabel(C::edHttpsPort, "&Port:"), port);
    SetWidthInCharacters(controls.NewLineEdit(C::edHttpsUser, 20, "Enter user name"), 22);
    AddField(grid, row, kLabel, controls.NewLabel(C::edHttpsUser, "&User:"), controls.Widget(C::edHttpsUser));
    SetWidthInCharacters(controls.NewLineEdit(C::edHttpsPassword, 20, "Enter user password", true), 22);
    AddField(grid, row++, kLabel2, controls.NewLabel(C::edHttpsPassword, "Pass&word:"),
             controls.Widget(C::edHttpsPassword));
    controls.NewLineEdit(C::edHttpsEncryptionKey, 32, "Enter encryption key");
    AddField(grid, row++, kLabel, controls.NewLabel(C::edHttpsEncryptionKey, "Encryption &key:"),
             controls.Widget(C::edHttpsEncryptionKey));
    // The proxy rows continue the same grid from the next free row.
    row = AddProxyControls(controls, grid, row, kHttpProxy, "-settin&gs of the system");
    AddWide(grid, row++,
            controls.NewCheck(C::chbHttpsValidCert, "-&check for valid certificate",
                              "Check for valid certificate of ZELKO filekey host when starting watch mode and before "
                              "each filekeys upload"));
    grid->setColumnStretch(kField, 1);
    return panel;
}

// The three "?" buttons beside the host rows, each level with its row.
QWidget* NewHostCertificateButtons(TConfigurationControls& controls, const TConfigurationGridView& hosts) {
    // The top margin is HeightOfRows(0) less one frame width, that is, one frame plus the header,
    // so the first button starts where the first row does. Each button is one row high with no
    // spacing, so each stays level with its row.
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    const int rowHeight = hosts.verticalHeader()->defaultSectionSize();
    layout->setContentsMargins(0, hosts.HeightOfRows(0) - hosts.frameWidth(), 0, 0);
    layout->setSpacing(0);
    for (const C button : {C::btnFtpHostCert1, C::btnFtpHostCert2, C::btnFtpHostCert3}) {
        QPushButton* query = controls.NewButton(button, "?", "Press to see host certificate");
        query->setFixedSize(rowHeight + 4, rowHeight);
        layout->addWidget(query);
    }
    layout->addStretch(1);
    return column;
}

// The three credential fields are made before any label, so Tab visits user, ident and password in
// that order. The password field is the only masked one.
QWidget* NewFtpPanel(TConfigurationControls& controls, TConfigurationGridView& hosts) {
    QWidget* panel = controls.NewPanel(C::pnlFtp);
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(6);
    int row = 0;
    const std::pair<C, const char*> credentials[] = {{C::edFtpUser, "Enter user name"},
                                                     {C::edFtpIdent, "Enter FTP ident"},
                                                     {C::edFtpPassword, "Enter user password"}};
    for (const auto& [control, hint] : credentials) {
        SetWidthInCharacters(controls.NewLineEdit(control, 20, hint, control == C::edFtpPassword), 22);
    }
    AddField(grid, row, kLabel, controls.NewLabel(C::edFtpUser, "&User:"), controls.Widget(C::edFtpUser));
    AddField(grid, row++, kLabel2, controls.NewLabel(C::edFtpIdent, "&Ident:"), controls.Widget(C::edFtpIdent));
    AddField(grid, row++, kLabel, controls.NewLabel(C::edFtpPassword, "Pass&word:"),
             controls.Widget(C::edFtpPassword));
    // The label's mnemonic focuses the grid. The grid is chained before its certificate buttons
    // are made, so Tab reaches the grid before the buttons.
    auto* hostsLabel = new QLabel("Host &definitions:");
    hostsLabel->setBuddy(&hosts);
    grid->addWidget(hostsLabel, row++, kLabel, 1, kColumns);
    controls.Chain(&hosts);
    auto* hostRows = new QHBoxLayout;
    hostRows->setSpacing(2);
    hostRows->addWidget(&hosts);
    hostRows->addWidget(NewHostCertificateButtons(controls, hosts));
    hostRows->addStretch(1);
    grid->addLayout(hostRows, row++, kLabel, 1, kColumns);
    QSpinBox* timeout = controls.NewSpin(C::speFtpTimeout, "Select connection timeout", "seconds");
    AddField(grid, row++, kLabel, controls.NewLabel(C::speFtpTimeout, "Co&nn.timeout:"), timeout);
    AddWide(grid, row++,
            controls.NewCheck(C::chbFtpSecure, "-secure FTP &connection",
                              "Check, if connection has to be secure (SSL/TLS)"));
    AddWide(grid, row++,
            controls.NewCheck(C::chbFtpPassive, "-&passive connection",
                              "Check, if connection has to be in passive mode"));
    grid->setColumnStretch(kColumns, 1);
    return panel;
}

// Returns the next free row. The tray box sits on the same row as the watch box, after an indent.
int AddStartBoxes(TConfigurationControls& controls, QGridLayout* grid, int row) {
    AddWide(grid, row++,
            controls.NewCheck(C::chbWinStart, "-start at log&in",
                              "Check, if program should start automatically when you log in"));
    auto* watch = new QHBoxLayout;
    watch->addWidget(controls.NewCheck(C::chbWatchstart, "-start in wa&tch mode",
                                       "Check, if program should start immediately in watch mode"));
    watch->addSpacing(kIndent);
    watch->addWidget(
        controls.NewCheck(C::chbStartInTray, "-and minimi&zed",
                          "Check, if program should start minimized (icon in system tray) in watch mode "));
    watch->addStretch(1);
    grid->addLayout(watch, row++, kLabel, 1, kColumns);
    return row;
}

// The address field with its "?" right after it.
void AddPermittedAddress(TConfigurationControls& controls, QGridLayout* grid, int row) {
    // The label is placed after the field is made. The field row spans from kField to the last
    // column.
    QLineEdit* address = controls.NewLineEdit(C::edPermittedIP, 15, "Enter local IP allowed to watch and send files");
    SetWidthInCharacters(address, 17);
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    line->addWidget(address);
    line->addWidget(NewQueryButton(controls, C::btnLocalIP, "Press to obtain local IP"));
    line->addStretch(1);
    grid->addWidget(controls.NewLabel(C::edPermittedIP, "&Permitted IP:"), row, kLabel);
    grid->addLayout(line, row, kField, 1, kColumns - kField);
}

// Returns the next free row. Days and hours share the row after the box.
int AddNewVersionLimit(TConfigurationControls& controls, QGridLayout* grid, int row) {
    AddWide(grid, row++,
            controls.NewCheck(C::chbNV, "-new version auto &upgrade limited to:",
                              "Check, if new program versiion auto upgrade should be limited in time"));
    QLineEdit* days = controls.NewLineEdit(
        C::edNVDays, 7,
        "Enter days in which automated new version installation is enabled (e.g. 12345 means from Monday to Friday)");
    SetWidthInCharacters(days, 9);
    AddField(grid, row, kLabel, controls.NewLabel(C::edNVDays, "d&ays:"), days);
    QLineEdit* hours = controls.NewLineEdit(C::edNVHours, 30,
                                            "Enter hour ranges in which automated new version installation is "
                                            "enabled (e.g. 8-12,13-18 or 9-17)");
    AddField(grid, row++, kLabel2, controls.NewLabel(C::edNVHours, "and hour ra&nges:"), hours);
    return row;
}

}  // namespace

// Three masked fields, each limited to 12 characters and 16 characters wide, one per row.
QGroupBox* NewSetupPasswordPage(TConfigurationControls& controls) {
    QGridLayout* grid = nullptr;
    QGroupBox* page = NewPage("   Setup password:   ", "gbSetupPassword", grid);
    const struct {
        C control;
        const char* caption;
        const char* hint;
    } fields[] = {{C::edOldPassword, "&Old (current) password:", "Enter old password"},
                  {C::edNewPassword, "&New password:", "Enter new password"},
                  {C::edNewPasswordRepeated, "New password &repeated:", "Enter new password again"}};
    int row = 0;
    for (const auto& field : fields) {
        QLineEdit* edit = controls.NewLineEdit(field.control, 12, field.hint, true);
        SetWidthInCharacters(edit, 16);
        AddField(grid, row++, kLabel, controls.NewLabel(field.control, field.caption), edit);
    }
    CloseGrid(grid, row);
    return page;
}

// The protocol choice is on row 0, the HTTPS panel on row 1 and the FTP panel on row 2. Both
// panels are always placed here, and the stretch on row 3 keeps them at the top.
QGroupBox* NewTransferProtocolPage(TConfigurationControls& controls, TConfigurationGridView& ftpHosts) {
    QGridLayout* grid = nullptr;
    QGroupBox* page = NewPage("   Transfer protocol:   ", "gbTransferProtocol", grid);
    auto* choices = new QHBoxLayout;
    choices->addWidget(controls.NewRadio(C::rbHTTP, "H&TTPS", "Select HTTPS protocol for transmission"));
    choices->addSpacing(kIndent);
    choices->addWidget(controls.NewRadio(C::rbFTP, "-&FTP or FTPS", "Select FTP/FTPS protocol for transmission"));
    choices->addStretch(1);
    controls.PairRadios(C::rbHTTP, C::rbFTP);
    grid->addLayout(choices, 0, 0);
    grid->addWidget(NewHttpsPanel(controls), 1, 0);
    grid->addWidget(NewFtpPanel(controls, ftpHosts), 2, 0);
    grid->setRowStretch(3, 1);
    return page;
}

// The label and the grid span six columns, the stretching one included. Row 2 stretches, so the
// rules grid takes the spare height. The delete button is made after the grid is chained, so Tab
// reaches it next.
QGroupBox* NewWatchingRulesPage(TConfigurationControls& controls, TConfigurationGridView& rules) {
    QGridLayout* grid = nullptr;
    QGroupBox* page = NewPage("   Watching rules:   ", "gbWatchingRules", grid);
    QSpinBox* interval = controls.NewSpin(C::speInterval, "Select interval", "seconds");
    AddField(grid, 0, kLabel, controls.NewLabel(C::speInterval, "Check time &interval (secs):"), interval);
    QSpinBox* package = controls.NewSpin(C::spePackageSize, "Select maximum package size", "kilobytes");
    AddField(grid, 0, kLabel2, controls.NewLabel(C::spePackageSize, "Maximum package si&ze (kB):"), package);
    auto* rulesLabel = new QLabel("&Filekey data locations:");
    rulesLabel->setBuddy(&rules);
    grid->addWidget(rulesLabel, 1, kLabel, 1, kColumns + 1);
    controls.Chain(&rules);
    grid->addWidget(&rules, 2, kLabel, 1, kColumns + 1);
    QPushButton* deleteRow = controls.NewButton(C::btnDelDir, "-", "Press to delete data in selected row");
    deleteRow->setFixedWidth(deleteRow->sizeHint().height() + 8);
    grid->addWidget(deleteRow, 3, kColumns, Qt::AlignRight);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(kColumns, 1);
    return page;
}

// Rows are counted by hand from what AddStartBoxes returns. The site field spans from kField to
// the last column, and the stretch after the last row keeps the controls at the top.
QGroupBox* NewProgramSettingsPage(TConfigurationControls& controls) {
    QGridLayout* grid = nullptr;
    QGroupBox* page = NewPage("   Program settings:   ", "gbProgramSettings", grid);
    int row = AddStartBoxes(controls, grid, 0);
    AddPermittedAddress(controls, grid, row++);
    QSpinBox* logSize = controls.NewSpin(C::speLogSize, "Select log file maximum size", "MB");
    AddField(grid, row++, kLabel, controls.NewLabel(C::speLogSize, "Maximum &log file size (MB):"), logSize);
    QComboBox* language = controls.NewList(C::cbHelpLanguage, "Select help language");
    AddField(grid, row++, kLabel, controls.NewLabel(C::cbHelpLanguage, "Help lan&guage:"), language);
    controls.NewLineEdit(C::edNVSite, 100, "Enter new version site");
    AddField(grid, row++, kLabel, controls.NewLabel(C::edNVSite, "New &version site:"), controls.Widget(C::edNVSite),
             kColumns - kField);
    row = AddProxyControls(controls, grid, row, kNewVersionProxy, "-settings o&f the system");
    row = AddNewVersionLimit(controls, grid, row);
    grid->setColumnStretch(kField, 1);
    grid->setRowStretch(row, 1);
    return page;
}

// One box on row 0, with the empty row 1 taking the page's spare height.
QGroupBox* NewSupportSettingsPage(TConfigurationControls& controls) {
    QGridLayout* grid = nullptr;
    QGroupBox* page = NewPage("   Support settings:   ", "gbSupportSettings", grid);
    AddWide(grid, 0,
            controls.NewCheck(C::chbDebugMode, "-enable &debug mode in log file",
                              "Check, if program should write detailed debug information in log file"));
    CloseGrid(grid, 1);
    return page;
}
