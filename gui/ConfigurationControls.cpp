/*
 * Builds the configuration window's controls and keeps one entry per control in a fixed array
 * indexed by the control's enum value, holding its widget, its labels, its typing limit and its
 * radio pair. Each New call creates the widget and registers it (object name, hint, place in the
 * Tab order). Buttons, boxes and lists also get the signal that reports what a person did through
 * the clicked or itemChosen callback. The getters and setters find the widget through the entry
 * and act only when it is of the expected kind. A control must therefore be made before it is
 * labelled, paired or shown, enabled, read or set.
 */
#include "gui/ConfigurationControls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <algorithm>
#include <memory>

#include "gui/FieldColours.h"

namespace {

QString AsQString(const std::string& text) { return QString::fromStdString(text); }

// Shows whatever whole number it is given or typed, also one outside its range: a stored
// value must not change unseen, and Save names the range. The arrows step within it.
class TRangeSpinBox : public QSpinBox {
public:
    // The bound the box itself accepts on both sides, far wider than any control's range, so that
    // SetText can show a stored value outside the range unchanged.
    static constexpr int kWidest = 9999999;

    // The step is the range's own step, and the box starts at the range's minimum until SetText
    // gives it a value.
    explicit TRangeSpinBox(const TSpinRange& range) : _rRange(range) {
        setRange(-kWidest, kWidest);
        setSingleStep(range.iStep);
        setValue(range.iMinimum);
    }

    // The sum is taken in long long so that value plus steps times step cannot overflow int. For
    // example, in 5..90 with step 5, a value of 10 stepped up twice gives 20, and 88 stepped up
    // once gives 93, clamped to 90. From 200 the outside branch clamps 200 itself, giving 90, and
    // from 2 it gives 5.
    void stepBy(int steps) override {
        // From outside the range a step lands on its nearer end.
        const long long next = static_cast<long long>(value()) + static_cast<long long>(steps) * singleStep();
        const bool outside = value() < _rRange.iMinimum || value() > _rRange.iMaximum;
        setValue(static_cast<int>(std::clamp<long long>(outside ? value() : next, _rRange.iMinimum, _rRange.iMaximum)));
        // Keeps the new number selected, so that a typed number replaces it.
        selectAll();
    }
    // As wide as the range needs, not the numbers it merely accepts.
    QSize sizeHint() const override { return Probe().sizeHint(); }
    QSize minimumSizeHint() const override { return Probe().minimumSizeHint(); }

protected:
    // The arrows follow the control's range, not the box's wide bounds. With 200 in 5..90 only
    // down is enabled, and stepBy then lands on 90.
    StepEnabled stepEnabled() const override {
        StepEnabled enabled = StepNone;
        if (value() < _rRange.iMaximum) enabled |= StepUpEnabled;
        if (value() > _rRange.iMinimum) enabled |= StepDownEnabled;
        return enabled;
    }

private:
    // A hidden spin box limited to the true range, created on first use, against which the hints
    // are measured. Its font is refreshed on each call so the measurement follows this box's
    // current font.
    QSpinBox& Probe() const {
        if (_oProbe == nullptr) {
            _oProbe = std::make_unique<QSpinBox>();
            _oProbe->setRange(_rRange.iMinimum, _rRange.iMaximum);
        }
        _oProbe->setFont(font());
        return *_oProbe;
    }

    TSpinRange _rRange;
    mutable std::unique_ptr<QSpinBox> _oProbe;
};

}  // namespace

TConfigurationControls::TConfigurationControls(TFieldColours& colours, TEvent clicked, TEvent itemChosen)
    : _oColours(colours), _fClicked(std::move(clicked)), _fItemChosen(std::move(itemChosen)) {}

// A null hint leaves the tooltip unset. Widgets with Qt::NoFocus stay out of the Tab order, so the
// Tab order is exactly the order of the focusable widgets made.
template <typename TWidget>
TWidget* TConfigurationControls::Register(TConfigurationControl control, TWidget* widget, const char* hint) {
    widget->setObjectName(ControlName(control));
    if (hint != nullptr) widget->setToolTip(hint);
    EntryOf(control).widget = widget;
    if (widget->focusPolicy() != Qt::NoFocus) _aTabOrder.push_back(widget);
    return widget;
}

