/*
 * Builds the main window: the last log lines on the left, a column of buttons on the right, and a
 * status bar with counters and a state picture. Every button press, tray click and most window
 * messages become a request through Request, which queues it in _oRequests, reports its
 * std::exception and then checks whether the controller has reached a final state.
 * AnnounceProgramState applies the presentation of each program state to the title, tray, buttons
 * and picture. Once FinishIfFinal sets _lFinished, queued requests are skipped, the window hides
 * and ProgramFinished is emitted; only then does the close box actually close the window.
 */
#include "gui/FMain.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QVBoxLayout>

#include "config/OConfigurationData.h"
#include "foundation/MessagePoster.h"
#include "foundation/VeltEnvironment.h"
#include "gui/DesktopOpener.h"
#include "gui/Pictures.h"
#include "gui/QtMessagePoster.h"
#include "gui/QtUserInterface.h"
#include "shell/MainWindowPresentation.h"
#include "shell/OController.h"

namespace {

constexpr int kClientWidth = 547;
constexpr int kClientHeight = 295;
constexpr int kButtonAreaWidth = 99;
constexpr int kMemoWidth = 444;
constexpr int kMemoHeight = 224;
// Both the maximum length of the machine ID field and the text its minimum width is measured on.
constexpr int kLicenceLength = 35;
// Widths of the queue, processed, errors and login panels, in the order CreateStatusBar builds
// them.
constexpr int kPanelWidths[] = {135, 130, 140, 120};
constexpr int kStatusPictureSize = 16;
// Help context passed to ShowHelpTopic by the Help button.
constexpr std::int32_t kMainWindowHelpContext = 200000;
const QColor kMemoBackground(215, 220, 234);
const QColor kGrey(96, 96, 96);

// A null parent is allowed: the layout that takes the button reparents it.
QPushButton* NewButton(QWidget* parent, const char* caption, const char* hint, const char* name) {
    auto* button = new QPushButton(caption, parent);
    button->setToolTip(hint);
    button->setObjectName(name);
    return button;
}

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TfmMain::TfmMain(TController& controller, TQtUserInterface& userInterface, TQtMessagePoster& poster,
                 const TDesktopOpener& opener, std::vector<std::string> arguments)
    : _oController(controller),
      _oUserInterface(userInterface),
      _oPoster(poster),
      _oOpener(opener),
      _oRole(controller, &poster, std::move(arguments)) {
    setObjectName("fmMain");
    CreateControls();
    setWindowIcon(pictures::Application());
    // Restoring goes through the request queue, so it waits for any request that is running.
    connect(&tiTray, &TMainWindowTray::Clicked, this, [this] { Request([this] { RestoreFromTray(); }); });
    _oUserInterface.SetMainWindow(this);
    _oRole.Create();
    WriteCounters();
    setWindowTitle("ZELKO KMR Transfer");
    // The poster is given this window as its target last, after the controls and the role exist;
    // the destructor clears it first.
    _oPoster.SetTarget(this);
}

TfmMain::~TfmMain() {
    _oPoster.SetTarget(nullptr);
    _oUserInterface.SetMainWindow(nullptr);
}

void TfmMain::CreateControls() {
    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(6, 4, 6, 2);
    layout->setSpacing(6);
    layout->addWidget(CreateLogArea(), 1);
    layout->addWidget(CreateButtonArea());
    setCentralWidget(central);
    CreateStatusBar();
    CreateKeys();
    // Runs after all the buttons exist, since it connects their signals.
    ConnectButtons();
    // A single fixed border: the window keeps its size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // Each dimension takes the larger of the layout's hint and the client size: a hint of 560 by
    // 280 gives 560 by 295.
    setFixedSize(sizeHint().expandedTo(QSize(kClientWidth, kClientHeight)));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

// The widgets are made without a parent; the layout set on gbLogFile at the end adopts them.
QWidget* TfmMain::CreateLogArea() {
    gbLogFile = new QGroupBox(" Last log lines: ");
    gbLogFile->setObjectName("gbLogFile");
    QFont bold = gbLogFile->font();
    bold.setBold(true);
    gbLogFile->setFont(bold);
    // Set explicitly, or the group box's bold title would pass on to every control in it.
    QFont normal = QGuiApplication::font();
    normal.setBold(false);

    lblLicence = new QLabel("Machine ID: ");
    edLicence = new QLineEdit;
    edLicence->setObjectName("edLicence");
    edLicence->setReadOnly(true);
    edLicence->setFrame(false);
    edLicence->setMaxLength(kLicenceLength);
    edLicence->setFocusPolicy(Qt::NoFocus);
    QPalette grey = edLicence->palette();
    grey.setColor(QPalette::WindowText, kGrey);
    grey.setColor(QPalette::Text, kGrey);
    // The read-only field takes the window colour as its base, so it does not stand out as an
    // input box.
    grey.setColor(QPalette::Base, grey.color(QPalette::Window));
    for (QWidget* widget : {static_cast<QWidget*>(lblLicence), static_cast<QWidget*>(edLicence)}) {
        widget->setFont(normal);
        widget->setPalette(grey);
    }
    lblLicence->setBuddy(edLicence);
    // Wide enough for 35 'X' characters plus 8 pixels.
    edLicence->setMinimumWidth(edLicence->fontMetrics().horizontalAdvance(QString(kLicenceLength, 'X')) + 8);

    btnShowLog = NewButton(nullptr, "Show &log", "Press to show log file", "btnShowLog");
    btnShowLog->setFont(normal);

    meStatus = new QPlainTextEdit;
    meStatus->setObjectName("meStatus");
    meStatus->setReadOnly(true);
    meStatus->setLineWrapMode(QPlainTextEdit::NoWrap);
    meStatus->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // No vertical bar: ShowNewLogLines replaces the whole text with a fixed number of lines.
    meStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    meStatus->setFocusPolicy(Qt::NoFocus);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // One point smaller than the application font.
    fixed.setPointSizeF(normal.pointSizeF() - 1);
    fixed.setBold(false);
    meStatus->setFont(fixed);
    // Log lines hold a tab after their number.
    meStatus->setTabStopDistance(meStatus->fontMetrics().horizontalAdvance(QString(7, ' ')));
    QPalette memo = meStatus->palette();
    memo.setColor(QPalette::Base, kMemoBackground);
    meStatus->setPalette(memo);
    meStatus->setMinimumSize(kMemoWidth, kMemoHeight);
    meStatus->clear();

    auto* top = new QHBoxLayout;
    top->addWidget(lblLicence);
    top->addWidget(edLicence);
    top->addStretch(1);
    top->addWidget(btnShowLog);
    auto* layout = new QVBoxLayout(gbLogFile);
    layout->setContentsMargins(6, 4, 6, 6);
    layout->addLayout(top);
    layout->addWidget(meStatus, 1);
    return gbLogFile;
}

QWidget* TfmMain::CreateButtonArea() {
    gbButtons = new QGroupBox;
    gbButtons->setObjectName("gbButtons");
    gbButtons->setFixedWidth(kButtonAreaWidth);
    btnStart = NewButton(gbButtons, "Sta&rt", "Press to start watching", "btnStart");
    btnStop = NewButton(gbButtons, "Sto&p", "Press to stop watching", "btnStop");
    btnSetup = NewButton(gbButtons, "Set&up", "Press to configure program", "btnSetup");
    btnHelp = NewButton(gbButtons, "&Help", "Press to open help", "btnHelp");
    btnExit = NewButton(gbButtons, "E&xit", "Press to completely exit program", "btnExit");
    // Help stays usable; the others wait until AnnounceProgramState enables them.
    for (QPushButton* button : {btnStart, btnStop, btnSetup, btnExit}) button->setEnabled(false);
    auto* layout = new QVBoxLayout(gbButtons);
    layout->setContentsMargins(8, 10, 8, 8);
    layout->addWidget(btnStart);
    layout->addWidget(btnStop);
    layout->addSpacing(8);
    layout->addWidget(btnSetup);
    layout->addStretch(1);
    layout->addWidget(btnHelp);
    layout->addSpacing(8);
    layout->addWidget(btnExit);
    return gbButtons;
}

void TfmMain::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(false);
    // Pointers to the members, so the loop can create each panel and store it where the rest of
    // the code finds it.
    QLabel** panels[] = {&sbQueue, &sbProcessed, &sbErrors, &sbLogin};
    for (std::size_t i = 0; i < std::size(panels); ++i) {
        *panels[i] = new QLabel;
        (*panels[i])->setFixedWidth(kPanelWidths[i]);
        bar->addWidget(*panels[i]);
    }
    sbQueue->setObjectName("sbQueue");
    sbProcessed->setObjectName("sbProcessed");
    sbErrors->setObjectName("sbErrors");
    sbLogin->setObjectName("sbLogin");
    sbPicture = new QLabel;
    sbPicture->setObjectName("sbPicture");
    sbPicture->setPixmap(pictures::Status(spNotWatching).pixmap(kStatusPictureSize, kStatusPictureSize));
    // The picture panel stretches over the width the four fixed panels leave.
    bar->addWidget(sbPicture, 1);
}

void TfmMain::CreateKeys() {
    // Enter presses the focused button, else the default one; Escape the cancel button.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, this, &TfmMain::PressDefaultButton);
    }
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            &TfmMain::PressCancelButton);
    // Tab goes from Show log down the button column in the order the buttons are laid out.
    setTabOrder(btnShowLog, btnStart);
    setTabOrder(btnStart, btnStop);
    setTabOrder(btnStop, btnSetup);
    setTabOrder(btnSetup, btnHelp);
    setTabOrder(btnHelp, btnExit);
}

