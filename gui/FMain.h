#pragma once
// The main window: the newest log lines, the machine ID, the counters and the login in
// the status bar, the buttons, and the tray icon while minimised. It draws and forwards:
// what it decides (transitions, counters, automatic start, the session's end) is
// TMainWindowRole's, what each state shows is PresentationOfState's.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/MainWindowTray.h"
#include "shell/MainLoopRequests.h"
#include "shell/MainWindowRole.h"

class TController;
class TDesktopOpener;
class TQtMessagePoster;
class TQtUserInterface;

class TfmMain : public QMainWindow {
    Q_OBJECT
public:
    // Attaches the log list, runs the paused log writer and becomes the poster's target.
    TfmMain(TController& controller, TQtUserInterface& userInterface, TQtMessagePoster& poster,
            const TDesktopOpener& opener, std::vector<std::string> arguments);
    ~TfmMain() override;

    // Shows the window (or only the tray, when it starts there) and activates it once,
    // also where no window manager activates it.
    void ShowAtStart();
    void AnnounceProgramState(std::int32_t state);
    void ShowLogin(const std::string& login);
    // Into the tray, or minimised where there is none, as a person's minimising does.
    void MinimiseToTray();
    // The desktop session ends: leave the state, close, and let the session go on.
    void EndOfSessionQuery();

    QGroupBox* gbLogFile;
    QLabel* lblLicence;
    QLineEdit* edLicence;
    QPlainTextEdit* meStatus;
    QPushButton* btnShowLog;
    QGroupBox* gbButtons;
    QPushButton* btnStart;
    QPushButton* btnStop;
    QPushButton* btnSetup;
    QPushButton* btnHelp;
    QPushButton* btnExit;
    QLabel* sbQueue;
    QLabel* sbProcessed;
    QLabel* sbErrors;
    QLabel* sbLogin;
    QLabel* sbPicture;
    TMainWindowTray tiTray;

signals:
    // The program reached a final state; the message loop is to end.
    void ProgramFinished();

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    QWidget* CreateLogArea();
    QWidget* CreateButtonArea();
    void CreateStatusBar();
    void CreateKeys();
    void ConnectButtons();

    void OnActivate();
    void OnWindowMessage(unsigned message, std::intptr_t wParam, std::intptr_t lParam);
    void ShowNewLogLines();
    void WriteCounters();
    void HideInTray();
    void RestoreFromTray();
    // A request that may change the state; once the state is final, the window finishes.
    void Request(std::function<void()> request);
    // The same, with nobody to answer its questions.
    void RequestUnattended(std::function<void()> request);
    // An end asked from outside: unattended, and the person the running request is
    // waiting for is no longer waited for.
    void RequestEnd(std::function<void()> request);
    void FinishIfFinal();
    void PressDefaultButton();
    void PressCancelButton();

    TController& _oController;
    TQtUserInterface& _oUserInterface;
    TQtMessagePoster& _oPoster;
    const TDesktopOpener& _oOpener;
    TMainWindowRole _oRole;
    TMainLoopRequests _oRequests;
    std::vector<std::string> _slMemoLines;
    QPushButton* _btnDefault = nullptr;
    QPushButton* _btnCancel = nullptr;
    bool _lFinished = false;
};
