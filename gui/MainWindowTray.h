#pragma once
// The notification-area icon of the main window. Its hint and picture follow the program
// whether it is active (shown) or not. Where the desktop has no notification area it is
// never activated, so the window minimises normally instead of hiding where nobody could
// get it back.
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <string>

#include "shell/MainWindowPresentation.h"

class TMainWindowTray : public QObject {
    Q_OBJECT
public:
    explicit TMainWindowTray(QObject* parent = nullptr);

    // Whether the desktop has a notification area; tests stand in for the desktop.
    std::function<bool()> fAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

    void Show(const TTrayPresentation& presentation);
    // False, and nothing shown, without a notification area.
    bool Activate();
    void Deactivate();
    bool IsActive() const { return _oIcon.isVisible(); }
    // A desktop notification from the icon (the freedesktop notification service, where
    // the desktop runs one). Only while the icon is shown: with the window open, the
    // window says it. False when nothing was shown.
    bool Notify(const std::string& title, const std::string& text, bool trouble);
    const QSystemTrayIcon& Icon() const { return _oIcon; }

signals:
    // The icon or one of its notifications was clicked.
    void Clicked();
    void Notified(const QString& title, const QString& text);

private:
    QSystemTrayIcon _oIcon;
};
