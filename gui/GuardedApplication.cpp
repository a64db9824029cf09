#include "gui/GuardedApplication.h"

#include <cstdio>
#include <exception>

TGuardedApplication::TGuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TGuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        Report(e.what());
    } catch (...) {
        Report("unknown error");
    }
    return false;
}

void TGuardedApplication::Report(const std::string& text) {
    // The report shows a box, whose own events come through here: a failure inside it
    // must not start another report.
    if (_lReporting || !_fReport) {
        std::fprintf(stderr, "zelkotransfer: unexpected error: %s\n", text.c_str());
        return;
    }
    _lReporting = true;
    try {
        _fReport(text);
    } catch (...) {
        std::fprintf(stderr, "zelkotransfer: unexpected error: %s\n", text.c_str());
    }
    _lReporting = false;
}
