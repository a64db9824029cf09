#pragma once
// The modal windows open one above the other (message boxes, the configuration window,
// the certificate dialog), and whether a person is there to answer them. Once the
// program is told to end from outside nobody is: every open window ends with its
// cancelling answer, innermost first, and keeps that answer whatever its owner does
// afterwards (a save still running cannot turn a window so closed into a saved one); a
// window asked for after that is not shown at all. One mechanism for every depth.
#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

class QDialog;

class TModalWindows {
public:
    // Runs exec, the window's modal loop; its result. None when the window was not
    // shown because nobody answers, or was closed because the program is to end.
    std::optional<int> Run(QDialog& window, const std::function<int()>& exec);

    bool Unattended() const { return _lUnattended; }
    void SetUnattended(bool unattended) { _lUnattended = unattended; }
    // Nobody answers from now on: every open window closes with its cancelling answer,
    // also those the program opened without Run (the directory dialog, a help failure).
    void CloseAll();

private:
    struct TOpenWindow {
        QPointer<QDialog> window;
        bool lClosed = false;
    };
    bool Holds(const QDialog* window) const;

    std::vector<TOpenWindow> _aOpen;  // innermost last
    bool _lUnattended = false;
};
