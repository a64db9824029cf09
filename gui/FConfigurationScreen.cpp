/*
 * Builds the configuration window with two panels, a password prompt and the paged settings;
 * ShowPrompt and ShowPage each show one and hide the other. Controls made through _oControls
 * report clicks and chosen items to _oOwner, which answers by calling back the Set, Show, Mark,
 * Focus and Close methods here; with no owner set, clicks are dropped. The Tab order follows the
 * order in which controls were made, so the building order matters. Focus tracking across the
 * application decides whether Esc and Enter belong to an editor or to the dialog, and ShowModal
 * runs the window through TModalWindows.
 */
#include "gui/FConfigurationScreen.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "config/ConfigurationScreenPort.h"
#include "gui/CaptionedGroup.h"
#include "gui/ConfigurationGrid.h"
#include "gui/ConfigurationPages.h"
#include "gui/ModalWindows.h"

namespace {

using C = TConfigurationControl;
using G = TConfigurationGrid;
using P = TConfigurationPage;

// Least client size; FitToPages grows it where the pages need more.
constexpr int kClientWidth = 788;
constexpr int kClientHeight = 576;
// Least prompt height; a taller size hint wins.
constexpr int kPromptHeight = 110;
// Designed row heights, raised by RowHeight to the font's height plus 8 when that is more, e.g. 19
// becomes 22 for a 14-pixel font.
constexpr int kFtpHostRowHeight = 19;
constexpr int kRuleRowHeight = 21;
constexpr int kMenuPadding = 24;
const char* const kGridHint = "Mouse click to enter edit mode";

// Menu row, stack index and page all share this order. CreatePages must add the pages in it, since
// MenuItemChosen, HandleMenuKey and CurrentPage index this array by position.
constexpr P kPages[] = {P::cpSetupPassword, P::cpTransferProtocol, P::cpWatchingRules, P::cpProgramSettings,
                        P::cpSupportSettings};

// Tall enough for the font and for a list editor placed over a cell.
int RowHeight(const QWidget& grid, int designed) { return std::max(designed, grid.fontMetrics().height() + 8); }

}  // namespace

// The steps run in order. Controls are made prompt first, then grids, menu, pages and buttons, and
// ChainTabOrder turns that order into the Tab chain. The size is fixed with the pages in mind
// before ShowPrompt hides them, so switching panels never resizes the window. _oControls reaches
// _oOwner only through the Forward and ForwardItemChosen lambdas.
TfmConfigurationScreen::TfmConfigurationScreen(TModalWindows& modalWindows)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      _oModalWindows(modalWindows),
      _oControls(
          _oColours, [this](C control) { Forward(control); }, [this](C control) { ForwardItemChosen(control); }) {
    setObjectName("fmConfigurationScreen");
    setWindowTitle("Configuration");
    setModal(true);
    CreatePrompt();
    CreatePages();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(pnlAuth);
    layout->addWidget(pnlConfiguration, 1);
    // Fills the space below the prompt while the pages are hidden.
    layout->addStretch(0);
    ChainTabOrder();
    // Watches focus across the whole application; the destructor disconnects it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { FocusChanged(now); });
    FitToPages();
    ShowPrompt();
}

TfmConfigurationScreen::~TfmConfigurationScreen() {
    // The focus signal must not reach a window half destroyed.
    disconnect(qApp, nullptr, this, nullptr);
}

// ---- building ------------------------------------------------------------------------------

void TfmConfigurationScreen::CreatePrompt() {
    pnlAuth = new QWidget;
    pnlAuth->setObjectName("pnlAuth");
    QWidget* content = nullptr;
    QGroupBox* group = NewCaptionedGroup("   Authorization:   ", "gbAuthorization", content);
    auto* grid = new QGridLayout(content);
    grid->addWidget(new QLabel("Setting configuration requires password"), 0, 0, 1, 3);
    grid->addWidget(_oControls.NewLineEdit(C::edAuthPassword, 54, "Enter password", true), 1, 0);
    grid->addWidget(_oControls.NewButton(C::btnAuthOK, "&OK", "Press to confirm"), 1, 1);
    grid->addWidget(_oControls.NewButton(C::btnAuthCancel, "Canc&el", "Press to cancel"), 1, 2);
    grid->setColumnStretch(0, 1);
    auto* layout = new QVBoxLayout(pnlAuth);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(group);
    // At least 110 pixels high, or more where the font's size hint asks for it.
    pnlAuth->setFixedHeight(std::max(kPromptHeight, pnlAuth->sizeHint().height()));
}

