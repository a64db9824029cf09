/*
 * Builds the fixed 547 by 295 window for new version notes: a read-only, unwrapped text with both
 * scroll bars fills the top 236 pixels, and the OK button sits centred in the strip below it. OK
 * accepts the dialog, and the window is placed at the centre of the primary screen.
 */
#include "gui/FInfoOnStartup.h"

#include <QGuiApplication>
#include <QScreen>

namespace {
constexpr int kClientWidth = 547;
constexpr int kClientHeight = 295;
constexpr int kInfoHeight = 236;
constexpr int kButtonWidth = 90;
}  // namespace

TfmInfoOnStartup::TfmInfoOnStartup()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("fmInfoOnStartup");
    setFixedSize(kClientWidth, kClientHeight);
    setWindowTitle("ZELKO KMR Transfer - new version information");
    meInfo = new QPlainTextEdit(this);
    meInfo->setGeometry(0, 0, kClientWidth, kInfoHeight);
    meInfo->setReadOnly(true);
    meInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    meInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    meInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // With the text unable to take the focus, the OK button gets it, so Enter presses OK.
    meInfo->setFocusPolicy(Qt::NoFocus);
    QPalette palette = meInfo->palette();
    palette.setColor(QPalette::Base, QColor(240, 251, 255));
    meInfo->setPalette(palette);
    btnOK = new QPushButton("&OK", this);
    btnOK->setToolTip("Press to exit information window");
    btnOK->setDefault(true);
    const int buttonHeight = btnOK->sizeHint().height();
    // For a button 30 pixels high this gives x = (547 - 90) / 2 = 228 and y = 236 + (295 - 236 -
    // 30) / 2 = 250.
    btnOK->setGeometry((kClientWidth - kButtonWidth) / 2, kInfoHeight + (kClientHeight - kInfoHeight - buttonHeight) / 2,
                       kButtonWidth, buttonHeight);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    // With no primary screen the window keeps its default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}
