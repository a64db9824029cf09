#include "gui/PaintNow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>
#include <QWindow>

namespace {
constexpr int kExposeWaitMilliseconds = 500;
constexpr int kExposeCheckMilliseconds = 5;
}  // namespace

void PaintNow(QWidget& window) {
    // An X server maps a window a little after it was asked to; what is painted before
    // that is lost, and the blocked thread would leave the window empty.
    QElapsedTimer waited;
    waited.start();
    while (window.isVisible() && (window.windowHandle() == nullptr || !window.windowHandle()->isExposed()) &&
           waited.elapsed() < kExposeWaitMilliseconds) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // processEvents returns at once when nothing is pending: no busy wait meanwhile.
        QThread::msleep(kExposeCheckMilliseconds);
    }
    window.repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
