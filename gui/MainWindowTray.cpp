/*
 * Wraps one QSystemTrayIcon. Show sets its picture and hint whether it is visible or not, Activate
 * and Deactivate show and hide it, and Notify sends a message only while it is shown; clicks on
 * the icon or on a message leave as Clicked.
 */
#include "gui/MainWindowTray.h"

#include "gui/Pictures.h"

TMainWindowTray::TMainWindowTray(QObject* parent) : QObject(parent) {
    _oIcon.setIcon(pictures::Tray(tpNotWatching));
    connect(&_oIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A context activation (the menu button) is not a click; every other reason is.
        if (reason != QSystemTrayIcon::Context) emit Clicked();
    });
    connect(&_oIcon, &QSystemTrayIcon::messageClicked, this, &TMainWindowTray::Clicked);
}

bool TMainWindowTray::Notify(const std::string& title, const std::string& text, bool trouble) {
    if (!IsActive()) return false;
    const QString qTitle = QString::fromStdString(title);
    const QString qText = QString::fromStdString(text);
    _oIcon.showMessage(qTitle, qText, trouble ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
    emit Notified(qTitle, qText);
    return true;
}

void TMainWindowTray::Show(const TTrayPresentation& presentation) {
    _oIcon.setIcon(pictures::Tray(presentation.iPicture));
    _oIcon.setToolTip(QString::fromStdString(presentation.sHint));
}

bool TMainWindowTray::Activate() {
    // Asked again on each activation, so a test's replacement applies at once.
    if (!fAvailable()) return false;
    _oIcon.show();
    return true;
}

void TMainWindowTray::Deactivate() { _oIcon.hide(); }