void TfmConfigurationScreen::CreateGrids() {
    // The grids ask for the owner only when they need it, so an owner set after construction still
    // reaches them.
    const auto owner = [this] { return _oOwner; };
    _grdFtpHosts = new TConfigurationGridView(G::rxgFtpHosts, kFtpHostRows,
                                              {{"Host ( name or IP )", 280}, {"Port number", 90}}, false,
                                              RowHeight(*this, kFtpHostRowHeight), owner, _oColours);
    _grdFtpHosts->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _grdFtpHosts->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Sized to show exactly kFtpHostRows rows with no scroll bars, so every host row is in view.
    _grdFtpHosts->setFixedSize(_grdFtpHosts->FullWidth(), _grdFtpHosts->HeightOfRows(kFtpHostRows));
    _grdDirs = new TConfigurationGridView(
        G::rxgDirs, kRuleRows,
        {{"CRS type", 100}, {"Data directory", 160}, {"Backup directory", 160}, {"File mask", 140}, {"Action", 60}},
        true, RowHeight(*this, kRuleRowHeight), owner, _oColours);
    // Only its width has a floor; its height follows the layout.
    _grdDirs->setMinimumWidth(_grdDirs->FullWidth());
    for (TConfigurationGridView* grid : {_grdFtpHosts, _grdDirs}) grid->setToolTip(kGridHint);
}

void TfmConfigurationScreen::CreatePages() {
    pnlConfiguration = new QWidget;
    pnlConfiguration->setObjectName("pnlConfiguration");
    CreateGrids();
    QWidget* menu = CreateMenuColumn();
    pgPages = new QStackedWidget;
    pgPages->setObjectName("pgPages");
    pgPages->addWidget(NewSetupPasswordPage(_oControls));
    pgPages->addWidget(NewTransferProtocolPage(_oControls, *_grdFtpHosts));
    pgPages->addWidget(NewWatchingRulesPage(_oControls, *_grdDirs));
    pgPages->addWidget(NewProgramSettingsPage(_oControls));
    pgPages->addWidget(NewSupportSettingsPage(_oControls));
    // Made after the pages, so that Tab reaches them after the page's controls.
    static_cast<QVBoxLayout*>(menu->layout())->addLayout(CreateButtons());
    auto* layout = new QHBoxLayout(pnlConfiguration);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(menu);
    layout->addWidget(pgPages, 1);
}

QLayout* TfmConfigurationScreen::CreateButtons() {
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(_oControls.NewButton(C::btnSave, "&Save", "Press to save configuration"));
    buttons->addWidget(_oControls.NewButton(C::btnCancel, "Canc&el", "Press to cancel configuration"));
    buttons->addSpacing(12);
    buttons->addWidget(_oControls.NewButton(C::btnHelp, "&Help", "Press to open help"));
    return buttons;
}

QWidget* TfmConfigurationScreen::CreateMenuColumn() {
    auto* column = new QWidget;
    tvMenu = new QListWidget;
    tvMenu->setObjectName("tvMenu");
    tvMenu->setToolTip("Select item to choose corresponding configuration parameters set");
    int widest = 0;
    for (const P page : kPages) {
        tvMenu->addItem(PageName(page));
        widest = std::max(widest, tvMenu->fontMetrics().horizontalAdvance(PageName(page)));
    }
    // Widest page name plus kMenuPadding, so that no name is cut.
    tvMenu->setFixedWidth(widest + kMenuPadding);
    tvMenu->installEventFilter(this);
    connect(tvMenu, &QListWidget::currentRowChanged, this, &TfmConfigurationScreen::MenuItemChosen);
    // Enters the Tab chain after the prompt's controls and before the pages'.
    _oControls.Chain(tvMenu);
    auto* label = new QLabel("&Menu:");
    label->setBuddy(tvMenu);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->addWidget(label);
    layout->addWidget(tvMenu, 1);
    return column;
}

