/*
 * Builds the frameless splash window: a picture label covers the whole 540 by 300 area, and four
 * transparent labels sit on top of it at fixed places. The credits are written into the labels
 * each time the window is shown. ShowIntro, HideIntro and ShowInfo return at once when the
 * arguments asked for no splash, so callers need no check of their own.
 */
#include "gui/FIntro.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <utility>

#include "foundation/VeltEnvironment.h"
#include "gui/PaintNow.h"
#include "gui/Pictures.h"
#include "shell/CommandLineSwitches.h"

namespace {

constexpr int kWidth = 540;
constexpr int kHeight = 300;
constexpr int kMargin = 12;

QLabel* NewLabel(QWidget* parent, const QString& text, Qt::Alignment alignment) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(alignment);
    // A transparent background lets the splash picture behind the label show through.
    label->setStyleSheet("color: #000050; background: transparent;");
    return label;
}

}  // namespace

TfmIntro::TfmIntro(TProgramCredits credits, const std::vector<std::string>& arguments)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint),
      _rCredits(std::move(credits)),
      _lNoSplash(NoSplashRequested(arguments)) {
    setObjectName("fmIntro");
    setFixedSize(kWidth, kHeight);
    setStyleSheet("TfmIntro { background: rgb(210, 210, 255); }");
    imgSplash = new QLabel(this);
    imgSplash->setGeometry(0, 0, kWidth, kHeight);
    // The picture is asked for at the window's size and pixel ratio, so it fills the label on
    // high-density screens too.
    imgSplash->setPixmap(pictures::Splash(size(), devicePixelRatioF()));

    lblVersion = NewLabel(this, "", Qt::AlignRight | Qt::AlignTop);
    QFont bold = lblVersion->font();
    bold.setBold(true);
    lblVersion->setFont(bold);
    // Right-aligned box 260 wide, ending 12 pixels from the right edge: x = 540 - 260 - 12 = 268.
    lblVersion->setGeometry(kWidth - 260 - kMargin, kMargin, 260, 20);
    lblAuthor = NewLabel(this, "Author:", Qt::AlignLeft | Qt::AlignBottom);
    // The bottom labels start at y = 300 - 24 - 6 = 270, so they end 6 pixels above the window's
    // lower edge.
    lblAuthor->setGeometry(kMargin, kHeight - 24 - kMargin / 2, 250, 24);
    lblCopyright = NewLabel(this, "(C)", Qt::AlignRight | Qt::AlignBottom);
    lblCopyright->setGeometry(kWidth - 270 - kMargin, kHeight - 24 - kMargin / 2, 270, 24);
    lblInfo = NewLabel(this, "+", Qt::AlignHCenter | Qt::AlignVCenter);
    lblInfo->setGeometry(230, 236, 226, 18);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

// Written before the base showEvent, so the first painting already shows the credits.
void TfmIntro::showEvent(QShowEvent* event) {
    lblVersion->setText(QString::fromStdString("version " + _rCredits.sVersion));
    lblAuthor->setText("Author: " + QString::fromStdString(_rCredits.sAuthor));
    lblCopyright->setText(QString::fromStdString(_rCredits.sCopyright));
    QWidget::showEvent(event);
}

void TfmIntro::ShowIntro() {
    if (_lNoSplash) return;
    show();
    PaintNow(*this);
}

void TfmIntro::HideIntro() {
    if (_lNoSplash) return;
    hide();
    // User input is left out, so clicks or keys made during the start are not acted on while the
    // hide is handled.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Only the progress line changes; the credit labels keep what showEvent wrote.
void TfmIntro::ShowInfo(const std::string& info) {
    if (_lNoSplash) return;
    lblInfo->setText(QString::fromStdString(info));
    PaintNow(*this);
}
