#pragma once
// The windowed front end: the application object, the splash, main, one-line and
// information windows, the message poster and the user-interface port on Qt. The
// termination signals act as the Exit button answered "Yes", the desktop session's end
// as the end-of-session query.
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "foundation/platform/TerminationSignals.h"
#include "gui/DesktopOpener.h"
#include "gui/GuardedApplication.h"
#include "gui/QtMessagePoster.h"
#include "shell/ProgramBody.h"

class TfmInfoOneLine;
class TfmInfoOnStartup;
class TfmIntro;
class TfmMain;
class TQtUserInterface;

class TQtFrontEnd : public TFrontEnd {
public:
    // A display must be available (platform::DisplayAvailable). Create it before any
    // other thread exists: it takes the termination signals for itself.
    TQtFrontEnd(int& argc, char** argv, std::vector<std::string> arguments);
    ~TQtFrontEnd() override;

    TUserInterface& UserInterface() override;
    TMessagePoster* Poster() override { return &_oPoster; }
    void CreateWindows(TController& controller) override;
    int RunMessageLoop() override;

private:
    // Told to end before the main window exists: nobody answers from now on, and the box
    // the start is waiting on closes.
    void EndStart();

    std::vector<std::string> _slArguments;
    TQtMessagePoster _oPoster;
    std::mutex _mApplicationReady;
    bool _lApplicationReady = false;
    // Before the application object, whose threads must inherit the blocked signals.
    platform::TTerminationSignalWatcher _oSignals;
    TGuardedApplication _oApplication;
    TDesktopOpener _oOpener;
    std::unique_ptr<TfmIntro> _fmIntro;
    std::unique_ptr<TfmInfoOneLine> _fmInfoOneLine;
    std::unique_ptr<TQtUserInterface> _ocUserInterface;
    std::unique_ptr<TfmMain> _fmMain;
    std::unique_ptr<TfmInfoOnStartup> _fmInfoOnStartup;
};
