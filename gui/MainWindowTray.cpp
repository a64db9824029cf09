#include "gui/MainWindowTray.h"

#include "gui/Pictures.h"

TMainWindowTray::TMainWindowTray(QObject* parent) : QObject(parent) {
    _oIcon.setIcon(pictures::Tray(tpNotWatching));
    connect(&_oIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Context) emit Clicked();
    });
}

void TMainWindowTray::Show(const TTrayPresentation& presentation) {
    _oIcon.setIcon(pictures::Tray(presentation.iPicture));
    _oIcon.setToolTip(QString::fromStdString(presentation.sHint));
}

bool TMainWindowTray::Activate() {
    if (!fAvailable()) return false;
    _oIcon.show();
    return true;
}

void TMainWindowTray::Deactivate() { _oIcon.hide(); }
