/*
 * Keeps the whole text apart and elides it again to the current width on each set and each resize.
 */
#include "gui/ElidedLabel.h"

TElidedLabel::TElidedLabel() {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void TElidedLabel::SetFullText(const QString& text) {
    _sFullText = text;
    Elide();
    updateGeometry();
}

// A minimum width of 0 lets layouts shrink the label, and eliding absorbs the loss.
QSize TElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void TElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Elide();
}

void TElidedLabel::Elide() { setText(fontMetrics().elidedText(_sFullText, Qt::ElideRight, std::max(width(), 1))); }
