#pragma once
// The configuration window as the configuration screen (shell/OConfigurationScreen)
// sees it. The window draws the widgets and answers the calls of TConfigurationForm;
// every event a person causes it forwards to its owner (TConfigurationFormOwner), which
// decides what follows. The window decides nothing itself.
//
// Rules for the window:
// - Calls come on the user-interface thread, also while ShowModal runs.
// - A Set... call never reports back as an event: only what a person does is forwarded
//   (for Qt: clicked, activated and textEdited, not toggled or currentIndexChanged).
// - A label follows the visibility and the enabled state of the field it names.
// - Captions, hints, maximum lengths, spin ranges and steps, colours and the layout are
//   the window's own; so are the focus colours, the default and cancel buttons while a
//   cell editor has the focus, and the directory dialog of the directory editors.
#include <string>
#include <vector>

// Every control the screen reads, writes or names. The window gives each widget its
// name (ControlName) as object name, so that tests can find it.
enum class TConfigurationControl {
    // password prompt
    edAuthPassword,
    btnAuthOK,
    btnAuthCancel,
    // below the menu
    btnSave,
    btnCancel,
    btnHelp,
    // page "Setup password"
    edOldPassword,
    edNewPassword,
    edNewPasswordRepeated,
    // page "Transfer protocol": the choices and the panel of each protocol
    rbHTTP,
    rbFTP,
    pnlHttps,
    pnlFtp,
    // FTP panel
    edFtpUser,
    edFtpIdent,
    edFtpPassword,
    btnFtpHostCert1,
    btnFtpHostCert2,
    btnFtpHostCert3,
    speFtpTimeout,
    chbFtpSecure,
    chbFtpPassive,
    // HTTPS panel
    edHttpsUrl,
    btnHttpsHostCert,
    edHttpsPort,
    edHttpsUser,
    edHttpsPassword,
    edHttpsEncryptionKey,
    chbHttpProxy,
    rbHttpProxyIEType,
    rbHttpProxyDefined,
    edHttpProxyHost,
    edHttpProxyPort,
    edHttpProxyUser,
    edHttpProxyPassword,
    chbHttpsValidCert,
    // page "Watching rules"
    speInterval,
    spePackageSize,
    btnDelDir,
    // page "Program settings"
    chbWinStart,
    chbWatchstart,
    chbStartInTray,
    edPermittedIP,
    btnLocalIP,
    speLogSize,
    cbHelpLanguage,
    edNVSite,
    chbNVProxy,
    rbNVProxyIEType,
    rbNVProxyDefined,
    edNVProxyHost,
    edNVProxyPort,
    edNVProxyUser,
    edNVProxyPassword,
    chbNV,
    edNVDays,
    edNVHours,
    // page "Support settings"
    chbDebugMode,
};

// "edHttpsUrl" for TConfigurationControl::edHttpsUrl.
const char* ControlName(TConfigurationControl control);

// The pages, in the order of the menu.
enum class TConfigurationPage {
    cpSetupPassword,
    cpTransferProtocol,
    cpWatchingRules,
    cpProgramSettings,
    cpSupportSettings,
};

// "Transfer protocol" for TConfigurationPage::cpTransferProtocol: the menu item's text.
const char* PageName(TConfigurationPage page);

// What a spin field allows, and the step of its arrows. The field shows any whole
// number it is given, also one outside its range (a stored value does not change
// unseen); Save refuses such a value and names the range.
struct TSpinRange {
    int iMinimum = 0;
    int iMaximum = 0;
    int iStep = 1;
};
// The range of speFtpTimeout, speInterval, spePackageSize or speLogSize.
TSpinRange SpinRange(TConfigurationControl spinField);

// The proxy box, its two choices and its four fields, alike for HTTPS and new versions.
struct TProxyControls {
    TConfigurationControl box, ieChoice, definedChoice, host, port, user, password;
};
inline constexpr TProxyControls kHttpProxy = {
    TConfigurationControl::chbHttpProxy,    TConfigurationControl::rbHttpProxyIEType,
    TConfigurationControl::rbHttpProxyDefined, TConfigurationControl::edHttpProxyHost,
    TConfigurationControl::edHttpProxyPort, TConfigurationControl::edHttpProxyUser,
    TConfigurationControl::edHttpProxyPassword};
inline constexpr TProxyControls kNewVersionProxy = {
    TConfigurationControl::chbNVProxy,    TConfigurationControl::rbNVProxyIEType,
    TConfigurationControl::rbNVProxyDefined, TConfigurationControl::edNVProxyHost,
    TConfigurationControl::edNVProxyPort, TConfigurationControl::edNVProxyUser,
    TConfigurationControl::edNVProxyPassword};

// The two editable grids. Rows and columns count from 0 over the data cells: the
// header row and the rules grid's row-number column are the window's.
enum class TConfigurationGrid { rxgFtpHosts, rxgDirs };

inline constexpr int kFtpHostRows = 3;
inline constexpr int kFtpHostColumns = 2;
inline constexpr int kFtpHostName = 0;  // "Host ( name or IP )"
inline constexpr int kFtpHostPort = 1;  // "Port number"

