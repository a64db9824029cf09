/*
 * Implements the user-interface port over Qt windows: message boxes, the certificate dialog,
 * one-line tasks, the intro and calls forwarded to the main window. Every box and dialog runs
 * through _oModalWindows, which decides whether a person is asked at all; without one, the
 * unattended or cancelling answer is written to the log instead. The main window arrives later
 * through SetMainWindow: calls before that are dropped, except the login, which is remembered and
 * shown when it comes. DialogParent and OneLinePosition choose, in that order, the configuration
 * window, the main window or the intro.
 */
#include "gui/QtUserInterface.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <map>

#include "gui/DesktopOpener.h"
#include "gui/FCertificateData.h"
#include "gui/FConfigurationScreen.h"
#include "gui/FInfoOneLine.h"
#include "gui/FIntro.h"
#include "gui/FMain.h"
#include "shell/MessageBoxText.h"

namespace {

// One of the program's answers with its caption and the role Qt lays it out by.
struct TBoxButton {
    TMessageButton button;
    const char* text;
    QMessageBox::ButtonRole role;
};

// In the order the boxes show them, each with its mnemonic.
const TBoxButton kBoxButtons[] = {
    {mbYes, "&Yes", QMessageBox::YesRole},     {mbNo, "&No", QMessageBox::NoRole},
    {mbOK, "&OK", QMessageBox::AcceptRole},    {mbCancel, "&Cancel", QMessageBox::RejectRole},
    {mbHelp, "&Help", QMessageBox::HelpRole},
};

QMessageBox::Icon IconOf(TMessageKind kind) {
    switch (kind) {
        case TMessageKind::Warning: return QMessageBox::Warning;
        case TMessageKind::Error: return QMessageBox::Critical;
        case TMessageKind::Confirmation: return QMessageBox::Question;
        // Every other kind, information included, shows the information icon.
        default: return QMessageBox::Information;
    }
}

// A box closed without a button (its close box) answers as Escape would.
TMessageButton ClosedAnswer(const TMessageBoxRequest& request) {
    // Yes, No and Cancel answer Cancel; Yes and No answer No; OK alone answers the default button.
    if ((request.buttons & mbCancel) != 0) return mbCancel;
    if ((request.buttons & mbNo) != 0) return mbNo;
    return request.defaultButton;
}

}  // namespace

// Only references are kept: the intro, the one-line window and the opener must outlive this
// object.
TQtUserInterface::TQtUserInterface(TfmIntro& intro, TfmInfoOneLine& infoOneLine, const TDesktopOpener& opener)
    : _fmIntro(intro), _fmInfoOneLine(infoOneLine), _oOpener(opener) {}

TQtUserInterface::~TQtUserInterface() = default;

TConfigurationForm* TQtUserInterface::ConfigurationForm() {
    // Made on first request and given the shared modal-window tracker, so CloseAll also reaches
    // the configuration window.
    if (!_fmConfigurationScreen) _fmConfigurationScreen = std::make_unique<TfmConfigurationScreen>(_oModalWindows);
    return _fmConfigurationScreen.get();
}

// Open boxes and dialogs end with their cancelling answer, and any asked for later are not shown.
void TQtUserInterface::StopWaitingForAPerson() { _oModalWindows.CloseAll(); }

void TQtUserInterface::SetMainWindow(TfmMain* mainWindow) {
    _fmMain = mainWindow;
    // A login announced before the main window existed is shown on it now.
    if (_fmMain != nullptr && !_sLogin.empty()) _fmMain->ShowLogin(_sLogin);
}

TMessageButton TQtUserInterface::MessageBox(const TMessageBoxRequest& request) {
    // The unattended answer stands unless a person answers the shown box.
    TMessageButton answer = UnattendedAnswer(request);
    if (!Unattended()) {
        const std::optional<TMessageButton> shown = ShowMessageBox(request);
        if (shown) return *shown;
        // Open when the program was told to end: its cancelling answer, for the log too.
        answer = ClosedAnswer(request);
    }
    // Reached only when nobody answered, so each unattended or closed box leaves one log line.
    WriteLog(MessageBoxLogLine("unattended", request, answer));
    return answer;
}

std::optional<TMessageButton> TQtUserInterface::ShowMessageBox(const TMessageBoxRequest& request) {
    QMessageBox box(DialogParent());
    box.setWindowTitle(_sTitle);
    box.setIcon(IconOf(request.kind));
    box.setText(QString::fromStdString(MessageBoxPlainText(request.sText)));
    // Keyed by the button object, so the clicked button maps back to the program's answer.
    std::map<const QAbstractButton*, TMessageButton> answers;
    for (const TBoxButton& entry : kBoxButtons) {
        if ((request.buttons & entry.button) == 0) continue;
        QPushButton* button = box.addButton(entry.text, entry.role);
        answers[button] = entry.button;
        if (entry.button == request.defaultButton) box.setDefaultButton(button);
        if (entry.button == mbHelp) {
            // Help opens the topic and leaves the box open for the answer.
            QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);
            QObject::connect(button, &QAbstractButton::clicked, &box,
                             [this, &box, context = request.iHelpContext] { ShowHelpTopic(context, &box); });
        }
    }
    // None when the box was not shown or was closed because the program is to end; MessageBox then
    // falls back to the closing answer.
    if (!_oModalWindows.Run(box, [&box] { return box.exec(); })) return std::nullopt;
    const auto answer = answers.find(box.clickedButton());
    // A box closed without one of its buttons, by its close box or Escape, answers as ClosedAnswer
    // decides.
    return answer != answers.end() ? answer->second : ClosedAnswer(request);
}