void TfmMain::ConnectButtons() {
    connect(btnStart, &QPushButton::clicked, this, [this] { Request([this] { _oRole.Start(); }); });
    connect(btnStop, &QPushButton::clicked, this, [this] { Request([this] { _oRole.Stop(); }); });
    connect(btnSetup, &QPushButton::clicked, this, [this] { Request([this] { _oRole.Setup(); }); });
    connect(btnHelp, &QPushButton::clicked, this,
            [this] { _oUserInterface.ShowHelpTopic(kMainWindowHelpContext, this); });
    // Goes through closeEvent, which turns it into a close request until the program has finished.
    connect(btnExit, &QPushButton::clicked, this, &QWidget::close);
    connect(btnShowLog, &QPushButton::clicked, this, [this] {
        // A non-empty result is the reason the file could not be opened and is shown as an error.
        const std::string failure = _oOpener.OpenFile(_oController.LogFileName());
        if (!failure.empty()) _oUserInterface.MessageBox({TMessageKind::Error, failure, mbOK, mbOK, 0});
    });
}

// The focused button wins; if the focus is on something else, the default button is used. Neither
// is pressed while it is disabled, and both are null until a presentation with changing buttons
// arrives.
void TfmMain::PressDefaultButton() {
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    QPushButton* button = focused != nullptr ? focused : _btnDefault;
    if (button != nullptr && button->isEnabled()) button->click();
}

