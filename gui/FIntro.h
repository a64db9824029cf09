#pragma once
// The splash window shown while the program starts, with a one-line progress text.
// "/nosplash" keeps it invisible and silent.
#include <QLabel>
#include <QWidget>
#include <string>
#include <vector>

#include "foundation/VeltEnvironment.h"

class TfmIntro : public QWidget {
    Q_OBJECT
public:
    // arguments: the command-line arguments 1..n.
    TfmIntro(TProgramCredits credits, const std::vector<std::string>& arguments);

    void ShowIntro();
    void HideIntro();
    void ShowInfo(const std::string& info);

    QLabel* imgSplash;
    QLabel* lblVersion;
    QLabel* lblAuthor;
    QLabel* lblCopyright;
    QLabel* lblInfo;

protected:
    void showEvent(QShowEvent* event) override;

private:
    const TProgramCredits _rCredits;
    bool _lNoSplash;
};