void TQtUserInterface::ShowHelpTopic(std::int32_t helpContext, QWidget* parent) {
    const std::string failure = _oOpener.OpenHelpTopic(_sHelpFile, helpContext);
    // An empty text means the topic opened; any other text is the failure, shown over the given
    // parent.
    if (failure.empty()) return;
    QMessageBox::warning(parent, _sTitle, QString::fromStdString(failure));
}

void TQtUserInterface::ReportUnexpectedError(const std::string& text) {
    // Logged first, so the error is in the log even when nobody sees the box.
    WriteLog("error-unexpected error in the user interface: " + text);
    // Through MessageBox, so an unattended program only logs it; the guarded application keeps a
    // failure inside this box from starting another report.
    MessageBox({TMessageKind::Error,
                "An unexpected error occurred:\r\n\r\n" + text + "\r\n\r\nThe program goes on; the log holds this error.",
                mbOK, mbOK, 0});
}

void TQtUserInterface::RunOneLineTask(const std::string& info, const TObjectProc& task) {
    // The window is placed at the configuration or main window, or near the screen's middle,
    // before it runs the task modally.
    const QPoint at = OneLinePosition();
    _fmInfoOneLine.SetInfo(info, at.x(), at.y());
    _fmInfoOneLine.SetProcTask(task);
    _fmInfoOneLine.ShowModal();
}

bool TQtUserInterface::RunOneLineFuncTask(const std::string& info, const TObjectBooleanFunc& task) {
    const QPoint at = OneLinePosition();
    _fmInfoOneLine.SetInfo(info, at.x(), at.y());
    _fmInfoOneLine.SetFuncTask(task);
    _fmInfoOneLine.ShowModal();
    // Read after ShowModal returns, when the task has run.
    return _fmInfoOneLine.FuncResult();
}

void TQtUserInterface::ProcessMessages() { QCoreApplication::processEvents(); }

void TQtUserInterface::ShowIntro() { _fmIntro.ShowIntro(); }

void TQtUserInterface::HideIntro() { _fmIntro.HideIntro(); }

void TQtUserInterface::ShowInfo(const std::string& info) { _fmIntro.ShowInfo(info); }

void TQtUserInterface::AnnounceProgramState(std::int32_t state) {
    // Dropped while no main window is set.
    if (_fmMain != nullptr) _fmMain->AnnounceProgramState(state);
}

void TQtUserInterface::MinimiseMainWindow() {
    if (_fmMain != nullptr) _fmMain->MinimiseToTray();
}

void TQtUserInterface::ShowLogin(const std::string& login) {
    // Kept so SetMainWindow can show it on a main window that comes later.
    _sLogin = login;
    if (_fmMain != nullptr) _fmMain->ShowLogin(login);
}

bool TQtUserInterface::ConfirmCertificate(const TCertificateConfirmation& certificate) {
    // Stays empty when nobody answers, and then no dialog is built.
    std::optional<int> answer;
    if (!Unattended()) {
        TfmCertificateData dialog(DialogParent(), [this](std::int32_t helpContext, QWidget* parent) {
            ShowHelpTopic(helpContext, parent);
        });
        dialog.FillForm(certificate.rDialog);
        answer = _oModalWindows.Run(dialog, [&dialog] { return dialog.ShowForm(); });
    }
    // Trust on first use needs a person who looks at the certificate.
    if (!answer && certificate.lWithConfirmation) {
        WriteLog("unattended certificate confirmation: certificate of " + certificate.sHost + " not accepted");
    }
    // True only for an accepting answer on a certificate that asks for confirmation; an empty
    // answer compares unequal, so unattended always gives false.
    return answer == TfmCertificateData::kAccepted && certificate.lWithConfirmation;
}

void TQtUserInterface::SetBusyCursor(bool busy) {
    // Qt stacks override cursors and each set needs one restore; the flag keeps them paired when
    // the same state is asked twice.
    if (busy == _lBusyCursor) return;
    _lBusyCursor = busy;
    if (busy) {
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    } else {
        QGuiApplication::restoreOverrideCursor();
    }
}

void TQtUserInterface::SetApplicationTitle(const std::string& title) {
    // Not the application's display name: Qt would append that to every window's caption.
    _sTitle = QString::fromStdString(title);
}

bool TQtUserInterface::ConfigurationShown() const {
    // A configuration window that exists but is hidden counts as not shown.
    return _fmConfigurationScreen != nullptr && _fmConfigurationScreen->isVisible();
}

QWidget* TQtUserInterface::DialogParent() const {
    // A box over a window that is hidden in the tray would be placed where nobody looks;
    // while the program starts it belongs to the splash, which it must not hide behind.
    // The configuration window asks its own questions.
    if (ConfigurationShown()) return _fmConfigurationScreen.get();
    // A hidden or minimised main window is skipped; a null parent makes a top-level box.
    if (_fmMain != nullptr && _fmMain->isVisible() && !_fmMain->isMinimized()) return _fmMain;
    if (_fmIntro.isVisible()) return &_fmIntro;
    return nullptr;
}

QPoint TQtUserInterface::OneLinePosition() const {
    if (ConfigurationShown()) return _fmConfigurationScreen->pos();
    // The main window's position is used even while it hides in the tray.
    if (_fmMain != nullptr) return _fmMain->pos();
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the window goes to the origin.
    return screen != nullptr ? screen->availableGeometry().center() - QPoint(150, 60) : QPoint(0, 0);
}

void TQtUserInterface::WriteLog(const std::string& line) const {
    // Lines are dropped while no log writer is set.
    if (_fWriteLogLine) _fWriteLogLine(line);
}

void TQtUserInterface::ShowNotification(const std::string& title, const std::string& text, bool trouble) {
    // Notify shows nothing unless the tray icon is active, so with the window open nothing
    // appears.
    if (_fmMain != nullptr) _fmMain->tiTray.Notify(title, text, trouble);
}
