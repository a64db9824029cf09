#pragma once
// The new version information window: a read-only text and an OK button. Made at start
// and kept hidden; nothing shows it yet.
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>

class TfmInfoOnStartup : public QDialog {
    Q_OBJECT
public:
    TfmInfoOnStartup();

    QPlainTextEdit* meInfo;
    QPushButton* btnOK;

protected:
    // OK is the cancel button as well: Escape answers OK.
    void reject() override { accept(); }
};
