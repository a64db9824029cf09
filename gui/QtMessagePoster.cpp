#include "gui/QtMessagePoster.h"

#include <QCoreApplication>

TQtMessagePoster::~TQtMessagePoster() {
    for (TWindowMessageEvent* event : _aKept) delete event;
}

void TQtMessagePoster::Post(unsigned message, std::intptr_t wParam, std::intptr_t lParam) {
    auto* event = new TWindowMessageEvent(message, wParam, lParam);
    std::lock_guard lock(_mutex);
    // Qt's event queue is safe to post to from any thread; the target never changes
    // while the lock is held, so it cannot vanish under the post.
    if (_oTarget != nullptr) {
        QCoreApplication::postEvent(_oTarget, event);
    } else {
        _aKept.push_back(event);
    }
}

void TQtMessagePoster::SetTarget(QObject* target) {
    std::lock_guard lock(_mutex);
    _oTarget = target;
    if (_oTarget == nullptr) return;
    for (TWindowMessageEvent* event : _aKept) QCoreApplication::postEvent(_oTarget, event);
    _aKept.clear();
}
