#include "gui/ModalWindows.h"

#include <QApplication>
#include <QDialog>

std::optional<int> TModalWindows::Run(QDialog& window, const std::function<int()>& exec) {
    if (_lUnattended) return std::nullopt;
    const std::size_t depth = _aOpen.size();
    _aOpen.push_back({&window, false});
    struct TLeave {
        std::vector<TOpenWindow>& open;
        std::size_t depth;
        ~TLeave() { open.resize(depth); }
    } leave{_aOpen, depth};
    const int result = exec();
    if (_aOpen[depth].lClosed) return std::nullopt;
    return result;
}

bool TModalWindows::Holds(const QDialog* window) const {
    for (const TOpenWindow& open : _aOpen) {
        if (open.window == window) return true;
    }
    return false;
}

void TModalWindows::CloseAll() {
    _lUnattended = true;
    // Innermost first: each loop that ends returns into one that is ending too.
    for (auto open = _aOpen.rbegin(); open != _aOpen.rend(); ++open) {
        open->lClosed = true;
        // Not through the window's own Cancel: a window busy with a save refuses that.
        if (open->window) open->window->done(QDialog::Rejected);
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        // A window that waits for its task (the one-line window) refuses, and ends with it.
        if (dialog != nullptr && dialog->isVisible() && dialog->isModal() && !Holds(dialog)) dialog->reject();
    }
}
