#pragma once
// The windowed program's parts on a real controller in a sandbox, run offscreen: the
// poster, the user-interface port with its splash and one-line windows, and the main
// window. The desktop's opener only records what it was asked to open. Helpers pump the
// Qt event loop while they wait, and answer the next message box as a person would.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "config/OConfigurationData.h"
#include "config/OConfigurator.h"
#include "foundation/VeltEnvironment.h"
#include "gui/DesktopOpener.h"
#include "gui/FInfoOneLine.h"
#include "gui/FIntro.h"
#include "gui/FMain.h"
#include "gui/GuardedApplication.h"
#include "gui/QtMessagePoster.h"
#include "gui/QtUserInterface.h"
#include "shell/OController.h"
#include "tests/support/AgentConfiguration.h"
#include "tests/support/Ports.h"
#include "tests/support/Sandbox.h"

// Waits for the condition while the Qt event loop runs.
inline bool waitForPumping(const std::function<bool()>& condition, int milliseconds = 10000) {
    return QTest::qWaitFor(condition, milliseconds);
}

// The next modal window of that type, once it is up, goes to answer(), which usually
// closes it.
template <typename TWindow>
std::shared_ptr<bool> AnswerNextWindow(std::function<void(TWindow&)> answer) {
    auto seen = std::make_shared<bool>(false);
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, seen, answer] {
        auto* window = dynamic_cast<TWindow*>(QApplication::activeModalWidget());
        if (window == nullptr || !window->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        *seen = true;
        answer(*window);
    });
    timer->start(20);
    return seen;
}

// The next message box that opens: its text, then the button whose caption (without its
// mnemonic) is given is pressed, after before() ran while the box is up.
struct TBoxAnswer {
    QString sText;
    bool lSeen = false;
};
inline std::shared_ptr<TBoxAnswer> AnswerNextBox(const QString& button, std::function<void()> before = {}) {
    auto answer = std::make_shared<TBoxAnswer>();
    AnswerNextWindow<QMessageBox>([answer, button, before](QMessageBox& box) {
        answer->sText = box.text();
        answer->lSeen = true;
        if (before) before();
        for (QAbstractButton* candidate : box.buttons()) {
            if (candidate->text().remove('&') == button) {
                candidate->click();
                return;
            }
        }
        QFAIL(qPrintable("no button " + button + " in the box: " + box.text()));
    });
    return answer;
}

class TGuiAgent {
public:
    using TEdit = std::function<void(TConfigurationDataRecord&)>;

    // An FTP configuration (watching starts without a server) with one rule.
    explicit TGuiAgent(const TEdit& edit = {}, std::vector<std::string> arguments = {})
        : _slArguments(std::move(arguments)) {
        sandbox.platform.lRunningElevated = true;
        TEnvironmentOptions options;
        options.lCreateCommonApplicationDataPath = true;
        options.lCreateUserLocalTempPath = true;
        environment = std::make_unique<TEnvironment>(options, sandbox.platform);
        opener.fOpenUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        intro = std::make_unique<TfmIntro>(ProgramCredits(), _slArguments);
        ui = std::make_unique<TQtUserInterface>(*intro, oneLine, opener);
        if (auto* application = dynamic_cast<TGuardedApplication*>(QApplication::instance())) {
            application->SetErrorReporter([this](const std::string& text) { ui->ReportUnexpectedError(text); });
        }
        StoreConfiguration(edit);
    }
    ~TGuiAgent() {
        if (auto* application = dynamic_cast<TGuardedApplication*>(QApplication::instance())) {
            application->SetErrorReporter({});
        }
        main.reset();
        controller.reset();
    }

    void StoreConfiguration(const TEdit& edit) { StoreAgentConfiguration(*environment, sandbox, tptFtp, edit); }
    std::string Dir(const std::string& relative) const { return sandbox.Folder(relative); }

    // The controller and the main window, shown and activated once as at start.
    void Start() {
        TControllerOptions options;
        options.sFileQueueMutexName = "ZELKOTEST_GUI_" + std::to_string(getpid());
        controller = std::make_unique<TController>(*environment, *ui, &poster, options);
        main = std::make_unique<TfmMain>(*controller, *ui, poster, opener, _slArguments);
        QObject::connect(main.get(), &TfmMain::ProgramFinished, [this] { lFinished = true; });
        main->ShowAtStart();
        QVERIFY(waitForPumping([this] { return main->windowTitle().contains(" - "); }));
    }
    std::int32_t State() const { return controller->CurrentState(); }
    std::string Log() const {
        return TSandbox::ReadFile(environment->Paths().sCommonApplicationData + "zelkotransfer.log");
    }
    bool LogHolds(const std::string& text) const {
        return waitForPumping([&] { return Log().find(text) != std::string::npos; });
    }

    TSandbox sandbox;
    std::unique_ptr<TEnvironment> environment;
    TQtMessagePoster poster;
    TDesktopOpener opener;
    std::vector<QUrl> opened;
    std::unique_ptr<TfmIntro> intro;
    TfmInfoOneLine oneLine;
    std::unique_ptr<TQtUserInterface> ui;
    std::unique_ptr<TController> controller;
    std::unique_ptr<TfmMain> main;
    bool lFinished = false;

private:
    std::vector<std::string> _slArguments;
};

// A test program's main: the guarded application, offscreen unless told otherwise.
#define ZELKO_GUI_TEST_MAIN(TestClass)                            \
    int main(int argc, char** argv) {                             \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {     \
            qputenv("QT_QPA_PLATFORM", "offscreen");              \
        }                                                         \
        TGuardedApplication application(argc, argv);              \
        application.setQuitOnLastWindowClosed(false);             \
        TestClass test;                                           \
        return QTest::qExec(&test, argc, argv);                   \
    }
