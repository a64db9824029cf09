#pragma once
// Paints a window at once, for the windows whose owner then blocks the user-interface
// thread (the splash during the start, the one-line window during its task).
class QWidget;

// Waits until the desktop shows the window (half a second at most), then paints it.
void PaintNow(QWidget& window);