void TfmMain::PressCancelButton() {
    if (_btnCancel != nullptr && _btnCancel->isEnabled()) _btnCancel->click();
}

void TfmMain::ShowAtStart() {
    // If the start should go to the tray but the tray icon cannot be activated, the window starts
    // minimised instead; if the icon activates, the window is not shown at all.
    if (!_oRole.StartsInTray()) {
        show();
    } else if (!tiTray.Activate()) {
        showMinimized();
    }
    // The first activation, also where no window manager gives one or the window is in the tray.
    QMetaObject::invokeMethod(this, &TfmMain::OnActivate, Qt::QueuedConnection);
}

// Runs on every activation of the window and once after ShowAtStart, so the machine ID and
// counters are refreshed each time.
void TfmMain::OnActivate() {
    edLicence->setText(Text(_oController.Environment().ProgramData().sProgramLicence));
    Request([this] { _oRole.Activate(); });
    WriteCounters();
}

void TfmMain::AnnounceProgramState(std::int32_t state) {
    const TMainWindowPresentation presentation = PresentationOfState(state);
    setWindowTitle(Text(presentation.sCaption));
    if (presentation.rTray) tiTray.Show(*presentation.rTray);
    // The title and tray change with every state, but the buttons only when the presentation says
    // they do.
    if (presentation.lButtonsChange) {
        _btnDefault = nullptr;
        _btnCancel = nullptr;
        const std::pair<QPushButton*, TButtonPresentation> buttons[] = {{btnStart, presentation.rStart},
                                                                         {btnStop, presentation.rStop},
                                                                         {btnSetup, presentation.rSetup},
                                                                         {btnExit, presentation.rExit}};
        // If more than one button is marked default or cancel, the last in Start, Stop, Setup,
        // Exit order is the one kept.
        for (const auto& [button, look] : buttons) {
            button->setEnabled(look.lEnabled);
            button->setDefault(look.lDefault);
            button->setProperty("cancel", look.lCancel);
            if (look.lDefault) _btnDefault = button;
            if (look.lCancel) _btnCancel = button;
        }
        // Exit never gets the focus from here; a tFocus that matches none of the three leaves the
        // focus where it was.
        const std::pair<TMainButton, QPushButton*> focus[] = {
            {TMainButton::Start, btnStart}, {TMainButton::Stop, btnStop}, {TMainButton::Setup, btnSetup}};
        for (const auto& [which, button] : focus) {
            if (presentation.tFocus == which) button->setFocus();
        }
    }
    const TStatusPicture picture = StatusPictureOf(state, _oController.ConfigurationData());
    sbPicture->setPixmap(pictures::Status(picture).pixmap(kStatusPictureSize, kStatusPictureSize));
    sbPicture->setProperty("picture", static_cast<int>(picture));
    statusBar()->update();
}

