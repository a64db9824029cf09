#pragma once
// The configuration window's controls under their names in the form port: each is made
// with its caption, hint and limit, named for tests (ControlName), given the focus
// colours where it is a field, and chained for Tab in the order it is made. What a
// person does with a button, box or list is forwarded; calls of the form port are
// answered here. A label follows the visibility and the enabled state of its field.
#include <QString>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "shell/configuration/ConfigurationForm.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QWidget;
class TFieldColours;

class TConfigurationControls {
public:
    using TEvent = std::function<void(TConfigurationControl)>;

    TConfigurationControls(TFieldColours& colours, TEvent clicked, TEvent itemChosen);

    QLineEdit* NewLineEdit(TConfigurationControl control, int maxLength, const char* hint, bool masked = false);
    // Of the control's range (SpinRange); the hint names it: "Select interval\nin seconds ( 5..90 )".
    QSpinBox* NewSpin(TConfigurationControl control, const char* hint, const char* unit);
    QCheckBox* NewCheck(TConfigurationControl control, const char* caption, const char* hint);
    QRadioButton* NewRadio(TConfigurationControl control, const char* caption, const char* hint);
    // Checking one of the two unchecks the other.
    void PairRadios(TConfigurationControl first, TConfigurationControl second);
    QPushButton* NewButton(TConfigurationControl control, const char* caption, const char* hint);
    QComboBox* NewList(TConfigurationControl control, const char* hint);
    QWidget* NewPanel(TConfigurationControl control);
    // A label naming the control: its mnemonic focuses the control.
    QLabel* NewLabel(TConfigurationControl control, const char* caption);
    // A widget that is not a control of the port (a grid) takes its place in the Tab order.
    void Chain(QWidget* widget) { _aTabOrder.push_back(widget); }
    // Every focusable widget in reading order, as made.
    const std::vector<QWidget*>& TabOrder() const { return _aTabOrder; }

    QWidget* Widget(TConfigurationControl control) const;

    std::string Text(TConfigurationControl control) const;
    void SetText(TConfigurationControl control, const std::string& text);
    bool Checked(TConfigurationControl control) const;
    void SetChecked(TConfigurationControl control, bool checked);
    void SetEnabled(TConfigurationControl control, bool enabled);
    void SetVisible(TConfigurationControl control, bool visible);
    void SetItems(TConfigurationControl control, const std::vector<std::string>& items);
    int ItemIndex(TConfigurationControl control) const;
    void SetItemIndex(TConfigurationControl control, int index);
    // Every spin field takes what is typed into it as its value.
    void InterpretSpinTexts();

private:
    static constexpr std::size_t kControlCount = static_cast<std::size_t>(TConfigurationControl::chbDebugMode) + 1;

    struct TEntry {
        QWidget* widget = nullptr;
        std::vector<QWidget*> labels;
        int iMaxLength = 0;  // text fields: what a person may type
        QButtonGroup* group = nullptr;  // radio buttons: the pair
    };

    template <typename TWidget>
    TWidget* Register(TConfigurationControl control, TWidget* widget, const char* hint);
    void ForwardClicks(TConfigurationControl control, QWidget* button);
    TEntry& EntryOf(TConfigurationControl control) { return _aEntries.at(static_cast<std::size_t>(control)); }
    const TEntry& EntryOf(TConfigurationControl control) const {
        return _aEntries.at(static_cast<std::size_t>(control));
    }

    TFieldColours& _oColours;
    TEvent _fClicked;
    TEvent _fItemChosen;
    std::array<TEntry, kControlCount> _aEntries;
    std::vector<QWidget*> _aTabOrder;
};