// The static_cast assumes a QAbstractButton, which holds for the check, radio and push buttons
// that call this. The button is the connection's context, so the forwarding ends when the button
// is destroyed.
void TConfigurationControls::ForwardClicks(TConfigurationControl control, QWidget* button) {
    // clicked, not toggled: only what a person does is forwarded, after the state changed.
    QObject::connect(static_cast<QAbstractButton*>(button), &QAbstractButton::clicked, button,
                     [this, control] { _fClicked(control); });
}

// The limit is kept in the entry as well, because SetText may widen the widget's own limit and
// later narrows it back to this value. When masked is set, the field echoes typed characters as in
// a password field.
QLineEdit* TConfigurationControls::NewLineEdit(TConfigurationControl control, int maxLength, const char* hint,
                                               bool masked) {
    auto* edit = Register(control, new QLineEdit, hint);
    edit->setMaxLength(maxLength);
    EntryOf(control).iMaxLength = maxLength;
    if (masked) edit->setEchoMode(QLineEdit::Password);
    _oColours.Add(edit);
    return edit;
}

// The hint fills %1 and %2, then the range's minimum and maximum fill %3 and %4. The tooltip is
// set after Register, which is given no hint. The fixed size policy keeps the box at the width
// Probe gives.
QSpinBox* TConfigurationControls::NewSpin(TConfigurationControl control, const char* hint, const char* unit) {
    const TSpinRange range = SpinRange(control);
    const QString fullHint = QString("%1\nin %2 ( %3..%4 )").arg(hint, unit).arg(range.iMinimum).arg(range.iMaximum);
    auto* spin = Register(control, new TRangeSpinBox(range), nullptr);
    spin->setToolTip(fullHint);
    spin->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _oColours.Add(spin);
    return spin;
}

QCheckBox* TConfigurationControls::NewCheck(TConfigurationControl control, const char* caption, const char* hint) {
    auto* box = Register(control, new QCheckBox(caption), hint);
    ForwardClicks(control, box);
    return box;
}

QRadioButton* TConfigurationControls::NewRadio(TConfigurationControl control, const char* caption, const char* hint) {
    auto* radio = Register(control, new QRadioButton(caption), hint);
    ForwardClicks(control, radio);
    return radio;
}

