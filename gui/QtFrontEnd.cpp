/*
 * Builds the Qt front end in member order: the signal watcher, the guarded application, then the
 * intro, the one-line window and the user-interface port over them. CreateWindows adds the main
 * and start-information windows once the controller exists, and RunMessageLoop wires the finish
 * and session-end signals before it shows the window and runs Qt's loop. A termination signal
 * always becomes a posted message; while the application object is alive it also queues EndStart.
 */
#include "gui/QtFrontEnd.h"

#include <QMetaObject>
#include <QSessionManager>

#include "foundation/VeltEnvironment.h"
#include "gui/FInfoOneLine.h"
#include "gui/FInfoOnStartup.h"
#include "gui/FIntro.h"
#include "gui/FMain.h"
#include "gui/Pictures.h"
#include "gui/QtUserInterface.h"
#include "shell/MainLoopRequests.h"

TQtFrontEnd::TQtFrontEnd(int& argc, char** argv, std::vector<std::string> arguments)
    : _slArguments(std::move(arguments)),
      _oSignals([this](platform::TTerminationRequest request) {
          // Posted from the watcher's thread; the poster keeps the message until the main window
          // becomes its target.
          _oPoster.Post(request == platform::TTerminationRequest::Exit ? WM_EXIT_REQUESTED : WM_SESSION_ENDING, 0, 0);
          // The watcher outlives the application object: after that, only the post is made.
          std::lock_guard lock(_mApplicationReady);
          // Queued onto the user-interface thread, because EndStart closes windows there.
          if (_lApplicationReady) QMetaObject::invokeMethod(&_oApplication, [this] { EndStart(); }, Qt::QueuedConnection);
      }),
      _oApplication(argc, argv) {
    QApplication::setApplicationName("zelkotransfer");
    QApplication::setWindowIcon(pictures::Application());
    // The window may hide in the tray while the one-line window closes: only the program ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    _fmIntro = std::make_unique<TfmIntro>(ProgramCredits(), _slArguments);
    _fmInfoOneLine = std::make_unique<TfmInfoOneLine>();
    _ocUserInterface = std::make_unique<TQtUserInterface>(*_fmIntro, *_fmInfoOneLine, _oOpener);
    _oApplication.SetErrorReporter([this](const std::string& text) { _ocUserInterface->ReportUnexpectedError(text); });
    // Set only after the application object and the user interface are complete; a signal before
    // this point only posts.
    std::lock_guard lock(_mApplicationReady);
    _lApplicationReady = true;
}

void TQtFrontEnd::EndStart() {
    // Once the main window exists, it takes the request from the poster.
    if (!_fmMain) _ocUserInterface->StopWaitingForAPerson();
}

TQtFrontEnd::~TQtFrontEnd() {
    {
        std::lock_guard lock(_mApplicationReady);
        // Cleared first, under the same mutex the watcher checks, so no new call is queued while
        // the windows are torn down.
        _lApplicationReady = false;
    }
    // The reporter reaches into the user interface, so it is dropped before anything else goes.
    _oApplication.SetErrorReporter({});
    _fmInfoOnStartup.reset();
    _fmMain.reset();
}

TUserInterface& TQtFrontEnd::UserInterface() { return *_ocUserInterface; }

void TQtFrontEnd::CreateWindows(TController& controller) {
    _fmMain = std::make_unique<TfmMain>(controller, *_ocUserInterface, _oPoster, _oOpener, _slArguments);
    _fmInfoOnStartup = std::make_unique<TfmInfoOnStartup>();
}

int TQtFrontEnd::RunMessageLoop() {
    QObject::connect(
        _fmMain.get(), &TfmMain::ProgramFinished, &_oApplication, [] { QCoreApplication::exit(kExitNormal); },
        Qt::QueuedConnection);
    // The session manager asks before the desktop session ends; the main window answers through
    // its end-of-session query.
    QObject::connect(&_oApplication, &QGuiApplication::commitDataRequest, _fmMain.get(),
                     [this](QSessionManager&) { _fmMain->EndOfSessionQuery(); });
    _fmMain->ShowAtStart();
    return QApplication::exec();
}
