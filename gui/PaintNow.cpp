#include "gui/PaintNow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>

namespace {
constexpr int kExposeWaitMilliseconds = 500;
}  // namespace

void PaintNow(QWidget& window) {
    // An X server maps a window a little after it was asked to; what is painted before
    // that is lost, and the blocked thread would leave the window empty.
    QElapsedTimer waited;
    waited.start();
    while (window.isVisible() && (window.windowHandle() == nullptr || !window.windowHandle()->isExposed()) &&
           waited.elapsed() < kExposeWaitMilliseconds) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    }
    window.repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