void TfmMain::ShowLogin(const std::string& login) { sbLogin->setText(Text(login)); }

void TfmMain::WriteCounters() {
    const TMainWindowCounters& counters = _oRole.Counters();
    sbQueue->setText("Queue:" + QString::number(counters.iFilesQueue));
    sbProcessed->setText("Processed:" + QString::number(counters.iFilesProcessed));
    sbErrors->setText("Errors:" + QString::number(counters.iFilesErrors));
}

bool TfmMain::event(QEvent* event) {
    // Anything that is not a window message goes to QMainWindow; a handled message returns true.
    if (!TWindowMessageEvent::IsWindowMessage(event)) return QMainWindow::event(event);
    const auto* message = static_cast<const TWindowMessageEvent*>(event);
    OnWindowMessage(message->iMessage, message->iWParam, message->iLParam);
    return true;
}

void TfmMain::OnWindowMessage(unsigned message, std::intptr_t wParam, std::intptr_t lParam) {
    switch (message) {
        case WM_NEWLOGLINES: ShowNewLogLines(); break;
        case WM_FILEQUEUED:
        case WM_FILESPROCESSED:
            // The counters are rewritten after the role has counted the file.
            _oRole.HandleMessage(message, wParam, lParam);
            WriteCounters();
            break;
        case WM_SENDINGSTARTED:
        case WM_SENDINGDONE:
        case WM_SENDINGFAILED:
            // Sending notices only matter while the window is in the tray, so they are dropped
            // otherwise.
            if (tiTray.IsActive()) tiTray.Show(*TrayForSendingMessage(message));
            break;
        case WM_NEWVERSIONFOUND:
            // The values are captured by copy, because the request may run after this call
            // returns.
            Request([this, message, wParam, lParam] { _oRole.HandleMessage(message, wParam, lParam); });
            break;
        case WM_EXIT_REQUESTED: RequestEnd([this] { _oRole.RequestClose(); }); break;
        case WM_SESSION_ENDING: EndOfSessionQuery(); break;
        // The monitor's: the main loop's beat and the desktop notices.
        default: _oRole.HandleMessage(message, wParam, lParam); break;
    }
}