void TfmConfigurationScreen::ChainTabOrder() {
    const std::vector<QWidget*>& order = _oControls.TabOrder();
    // Links each control to the next one; with fewer than two, nothing is linked.
    for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void TfmConfigurationScreen::FitToPages() {
    // The designed size, or more where the fonts need it; a dialog border keeps it.
    const QMargins margins = layout()->contentsMargins();
    const QSize pages = pnlConfiguration->sizeHint().grownBy(margins);
    // E.g. a hint of 760 by 600 grown by margins of 8 gives 776 by 616, which expands to 788 by
    // 616.
    setFixedSize(pages.expandedTo(QSize(kClientWidth, kClientHeight)));
}

// ---- what a person does ----------------------------------------------------------------------

void TfmConfigurationScreen::Forward(TConfigurationControl control) {
    if (_oOwner != nullptr) _oOwner->Clicked(control);
}

void TfmConfigurationScreen::ForwardItemChosen(TConfigurationControl control) {
    if (_oOwner != nullptr) _oOwner->ItemChosen(control);
}

void TfmConfigurationScreen::MenuItemChosen(int row) {
    // Row -1 comes when the list has no current row; it and rows past kPages are ignored.
    if (_oOwner == nullptr || row < 0 || row >= static_cast<int>(std::size(kPages))) return;
    // _lBrowsingMenu, read next, is true only while HandleMenuKey passes a navigation key to the
    // list.
    _oOwner->PageChosen(kPages[row]);
    // Stepping through the menu with the keys shows each page but stays in the menu.
    if (_lBrowsingMenu) tvMenu->setFocus(Qt::OtherFocusReason);
}

bool TfmConfigurationScreen::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses on the menu are taken; all other events go the usual way.
    if (watched == tvMenu && event->type() == QEvent::KeyPress) return HandleMenuKey(static_cast<QKeyEvent*>(event));
    return QDialog::eventFilter(watched, event);
}

bool TfmConfigurationScreen::HandleMenuKey(const QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter goes into the page shown, with the focus on its first control.
            if (_oOwner != nullptr && tvMenu->currentRow() >= 0) _oOwner->PageChosen(kPages[tvMenu->currentRow()]);
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: {
            _lBrowsingMenu = true;
            // Handled here by the list itself, so that the flag covers the page change it makes.
            static_cast<QObject*>(tvMenu)->event(const_cast<QKeyEvent*>(event));
            _lBrowsingMenu = false;
            return true;
        }
        default: return false;
    }
}

void TfmConfigurationScreen::reject() {
    // With no owner, Esc or the close button just cancels; with one, the owner decides through the
    // Cancel button of whichever panel is shown.
    if (_oOwner == nullptr) {
        Close(TConfigurationScreenPort::kCancelled);
        return;
    }
    _oOwner->Clicked(PromptShown() ? C::btnAuthCancel : C::btnCancel);
}

