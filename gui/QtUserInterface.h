#pragma once
// The user-interface port on Qt: message boxes with their Help buttons, the one-line
// window, the splash window, the main window's display, the configuration window and
// the certificate dialog. While the program is told to
// end (a termination signal, the session's end) nobody is there to answer: the windows
// open then close with their cancelling answers, and boxes asked for later are not shown
// but logged, and take the answer the headless program gives.
#include <QPoint>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "gui/ModalWindows.h"
#include "shell/UserInterface.h"

class TDesktopOpener;
class TfmConfigurationScreen;
class TfmInfoOneLine;
class TfmIntro;
class TfmMain;
class QWidget;

class TQtUserInterface : public TUserInterface {
public:
    TQtUserInterface(TfmIntro& intro, TfmInfoOneLine& infoOneLine, const TDesktopOpener& opener);
    ~TQtUserInterface() override;

    // The main window once it exists; it shows the states and the login from then on.
    void SetMainWindow(TfmMain* mainWindow);
    void SetUnattended(bool unattended) { _oModalWindows.SetUnattended(unattended); }
    bool Unattended() const override { return _oModalWindows.Unattended(); }
    // The program was told to end from outside (a termination signal, the end of the
    // session): nobody answers from now on, and every window a person was asked in (the
    // configuration window and each box or dialog above it) closes with its cancelling
    // answer, so that the request to end need not wait for them.
    void StopWaitingForAPerson();
    // An error nobody expected: into the log and in front of the person.
    void ReportUnexpectedError(const std::string& text);
    // Opens the help at the topic, or says why it cannot.
    void ShowHelpTopic(std::int32_t helpContext, QWidget* parent);

    TMessageButton MessageBox(const TMessageBoxRequest& request) override;
    void RunOneLineTask(const std::string& info, const TObjectProc& task) override;
    bool RunOneLineFuncTask(const std::string& info, const TObjectBooleanFunc& task) override;
    void ProcessMessages() override;
    void ShowIntro() override;
    void HideIntro() override;
    void ShowInfo(const std::string& info) override;
    void AnnounceProgramState(std::int32_t state) override;
    void ShowLogin(const std::string& login) override;
    void MinimiseMainWindow() override;
    void SetHelpFile(const std::string& fileName) override { _sHelpFile = fileName; }
    std::string HelpFile() const override { return _sHelpFile; }
    // The controller makes the configuration screen over this front end's window.
    TConfigurationScreenPort* ConfigurationScreen(TLogData&) override { return nullptr; }
    // The configuration window, made at the first call and the same from then on.
    TConfigurationForm* ConfigurationForm() override;
    TfmConfigurationScreen* ConfigurationWindow() const { return _fmConfigurationScreen.get(); }
    void AttachLog(TObjectProcStr1 writeLogLine) override { _fWriteLogLine = std::move(writeLogLine); }
    bool ConfirmCertificate(const TCertificateConfirmation& certificate) override;
    void ShowHelpTopic(std::int32_t helpContext) override { ShowHelpTopic(helpContext, DialogParent()); }
    void SetBusyCursor(bool busy) override;
    void SetApplicationTitle(const std::string& title) override;
    void ShowNotification(const std::string& title, const std::string& text, bool trouble) override;

private:
    // None when the box was closed because the program is to end.
    std::optional<TMessageButton> ShowMessageBox(const TMessageBoxRequest& request);
    QWidget* DialogParent() const;
    bool ConfigurationShown() const;
    QPoint OneLinePosition() const;
    void WriteLog(const std::string& line) const;

    TfmIntro& _fmIntro;
    TfmInfoOneLine& _fmInfoOneLine;
    const TDesktopOpener& _oOpener;
    TfmMain* _fmMain = nullptr;
    std::unique_ptr<TfmConfigurationScreen> _fmConfigurationScreen;
    TModalWindows _oModalWindows;
    bool _lBusyCursor = false;
    std::string _sHelpFile;
    std::string _sLogin;
    QString _sTitle = "ZELKO KMR Transfer";
    TObjectProcStr1 _fWriteLogLine;
};