void TfmMain::ShowNewLogLines() {
    // Copied, so that the memo is only rewritten when the fetched lines differ.
    const std::vector<std::string> before = _slMemoLines;
    _oRole.FetchLogLines(TMainWindowRole::kMemoLines, _slMemoLines);
    if (_slMemoLines == before) return;
    QStringList lines;
    // Each line is trimmed of its leading and trailing blanks before display.
    for (const std::string& line : _slMemoLines) lines << Text(line).trimmed();
    meStatus->setPlainText(lines.join('\n'));
}

void TfmMain::EndOfSessionQuery() {
    RequestEnd([this] { _oRole.EndSession(); });
}

void TfmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Becoming active refreshes the window, and being minimised sends it to the tray.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        OnActivate();
    } else if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        HideInTray();
    }
}

void TfmMain::MinimiseToTray() {
    // Already out of sight: the start went to the tray at once.
    if (isVisible() && !isMinimized()) showMinimized();
}

void TfmMain::HideInTray() {
    // After the finish, or when the tray icon cannot be activated, the window simply stays
    // minimised.
    if (_lFinished || !tiTray.Activate()) return;
    // Hidden after the desktop has finished minimising, so that only the tray icon remains.
    QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
}

// The tray icon is removed first, so the window and the icon are not both showing.
void TfmMain::RestoreFromTray() {
    tiTray.Deactivate();
    showNormal();
    raise();
    activateWindow();
}

void TfmMain::closeEvent(QCloseEvent* event) {
    if (!_lFinished) Request([this] { _oRole.RequestClose(); });
    // Refused until FinishIfFinal has set _lFinished.
    event->setAccepted(_lFinished);
}

void TfmMain::Request(std::function<void()> request) {
    // Once finished, requests still in the queue do nothing.
    _oRequests.Submit([this, request = std::move(request)] {
        if (_lFinished) return;
        try {
            request();
        } catch (const std::exception& e) {
            // Reported here, so that the requests waiting behind this one still run.
            _oUserInterface.ReportUnexpectedError(e.what());
        }
        // Checked after every request, including one that failed.
        FinishIfFinal();
    });
}

void TfmMain::RequestEnd(std::function<void()> request) {
    // The end waits for the running request, but not for a person to answer it.
    if (_oRequests.Running()) _oUserInterface.StopWaitingForAPerson();
    RequestUnattended(std::move(request));
}

void TfmMain::RequestUnattended(std::function<void()> request) {
    Request([this, request = std::move(request)] {
        // The guard's destructor clears the unattended mode even when the request throws; the
        // exception then reaches Request's handler.
        struct TUnattended {
            TQtUserInterface& ui;
            explicit TUnattended(TQtUserInterface& userInterface) : ui(userInterface) { ui.SetUnattended(true); }
            ~TUnattended() { ui.SetUnattended(false); }
        } unattended(_oUserInterface);
        request();
    });
}

void TfmMain::FinishIfFinal() {
    // _lFinished makes this run its steps only once, however many requests follow.
    if (_lFinished || !TMainWindowRole::IsFinalState(_oController.CurrentState())) return;
    _lFinished = true;
    tiTray.Deactivate();
    hide();
    emit ProgramFinished();
}