// The group is parented to the first button and is deleted with it. The focus policy starts from
// each button's current state, so while neither is checked, Tab reaches neither. buttonToggled
// fires for changes made in code too, and both buttons of the pair report it, so both policies
// stay current.
void TConfigurationControls::PairRadios(TConfigurationControl first, TConfigurationControl second) {
    auto* group = new QButtonGroup(Widget(first));
    for (const TConfigurationControl control : {first, second}) {
        auto* radio = static_cast<QAbstractButton*>(Widget(control));
        radio->setFocusPolicy(radio->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
        group->addButton(radio);
        EntryOf(control).group = group;
    }
    // Tab enters the pair at its checked choice; the arrow keys then change the choice.
    QObject::connect(group, &QButtonGroup::buttonToggled, group, [](QAbstractButton* button, bool checked) {
        button->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
    });
}

QPushButton* TConfigurationControls::NewButton(TConfigurationControl control, const char* caption, const char* hint) {
    auto* button = Register(control, new QPushButton(caption), hint);
    ForwardClicks(control, button);
    return button;
}

// activated fires only for a choice made by a person, not for SetItemIndex, so the screen's own
// writes are not reported back to it.
QComboBox* TConfigurationControls::NewList(TConfigurationControl control, const char* hint) {
    auto* list = Register(control, new QComboBox, hint);
    list->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(list, &QComboBox::activated, list, [this, control] { _fItemChosen(control); });
    _oColours.Add(list);
    return list;
}

// A panel is only named and stored, with no hint and no Tab position, so that SetVisible and
// SetEnabled can act on it and, through it, on its children.
QWidget* TConfigurationControls::NewPanel(TConfigurationControl control) {
    auto* panel = new QWidget;
    panel->setObjectName(ControlName(control));
    EntryOf(control).widget = panel;
    return panel;
}

// The field must already be made, or the buddy is null. A control may collect several labels, and
// all of them follow it.
QLabel* TConfigurationControls::NewLabel(TConfigurationControl control, const char* caption) {
    auto* label = new QLabel(caption);
    label->setBuddy(Widget(control));
    EntryOf(control).labels.push_back(label);
    return label;
}

QWidget* TConfigurationControls::Widget(TConfigurationControl control) const { return EntryOf(control).widget; }

// A spin box gives its last interpreted value, not text still being typed, until
// InterpretSpinTexts has run. Any other kind of widget, or a control not made, gives an empty
// string.
std::string TConfigurationControls::Text(TConfigurationControl control) const {
    const QWidget* widget = Widget(control);
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text().toStdString();
    if (const auto* spin = qobject_cast<const QSpinBox*>(widget)) return std::to_string(spin->value());
    return "";
}

// For a spin box, text that is not a whole number after trimming leaves the value as it was. For
// example, " 30 " sets 30 and "30s" changes nothing.
void TConfigurationControls::SetText(TConfigurationControl control, const std::string& text) {
    const TEntry& entry = EntryOf(control);
    const QString value = AsQString(text);
    if (auto* edit = qobject_cast<QLineEdit*>(entry.widget)) {
        // A longer value already stored stays whole: the limit is for typing.
        edit->setMaxLength(std::max<int>(entry.iMaxLength, value.size()));
        edit->setText(value);
        // Shows the start of a long value rather than its end, with nothing selected.
        edit->home(false);
    } else if (auto* spin = qobject_cast<QSpinBox*>(entry.widget)) {
        bool number = false;
        const int parsed = value.trimmed().toInt(&number);
        if (number) spin->setValue(parsed);
    }
}

// Anything other than a button, or a control not made, reads as unchecked.
bool TConfigurationControls::Checked(TConfigurationControl control) const {
    const auto* button = qobject_cast<const QAbstractButton*>(Widget(control));
    return button != nullptr && button->isChecked();
}

void TConfigurationControls::SetChecked(TConfigurationControl control, bool checked) {
    const TEntry& entry = EntryOf(control);
    auto* button = qobject_cast<QAbstractButton*>(entry.widget);
    if (button == nullptr) return;
    // An exclusive pair refuses to uncheck its checked button; the port may ask for it.
    if (entry.group != nullptr && !checked) entry.group->setExclusive(false);
    button->setChecked(checked);
    if (entry.group != nullptr) entry.group->setExclusive(true);
}

// The control must have been made, since its widget is used without a null check. The same holds
// for SetVisible.
void TConfigurationControls::SetEnabled(TConfigurationControl control, bool enabled) {
    const TEntry& entry = EntryOf(control);
    entry.widget->setEnabled(enabled);
    for (QWidget* label : entry.labels) label->setEnabled(enabled);
}

void TConfigurationControls::SetVisible(TConfigurationControl control, bool visible) {
    const TEntry& entry = EntryOf(control);
    entry.widget->setVisible(visible);
    for (QWidget* label : entry.labels) label->setVisible(visible);
}

void TConfigurationControls::SetItems(TConfigurationControl control, const std::vector<std::string>& items) {
    auto* list = qobject_cast<QComboBox*>(Widget(control));
    if (list == nullptr) return;
    list->clear();
    for (const std::string& item : items) list->addItem(AsQString(item));
}

// -1 means no selection, or that the control is not a list.
int TConfigurationControls::ItemIndex(TConfigurationControl control) const {
    const auto* list = qobject_cast<const QComboBox*>(Widget(control));
    return list != nullptr ? list->currentIndex() : -1;
}

// Applies text typed but not yet taken as a value. Entries with no widget, or one that is not a
// spin box, are passed over because the cast yields null.
void TConfigurationControls::InterpretSpinTexts() {
    for (const TEntry& entry : _aEntries) {
        if (auto* spin = qobject_cast<QSpinBox*>(entry.widget)) spin->interpretText();
    }
}

// An index outside the list, such as 5 in a three-item list or -2, clears the selection instead of
// keeping the old one.
void TConfigurationControls::SetItemIndex(TConfigurationControl control, int index) {
    auto* list = qobject_cast<QComboBox*>(Widget(control));
    if (list == nullptr) return;
    list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}