void TfmConfigurationScreen::keyPressEvent(QKeyEvent* event) {
    // While an editor or the language list has the focus, Esc is theirs, not Cancel's.
    if (event->matches(QKeySequence::Cancel) && _lEditing) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfmConfigurationScreen::FocusChanged(QWidget* now) {
    // Focus moves in other windows, and focus lost to nothing, are ignored.
    if (now == nullptr || now->window() != this) return;
    _lEditing = EditingHasFocus(now);
    // A focused button is the default one by itself, and gives it back when it loses the focus.
    if (qobject_cast<QPushButton*>(now) != nullptr) return;
    // While an editor has the focus no button is default, so Enter stays with the editor;
    // otherwise OK or Save is default.
    DefaultButton()->setDefault(!_lEditing);
}

bool TfmConfigurationScreen::EditingHasFocus(const QWidget* focus) const {
    if (focus == Control(C::cbHelpLanguage)) return true;
    for (const QWidget* widget = focus; widget != nullptr; widget = widget->parentWidget()) {
        // Walks up the parents, since the focus may be on a widget inside a cell editor.
        if (dynamic_cast<const TCellEditorWidget*>(widget) != nullptr) return true;
    }
    return false;
}

QPushButton* TfmConfigurationScreen::DefaultButton() const {
    return static_cast<QPushButton*>(Control(PromptShown() ? C::btnAuthOK : C::btnSave));
}

// ---- the form port ----------------------------------------------------------------------------

TConfigurationGridView* TfmConfigurationScreen::Grid(TConfigurationGrid grid) const {
    // Any grid other than rxgFtpHosts maps to the rules grid.
    return grid == G::rxgFtpHosts ? _grdFtpHosts : _grdDirs;
}

// Uses isHidden rather than isVisible, since isHidden keeps the panel's own state even before the
// window is shown.
bool TfmConfigurationScreen::PromptShown() const { return !pnlAuth->isHidden(); }

TConfigurationPage TfmConfigurationScreen::CurrentPage() const { return kPages[pgPages->currentIndex()]; }

void TfmConfigurationScreen::SetText(TConfigurationControl control, const std::string& text) {
    _oControls.SetText(control, text);
}

void TfmConfigurationScreen::SetChecked(TConfigurationControl control, bool checked) {
    _oControls.SetChecked(control, checked);
}

void TfmConfigurationScreen::SetEnabled(TConfigurationControl control, bool enabled) {
    _oControls.SetEnabled(control, enabled);
}

void TfmConfigurationScreen::SetVisible(TConfigurationControl control, bool visible) {
    _oControls.SetVisible(control, visible);
}

void TfmConfigurationScreen::SetItems(TConfigurationControl control, const std::vector<std::string>& items) {
    _oControls.SetItems(control, items);
}

void TfmConfigurationScreen::SetItemIndex(TConfigurationControl control, int index) {
    _oControls.SetItemIndex(control, index);
}

void TfmConfigurationScreen::SetCell(TConfigurationGrid grid, int row, int column, const std::string& text) {
    Grid(grid)->SetCellText(row, column, text);
}

int TfmConfigurationScreen::CurrentRow(TConfigurationGrid grid) const { return Grid(grid)->currentRow(); }

void TfmConfigurationScreen::ShowPrompt() {
    // Grids are reset each time the prompt comes back.
    for (TConfigurationGridView* grid : {_grdFtpHosts, _grdDirs}) grid->Reset();
    pnlConfiguration->hide();
    pnlAuth->show();
    DefaultButton()->setDefault(true);
}

void TfmConfigurationScreen::ShowPage(TConfigurationPage page) {
    // Position of page in kPages, which is also its menu row and its stack index.
    const int index = static_cast<int>(std::find(std::begin(kPages), std::end(kPages), page) - std::begin(kPages));
    {
        // Only a person's choice is forwarded.
        const QSignalBlocker blocker(tvMenu);
        tvMenu->setCurrentRow(index);
    }
    pgPages->setCurrentIndex(index);
    pnlAuth->hide();
    pnlConfiguration->show();
    // Save becomes default unless an editor holds the focus.
    DefaultButton()->setDefault(!_lEditing);
}

void TfmConfigurationScreen::MarkFaulty(TConfigurationControl control) { _oColours.MarkFaulty(Control(control)); }

void TfmConfigurationScreen::MarkFaultyCell(TConfigurationGrid grid, int row, int column) {
    Grid(grid)->MarkCell(row, column);
}

void TfmConfigurationScreen::UnmarkFaulty() {
    _oColours.UnmarkFaulty();
    for (TConfigurationGridView* grid : {_grdFtpHosts, _grdDirs}) grid->Unmark();
}

void TfmConfigurationScreen::Focus(TConfigurationControl control) { SetFocusTo(Control(control)); }

void TfmConfigurationScreen::FocusCell(TConfigurationGrid grid, int row, int column) {
    Grid(grid)->setCurrentCell(row, column);
    SetFocusTo(Grid(grid));
}

void TfmConfigurationScreen::SetFocusTo(QWidget* widget) {
    if (!isVisible()) {
        // Focus asked for while the window is hidden is kept for showEvent to apply.
        _wPendingFocus = widget;
        return;
    }
    widget->setFocus(Qt::OtherFocusReason);
}

void TfmConfigurationScreen::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centred on the primary screen's free area each time it is shown.
        move(screen->availableGeometry().center() - rect().center());
    }
    if (_wPendingFocus != nullptr) _wPendingFocus->setFocus(Qt::OtherFocusReason);
    // Applied once, then forgotten.
    _wPendingFocus = nullptr;
}

void TfmConfigurationScreen::CommitEditors() {
    // Puts what is still in an open cell editor into its grid, then has the spin texts
    // interpreted.
    for (TConfigurationGridView* grid : {_grdFtpHosts, _grdDirs}) grid->CommitEditor();
    _oControls.InterpretSpinTexts();
}

int TfmConfigurationScreen::ShowModal() {
    // Reset on each run, so a window that ends without Close reports kCancelled.
    _iResult = TConfigurationScreenPort::kCancelled;
    // The program may be starting, with the busy cursor: the window is for working in.
    QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    const std::optional<int> ended = _oModalWindows.Run(*this, [this] { return exec(); });
    QGuiApplication::restoreOverrideCursor();
    // Closed because the program is to end: cancelled, whatever a save still running said.
    return ended ? _iResult : TConfigurationScreenPort::kCancelled;
}

void TfmConfigurationScreen::Close(int result) {
    // Stored before done() so that ShowModal returns it; the grids are reset before the window
    // closes.
    _iResult = result;
    for (TConfigurationGridView* grid : {_grdFtpHosts, _grdDirs}) grid->Reset();
    done(result);
}
