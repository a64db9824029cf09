#pragma once
// The small modal "please wait" window: shows one line while it runs a task of its caller
// on the user-interface thread, and closes itself when the task returns.
#include <QDialog>
#include <QLabel>
#include <exception>
#include <string>

#include "foundation/VeltCallbacks.h"

class TfmInfoOneLine : public QDialog {
    Q_OBJECT
public:
    TfmInfoOneLine();

    // x, y: the caller's left and top edges; the window goes 20 pixels right and down.
    void SetInfo(const std::string& infoMsg, int x, int y);
    void SetProcTask(TObjectProc procTask);
    void SetFuncTask(TObjectBooleanFunc funcTask);
    // Shows the window modally until the task has run. A task's exception is raised here,
    // to the caller, after the window has closed.
    int ShowModal();
    bool FuncResult() const { return _lFuncResult; }

    QLabel* stInfo;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Escape must not end the wait: only the task's return does.
    void reject() override {}

private:
    void RunTask();
    void Clear();

    std::string _sInfoMsg;
    TObjectProc _procTask;
    TObjectBooleanFunc _funcTask;
    bool _lFuncResult = false;
    bool _lRunning = false;
    std::exception_ptr _eTaskError;
};
