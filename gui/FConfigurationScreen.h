#pragma once
// The configuration window: the password prompt, then the menu with its five pages and
// the Save, Cancel and Help buttons. It is the configuration screen's form
// (shell/configuration/ConfigurationForm.h): it draws what the screen writes and forwards what a
// person does, deciding nothing itself. Made once and shown again for every
// configuration.
#include <QDialog>
#include <QPointer>

#include "config/ConfigurationScreenPort.h"
#include "gui/ConfigurationControls.h"
#include "gui/FieldColours.h"
#include "shell/configuration/ConfigurationForm.h"

class QLayout;
class QListWidget;
class QPushButton;
class QStackedWidget;
class TConfigurationGridView;
class TModalWindows;

class TfmConfigurationScreen : public QDialog, public TConfigurationForm {
public:
    // Runs among the modal windows, which close it when the program is to end.
    explicit TfmConfigurationScreen(TModalWindows& modalWindows);
    ~TfmConfigurationScreen() override;

    QWidget* Control(TConfigurationControl control) const { return _oControls.Widget(control); }
    TConfigurationGridView* Grid(TConfigurationGrid grid) const;
    bool PromptShown() const;
    // The page shown, when the pages are.
    TConfigurationPage CurrentPage() const;

    // TConfigurationForm
    void SetFormOwner(TConfigurationFormOwner* owner) override { _oOwner = owner; }
    std::string Text(TConfigurationControl control) const override { return _oControls.Text(control); }
    void SetText(TConfigurationControl control, const std::string& text) override;
    bool Checked(TConfigurationControl control) const override { return _oControls.Checked(control); }
    void SetChecked(TConfigurationControl control, bool checked) override;
    void SetEnabled(TConfigurationControl control, bool enabled) override;
    void SetVisible(TConfigurationControl control, bool visible) override;
    void SetItems(TConfigurationControl control, const std::vector<std::string>& items) override;
    int ItemIndex(TConfigurationControl control) const override { return _oControls.ItemIndex(control); }
    void SetItemIndex(TConfigurationControl control, int index) override;
    void SetCell(TConfigurationGrid grid, int row, int column, const std::string& text) override;
    int CurrentRow(TConfigurationGrid grid) const override;
    void ShowPrompt() override;
    void ShowPage(TConfigurationPage page) override;
    void MarkFaulty(TConfigurationControl control) override;
    void MarkFaultyCell(TConfigurationGrid grid, int row, int column) override;
    void UnmarkFaulty() override;
    void Focus(TConfigurationControl control) override;
    void FocusCell(TConfigurationGrid grid, int row, int column) override;
    void CommitEditors() override;
    int ShowModal() override;
    void Close(int result) override;

    QWidget* pnlAuth;
    QWidget* pnlConfiguration;
    QListWidget* tvMenu;
    QStackedWidget* pgPages;

protected:
    // The close box and Esc: the Cancel button shown.
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreatePrompt();
    void CreateGrids();
    void CreatePages();
    QWidget* CreateMenuColumn();
    QLayout* CreateButtons();
    void ChainTabOrder();
    void FitToPages();

    void Forward(TConfigurationControl control);
    void ForwardItemChosen(TConfigurationControl control);
    void MenuItemChosen(int row);
    bool HandleMenuKey(const QKeyEvent* event);
    void FocusChanged(QWidget* now);
    void SetFocusTo(QWidget* widget);
    QPushButton* DefaultButton() const;
    bool EditingHasFocus(const QWidget* focus) const;

    TModalWindows& _oModalWindows;
    TConfigurationFormOwner* _oOwner = nullptr;
    TFieldColours _oColours;
    TConfigurationControls _oControls;
    TConfigurationGridView* _grdFtpHosts = nullptr;
    TConfigurationGridView* _grdDirs = nullptr;
    // Asked for before the window shows: given once it does.
    QPointer<QWidget> _wPendingFocus;
    // Enter and Esc act on an editor or the language list while it has the focus.
    bool _lEditing = false;
    // The menu is being stepped through with the keys: the focus stays in it.
    bool _lBrowsingMenu = false;
    int _iResult = TConfigurationScreenPort::kCancelled;  // what Close was given
};
