/*
 * Keeps each registered field's palette in step with its focus, its enabled state and a single
 * faulty mark. Add tags the widget with a dynamic property and filters its events, and the filter
 * repaints it on focus and enable changes. MarkFaulty and UnmarkFaulty move the one mark, handing
 * the widget back its own background filling when the mark leaves. Paint rebuilds the whole
 * palette from the application's palette each time, so no order of these calls leaves an old
 * colour behind.
 */
#include "gui/FieldColours.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>

// The property is what IsField reads later, so a widget that is only ever marked faulty, never
// added, is treated as a check box rather than a field.
void TFieldColours::Add(QWidget* field) {
    field->setProperty("colouredField", true);
    field->installEventFilter(this);
    Paint(field);
}

// Unmarking first keeps at most one widget marked and restores the previous one; the filling is
// saved before Paint may switch it on.
void TFieldColours::MarkFaulty(QWidget* widget) {
    UnmarkFaulty();
    _wFaulty = widget;
    _lFaultyFilled = widget->autoFillBackground();
    Paint(widget);
}

void TFieldColours::UnmarkFaulty() {
    QWidget* widget = _wFaulty;
    // Cleared before Paint, which compares against _wFaulty and would otherwise paint the widget
    // red again; a deleted widget reads as null through the QPointer and is skipped.
    _wFaulty = nullptr;
    if (widget == nullptr) return;
    widget->setAutoFillBackground(_lFaultyFilled);
    Paint(widget);
}

bool TFieldColours::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::EnabledChange: Paint(static_cast<QWidget*>(watched)); break;
        default: break;
    }
    // False, so the field still handles its own focus and enable events; the filter only repaints.
    return false;
}

bool TFieldColours::IsField(const QWidget* widget) const { return widget->property("colouredField").toBool(); }

void TFieldColours::Paint(QWidget* widget) const {
    // Built afresh from the style's colours each time, so no state leaves a trace.
    QPalette palette = QApplication::palette(widget);
    const QColor buttonFace = palette.color(QPalette::Active, QPalette::Button);
    // The mark outranks focus: a faulty field that takes the focus stays red.
    const bool faulty = widget == _wFaulty;
    if (faulty) {
        for (const auto role : {QPalette::Base, QPalette::Button, QPalette::Window}) {
            palette.setColor(role, kFaultyColour);
        }
        for (const auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText}) {
            palette.setColor(role, Qt::white);
        }
        // A check box has no field of its own: its background shows the mark.
        if (!IsField(widget)) widget->setAutoFillBackground(true);
    } else if (IsField(widget)) {
        const QColor background = widget->hasFocus() ? kFocusColour : QColor(Qt::white);
        palette.setColor(QPalette::Active, QPalette::Base, background);
        palette.setColor(QPalette::Inactive, QPalette::Base, background);
        // A list without a text field draws itself as a button.
        if (qobject_cast<QComboBox*>(widget) != nullptr) {
            palette.setColor(QPalette::Active, QPalette::Button, background);
            palette.setColor(QPalette::Inactive, QPalette::Button, background);
        }
        // The button face was read from the untouched palette above, before any colour was
        // changed.
        palette.setColor(QPalette::Disabled, QPalette::Base, buttonFace);
    }
    widget->setPalette(palette);
}