inline constexpr int kRuleRows = 105;
inline constexpr int kRuleColumns = 5;
inline constexpr int kRuleCRSType = 0;   // "CRS type"
inline constexpr int kRuleDataDir = 1;   // "Data directory"
inline constexpr int kRuleBakDir = 2;    // "Backup directory"
inline constexpr int kRuleFileMask = 3;  // "File mask"
inline constexpr int kRuleAction = 4;    // "Action"

const char* GridName(TConfigurationGrid grid);

// The in-place editor the window places over a cell when a person starts editing it.
enum class TCellEditorKind {
    ceText,       // a one-line text field
    ceDirectory,  // a directory field with a button that opens the directory dialog
    ceList,       // a drop-down list of aItems
};

struct TCellEditor {
    TCellEditorKind kind = TCellEditorKind::ceText;
    // What the editor starts with. A list selects the item equal to it, or none.
    std::string sText;
    std::vector<std::string> aItems;  // ceList only
    int iMaxLength = 0;               // ceText: longest text; 0 no limit
    bool lLowerCase = false;          // ceText: letters are entered in lower case
    std::string sHint;
};

// How a person left a cell editor.
enum class TCellEditorExit {
    ceEnter,   // Enter: commit
    ceEscape,  // Esc: the cell keeps the text it had
    ceLeave,   // the focus went elsewhere: commit
};

// What the window asks of its owner, the configuration screen.
class TConfigurationFormOwner {
public:
    virtual ~TConfigurationFormOwner() = default;

    // A button, check box or radio button was clicked, after the window changed its own
    // checked state. The window's close box and Esc count as the Cancel button shown
    // (btnAuthCancel on the prompt, btnCancel on the pages); Enter in the prompt's
    // password field as btnAuthOK.
    virtual void Clicked(TConfigurationControl control) = 0;
    // A person chose another item of a list (cbHelpLanguage).
    virtual void ItemChosen(TConfigurationControl control) = 0;
    // A menu item was selected.
    virtual void PageChosen(TConfigurationPage page) = 0;
    // A person starts editing the cell (click, Enter or F2 on it): the editor to place.
    virtual TCellEditor CellEditorEntered(TConfigurationGrid grid, int row, int column) = 0;
    // The editor was left. text: what it holds (a list: the selected item, empty for none).
    virtual void CellEditorLeft(TConfigurationGrid grid, int row, int column, const std::string& text,
                                TCellEditorExit exit) = 0;
};

// What the configuration screen asks of the window.
class TConfigurationForm {
public:
    virtual ~TConfigurationForm() = default;

    // The screen that receives the events from now on; null: none (it is going).
    virtual void SetFormOwner(TConfigurationFormOwner* owner) = 0;

    // Text of a text, password or spin field (a spin field as a decimal number).
    virtual std::string Text(TConfigurationControl control) const = 0;
    virtual void SetText(TConfigurationControl control, const std::string& text) = 0;
    // Check box or radio button. Checking a radio button unchecks the other one of its
    // group: {rbHTTP, rbFTP}, {rbHttpProxyIEType, rbHttpProxyDefined},
    // {rbNVProxyIEType, rbNVProxyDefined}.
    virtual bool Checked(TConfigurationControl control) const = 0;
    virtual void SetChecked(TConfigurationControl control, bool checked) = 0;
    virtual void SetEnabled(TConfigurationControl control, bool enabled) = 0;
    virtual void SetVisible(TConfigurationControl control, bool visible) = 0;

    // Lists: the items, and the selected one (-1 none). An index outside the items
    // selects none.
    virtual void SetItems(TConfigurationControl control, const std::vector<std::string>& items) = 0;
    virtual int ItemIndex(TConfigurationControl control) const = 0;
    virtual void SetItemIndex(TConfigurationControl control, int index) = 0;

    // The text a grid cell shows.
    virtual void SetCell(TConfigurationGrid grid, int row, int column, const std::string& text) = 0;
    // The row of the grid's current cell.
    virtual int CurrentRow(TConfigurationGrid grid) const = 0;

    // Only the password prompt, the pages hidden.
    virtual void ShowPrompt() = 0;
    // The prompt hidden, the menu and the page shown, its menu item selected.
    virtual void ShowPage(TConfigurationPage page) = 0;

    // A faulty field: red background and white text (a cell: its grid draws the current
    // cell white on red) until UnmarkFaulty gives back the colours it had.
    virtual void MarkFaulty(TConfigurationControl control) = 0;
    virtual void MarkFaultyCell(TConfigurationGrid grid, int row, int column) = 0;
    virtual void UnmarkFaulty() = 0;
    virtual void Focus(TConfigurationControl control) = 0;
    // Makes the cell the grid's current cell and gives the grid the focus.
    virtual void FocusCell(TConfigurationGrid grid, int row, int column) = 0;

    // Ends the editing of an open cell editor as the focus leaving it would (the owner
    // hears CellEditorLeft with ceLeave), and takes what is typed into a spin field as
    // its value: a button pressed by its mnemonic leaves the focus where it was.
    virtual void CommitEditors() = 0;

    // Runs the window modally until Close; returns the result Close was given.
    virtual int ShowModal() = 0;
    // Ends ShowModal with the result (1 saved, 2 cancelled); the fields keep their values.
    virtual void Close(int result) = 0;
};
