#pragma once
// The application object. Qt ends the process when an exception leaves an event handler;
// here every event is delivered inside one guard, so an unexpected error is reported
// (log and error box) and the program goes on.
#include <QApplication>
#include <functional>
#include <string>

class TGuardedApplication : public QApplication {
public:
    TGuardedApplication(int& argc, char** argv);

    // Told the error's text; called on the user-interface thread.
    void SetErrorReporter(std::function<void(const std::string&)> report) { _fReport = std::move(report); }

    bool notify(QObject* receiver, QEvent* event) override;

private:
    void Report(const std::string& text);

    std::function<void(const std::string&)> _fReport;
    bool _lReporting = false;
};
