// The real configuration window, offscreen, under the real configuration screen and the
// Qt user-interface port: the password prompt, keys and mnemonics, editing the host
// grid, the colours of a refused field, the certificate dialog in its three states, and
// an administrator who configures HTTPS from the running program's Setup button.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "gui/CellEditors.h"
#include "gui/ConfigurationGrid.h"
#include "gui/ElidedLabel.h"
#include "gui/FCertificateData.h"
#include "gui/FConfigurationScreen.h"
#include "gui/FieldColours.h"
#include "log/VeltStraightLogData.h"
#include "shell/MainLoopRequests.h"
#include "shell/configuration/OConfigurationScreen.h"
#include "tests/gui/GuiAgent.h"
#include "tests/support/FilekeyPeer.h"

namespace {

using namespace std::chrono_literals;
using C = TConfigurationControl;
using G = TConfigurationGrid;

// The administration password the configuration window's prompt accepts in these tests; LogIn and
// the tests that log in by hand type it into edAuthPassword.
const char* const kPassword = "opalgrey";

// The directory dialog of a directory cell: the person picks the directory.
std::shared_ptr<bool> PickDirectory(const std::string& directory) {
    // The answer is registered before the click or key that opens the dialog; the returned flag
    // lets a caller wait until the answer has run, as the Sabre rule loop does with *picked.
    return AnswerNextWindow<QFileDialog>([directory](QFileDialog& dialog) {
        dialog.setDirectory(QString::fromStdString(directory));
        static_cast<QDialog&>(dialog).accept();
    });
}

// A window manager gives the activation back to the window a closed box belonged to; the
// offscreen platform leaves that to the program.
void ReturnFromBox(QWidget& window) {
    // Without this, checks of hasFocus or of the focus colour made after a message box closes
    // would fail, because nothing else makes the window active again.
    window.activateWindow();
    // QVERIFY returns only from this helper on failure, so the calling test goes on, but the
    // failure is still recorded for the test function.
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

// Base is the palette role a field paints its background with and Text its characters; the tests
// compare them with red and white while a value is refused, and with TFieldColours::kFocusColour
// once the field has the focus again.
QColor BaseOf(const QWidget* widget) { return widget->palette().color(QPalette::Base); }
QColor TextOf(const QWidget* widget) { return widget->palette().color(QPalette::Text); }

// The configuration screen over the Qt front end's own window, on data of the test's own.
class TScreenSession {
public:
    // Each session starts from one HTTPS URL and a single Amadeus watching rule, with data and
    // backup directories made by the agent and the mask ".*". The edit callback runs last, so a
    // test can override any of these before the window is shown.
    explicit TScreenSession(const std::function<void(TConfigurationDataRecord&)>& edit = {}) {
        auto& d = data._rData;
        d.rHttpTransfer.rBase.sUrl = "https://filekey.example";
        d.rWatchingRules.slCRSTypes = {"Amadeus"};
        d.rWatchingRules.slDataDirs = {agent.Dir("data/ama")};
        d.rWatchingRules.slBakDirs = {agent.Dir("bak/ama")};
        d.rWatchingRules.slDataFileMask = {".*"};
        if (edit) edit(d);
    }

    // Shows the window and plays the person while it is up; what the screen returned.
    int Run(const std::function<void()>& person) {
        // The timer is queued before Show is called, so the person plays from inside the event
        // processing Show runs, and only once the window has become active.
        QTimer::singleShot(0, [this, person] {
            if (QTest::qWaitForWindowActive(&window)) person();
            // Whatever failed, the window must not stay up waiting for a person.
            if (window.isVisible()) window.Close(TConfigurationScreenPort::kCancelled);
        });
        // Show gives its answer once the window has closed, for example
        // TConfigurationScreenPort::kCancelled after Escape or kSaved after a save that passed
        // every check.
        return screen.Show(data);
    }

    QWidget* Control(C control) const { return window.Control(control); }
    template <typename TWidget>
    TWidget* Field(C control) const {
        // The cast is not checked: the caller must name a control whose widget really is a
        // TWidget, as edAuthPassword is a QLineEdit.
        return static_cast<TWidget*>(window.Control(control));
    }
    // Types the password and presses Return in the prompt, after which the prompt is gone and the
    // first page is shown, as the first test checks.
    void LogIn() {
        QTest::keyClicks(Control(C::edAuthPassword), kPassword);
        QTest::keyClick(Control(C::edAuthPassword), Qt::Key_Return);
    }

    // Members are built in the order they are declared, and the later ones use the agent: data and
    // screen take its environment, window comes from its user interface.
    TGuiAgent agent;
    TConfigurationData data{*agent.environment};
    TLogData log{4096, 1024, 256, false};
    // The Qt port's own configuration form, cast to its concrete type so the tests can reach its
    // controls, grids, menu and pages; the screen below drives this same window.
    TfmConfigurationScreen& window = static_cast<TfmConfigurationScreen&>(*agent.ui->ConfigurationForm());
    TConfigurationScreen screen{*agent.environment, log, *agent.ui, window,
                                TServerCheckOptions{.iIdentPort = 0, .rTaskPause = 0ms}};
};

// The rectangle is in the viewport's coordinates, which is why ClickCell sends its click to
// grid.viewport() and not to the grid itself.
QPoint CellCentre(const TConfigurationGridView& grid, int row, int column) {
    return grid.visualRect(grid.model()->index(row, column)).center();
}

void ClickCell(TConfigurationGridView& grid, int row, int column) {
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, CellCentre(grid, row, column));
}

}  // namespace

// Each private slot is one test; a slot with a _data twin runs once for each row the twin adds,
// reading that row's columns with QFETCH.
class ConfigurationWindowTest : public QObject {
    Q_OBJECT

private slots:
    // With a space inside, "opal grey" is refused; with blanks only around it, " opalgrey " is
    // accepted, so the prompt drops outer blanks but not inner ones.
    void PromptRefusesAWrongPasswordThenOpensThePages() {
        TScreenSession session;
        QLineEdit* password = session.Field<QLineEdit>(C::edAuthPassword);
        const int result = session.Run([&] {
            QVERIFY(session.window.PromptShown());
            QVERIFY(!session.window.pnlConfiguration->isVisible());
            QVERIFY(password->hasFocus());
            QCOMPARE(password->echoMode(), QLineEdit::Password);
            QCOMPARE(password->maxLength(), 54);
            QTest::keyClicks(password, "opal grey");
            QColor background, text;
            // The colours are read inside the box's answer, that is, while the message is still
            // up; after it closes the field must show its focus colour again.
            auto box = AnswerNextBox("OK", [&] {
                background = BaseOf(password);
                text = TextOf(password);
            });
            QTest::keyClick(password, Qt::Key_Return);
            QCOMPARE(box->sText, QString("Bad administration password !"));
            // Marked while the message was up, its own colours again after it.
            QCOMPARE(background, QColor(Qt::red));
            QCOMPARE(text, QColor(Qt::white));
            ReturnFromBox(session.window);
            QVERIFY(password->hasFocus());
            QCOMPARE(BaseOf(password), TFieldColours::kFocusColour);
            // The refused text is cleared, so the second try starts from an empty field rather
            // than from "opal grey".
            QVERIFY(password->text().isEmpty());
            QVERIFY(session.window.PromptShown());

            QTest::keyClicks(password, QString(" %1 ").arg(kPassword));
            QTest::keyClick(password, Qt::Key_Return);
            QVERIFY(!session.window.PromptShown());
            // A correct password opens the Transfer protocol page, selects its menu item and puts
            // the focus on the HTTP choice.
            QCOMPARE(session.window.CurrentPage(), TConfigurationPage::cpTransferProtocol);
            QCOMPARE(session.window.tvMenu->currentItem()->text(), QString("Transfer protocol"));
            QVERIFY(session.Control(C::rbHTTP)->hasFocus());
            // Escape on a page control cancels the whole screen: Run returns kCancelled and the
            // window is hidden.
            QTest::keyClick(session.Control(C::rbHTTP), Qt::Key_Escape);
        });
        QCOMPARE(result, TConfigurationScreenPort::kCancelled);
        QVERIFY(!session.window.isVisible());
    }

    void KeysReachEveryControlInReadingOrder() {
        TScreenSession session([](TConfigurationDataRecord& d) {
            // With the proxy on, its host, port, user and password fields are enabled and so take
            // part in the tab order checked below; Alt+Y later turns it off and disables them.
            d.rHttpTransfer.rProxy = {true, false, "proxy.agency.example", "3128", "", ""};
        });
        // A help file in the sandbox gives the Help button a document to open, which the end of
        // this test checks through agent.opened.
        session.agent.ui->SetHelpFile(session.agent.sandbox.WriteFile("bin/zelkotransfer_en.html", "<html></html>"));
        session.Run([&] {
            session.LogIn();
            QStringList visited;
            QWidget* start = session.window.tvMenu;
            start->setFocus();
            // The walk stops after 20 steps, at a null focus, or when Tab comes back to the menu,
            // so a cycle that never returns to the menu cannot loop forever; the menu itself is
            // not recorded.
            for (QWidget* focus = start; visited.size() < 20;) {
                QTest::keyClick(focus, Qt::Key_Tab);
                focus = QApplication::focusWidget();
                if (focus == nullptr || focus == start) break;
                visited << focus->objectName();
            }
            const QString readingOrder =
                "rbHTTP edHttpsUrl btnHttpsHostCert edHttpsPort edHttpsUser edHttpsPassword chbHttpProxy "
                "rbHttpProxyDefined edHttpProxyHost edHttpProxyPort edHttpProxyUser edHttpProxyPassword "
                "chbHttpsValidCert btnSave btnCancel btnHelp";
            // The names are joined with single spaces, so both the set of controls and their exact
            // order must match.
            QCOMPARE(visited.join(' '), readingOrder);

            // Mnemonics: a label's focuses its field, a box's clicks it.
            QTest::keyClick(&session.window, Qt::Key_Z, Qt::AltModifier);
            QVERIFY(session.Control(C::edHttpsUrl)->hasFocus());
            QTest::keyClick(&session.window, Qt::Key_Y, Qt::AltModifier);
            // A button's mnemonic clicks it through QAbstractButton's animated click, which
            // completes on a timer, so the test pumps events until the box reads unchecked.
            QVERIFY(waitForPumping([&] { return !session.Field<QCheckBox>(C::chbHttpProxy)->isChecked(); }));
            QVERIFY(!session.Control(C::edHttpProxyHost)->isEnabled());

            // The arrow keys step through the menu, each page shown; Enter goes into the page.
            QTest::keyClick(&session.window, Qt::Key_M, Qt::AltModifier);
            QVERIFY(session.window.tvMenu->hasFocus());
            // Moving the current menu item switches the page at once while the focus stays in the
            // menu: one Down from Transfer protocol gives Watching rules, a second gives Program
            // settings.
            QTest::keyClick(session.window.tvMenu, Qt::Key_Down);
            QCOMPARE(session.window.CurrentPage(), TConfigurationPage::cpWatchingRules);
            QTest::keyClick(session.window.tvMenu, Qt::Key_Down);
            QCOMPARE(session.window.CurrentPage(), TConfigurationPage::cpProgramSettings);
            QVERIFY(session.window.tvMenu->hasFocus());
            QTest::keyClick(session.window.tvMenu, Qt::Key_Return);
            QVERIFY(session.Control(C::chbWinStart)->hasFocus());

            // Enter and Esc belong to the language list while it has the focus.
            QTest::keyClick(&session.window, Qt::Key_G, Qt::AltModifier);
            QVERIFY(session.Control(C::cbHelpLanguage)->hasFocus());
            // While the language list has the focus, Save is not the default button, so Return and
            // Escape reach the list and neither saves nor cancels; the window stays up.
            QVERIFY(!session.Field<QPushButton>(C::btnSave)->isDefault());
            QTest::keyClick(session.Control(C::cbHelpLanguage), Qt::Key_Escape);
            QTest::keyClick(session.Control(C::cbHelpLanguage), Qt::Key_Return);
            QVERIFY(session.window.isVisible());
            // Help opens the topic of the page shown.
            QTest::keyClick(&session.window, Qt::Key_H, Qt::AltModifier);
            QVERIFY(waitForPumping([&] { return !session.agent.opened.empty(); }));
            // Each URL the program asked to open is recorded in agent.opened; its fragment names
            // the topic of the page shown, Program settings here.
            QCOMPARE(session.agent.opened.back().fragment(), QString("topic-160000"));
        });
    }

    // The program runs on Linux: no caption or hint names Windows; and the letters of the
    // Alt keys a page shows (with the menu and the buttons beside it) are each its own.
    void EveryPageSpeaksLinuxAndGivesEachAltLetterOnce_data() {
        // One row per upload protocol, so the pages and fields of both HTTPS and FTP are checked.
        QTest::addColumn<bool>("ftp");
        QTest::newRow("HTTPS") << false;
        QTest::newRow("FTP") << true;
    }
    void EveryPageSpeaksLinuxAndGivesEachAltLetterOnce() {
        QFETCH(bool, ftp);
        TScreenSession session([ftp](TConfigurationDataRecord& d) { d.ptUploadProtocol = ftp ? tptFtp : tptHttp; });
        session.Run([&] {
            session.LogIn();
            // Each integer from 0 up to cpSupportSettings is cast to a page, so every value of the
            // enumeration in that range must be a page the window can show.
            for (int page = 0; page <= int(TConfigurationPage::cpSupportSettings); ++page) {
                session.window.ShowPage(TConfigurationPage(page));
                QMap<QChar, QStringList> letters;
                for (QWidget* widget : session.window.findChildren<QWidget*>()) {
                    // Only widgets the current page would show are counted; those of hidden pages
                    // are skipped, so the same letter may be used again on another page.
                    if (!widget->isVisibleTo(&session.window)) continue;
                    QString text;
                    if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
                    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
                    const QString where = QString("%1 on page %2: ").arg(widget->objectName()).arg(page);
                    QVERIFY2(!text.contains("Windows") && !widget->toolTip().contains("Windows"),
                             qPrintable(where + text + " / " + widget->toolTip()));
                    // The character after the first '&' is the mnemonic letter, lowercased so that
                    // "&Save" and "&s" collide; for "Rej&ect" it is 'e'. An '&' at the very end
                    // gives no letter.
                    const qsizetype mark = text.indexOf('&');
                    if (mark >= 0 && mark + 1 < text.size()) letters[text[mark + 1].toLower()] << text;
                }
                for (auto entry = letters.cbegin(); entry != letters.cend(); ++entry) {
                    // Each letter must come from exactly one text on the page; the failure message
                    // lists every text that shares it.
                    QVERIFY2(entry.value().size() == 1,
                             qPrintable(QString("page %1, Alt+%2: ").arg(page).arg(entry.key()) +
                                        entry.value().join(" | ")));
                }
            }
        });
    }

    // FTP upload with one host, so the FTP host grid is visible, with the name in column 0 and the
    // port in column 1.
    void HostCellsAreEditedWithoutAMouseAndEscRestoresTheirText() {
        TScreenSession session([](TConfigurationDataRecord& d) {
            d.ptUploadProtocol = tptFtp;
            d.rFtpTransfer.slHostNames = {"ftp.agency.example"};
            d.rFtpTransfer.slHostPorts = {"21"};
        });
        TConfigurationGridView& hosts = *session.window.Grid(G::rxgFtpHosts);
        auto* save = session.Field<QPushButton>(C::btnSave);
        session.Run([&] {
            session.LogIn();
            QVERIFY(hosts.isVisible());
            ClickCell(hosts, 0, 0);
            // Clicking a host cell opens its editor at once, holding the cell's text, with the
            // focus colour and a 40-character limit.
            TCellEditorWidget* editor = hosts.OpenEditor();
            QVERIFY(editor != nullptr);
            QCOMPARE(editor->edText->text(), QString("ftp.agency.example"));
            QCOMPARE(editor->edText->maxLength(), 40);
            QCOMPARE(editor->edText->toolTip(), QString("Enter host name (max.40 chars)"));
            QCOMPARE(BaseOf(editor->edText), TFieldColours::kFocusColour);
            // While a cell editor is open Save is not the default button, so Return commits the
            // cell instead of saving.
            QVERIFY(!save->isDefault());
            QTest::keyClicks(editor->edText, "Other.HOST");
            // The editor lowercases what is typed: "Other.HOST" shows as "other.host".
            QCOMPARE(editor->edText->text(), QString("other.host"));
            QTest::keyClick(editor->edText, Qt::Key_Escape);
            // After Escape the editor is either gone or carries its "left" property, and the cell
            // keeps the text it had before the typing.
            QVERIFY(hosts.OpenEditor() == nullptr || hosts.OpenEditor()->property("left").toBool());
            QCOMPARE(hosts.item(0, 0)->text(), QString("ftp.agency.example"));
            QVERIFY(hosts.hasFocus());
            // Back in the grid itself Save is the default button again, yet Return on a cell still
            // opens its editor, as the next steps show.
            QVERIFY(save->isDefault());
            QVERIFY(session.window.isVisible());

            // Arrows move, Enter opens, Enter commits.
            QTest::keyClick(&hosts, Qt::Key_Right);
            QTest::keyClick(&hosts, Qt::Key_Return);
            // Right moved to the port column, whose editor takes at most 5 characters; Return in
            // the editor then commits "2121" to row 0.
            QCOMPARE(hosts.OpenEditor()->edText->maxLength(), 5);
            QTest::keyClicks(hosts.OpenEditor()->edText, "2121");
            QTest::keyClick(hosts.OpenEditor()->edText, Qt::Key_Return);
            QCOMPARE(hosts.item(0, 1)->text(), QString("2121"));
            // F2 opens too; typing on a cell opens it with what is typed; leaving commits.
            QTest::keyClick(&hosts, Qt::Key_Down);
            QTest::keyClick(&hosts, Qt::Key_F2);
            QTest::keyClick(hosts.OpenEditor()->edText, Qt::Key_Escape);
            QTest::keyClick(&hosts, Qt::Key_Left);
            // Typing on a cell with no editor open opens it with the typed text, lowercased like
            // the rest: "B" becomes "b".
            QTest::keyClicks(&hosts, "B");
            QCOMPARE(hosts.OpenEditor()->edText->text(), QString("b"));
            // Clicking another field ends the editing and commits the text, unlike Escape, which
            // drops it.
            QTest::mouseClick(session.Control(C::edFtpUser), Qt::LeftButton);
            QCOMPARE(hosts.item(1, 0)->text(), QString("b"));
        });
    }

    void RefusedFieldIsRedUntilTheMessageCloses_data() {
        QTest::addColumn<bool>("cell");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("page");
        // One row refuses a plain field and one a grid cell; each names the message Save shows and
        // the page it must switch to.
        QTest::newRow("permitted IP") << false << "Bad format of permited IP !"
                                      << int(TConfigurationPage::cpProgramSettings);
        QTest::newRow("rules cell") << true << "Watching rules incomplete-no data directory type !"
                                    << int(TConfigurationPage::cpWatchingRules);
    }
    void RefusedFieldIsRedUntilTheMessageCloses() {
        QFETCH(bool, cell);
        QFETCH(QString, message);
        QFETCH(int, page);
        TScreenSession session([cell](TConfigurationDataRecord& d) {
            // The cell case empties the data directory of the only rule; the field case stores an
            // address whose first number is 300.
            if (cell) d.rWatchingRules.slDataDirs = {""};
            if (!cell) d.rProgram.sPermittedIP = "300.1.2.3";
        });
        QWidget* address = session.Control(C::edPermittedIP);
        TConfigurationGridView& rules = *session.window.Grid(G::rxgDirs);
        // While the box holds the activation, the grid paints with its Inactive group, so the
        // refused cell's marking shows as the Inactive Highlight colour.
        const auto current = [&] { return rules.palette().color(QPalette::Inactive, QPalette::Highlight); };
        session.Run([&] {
            session.LogIn();
            QColor during, duringText;
            auto box = AnswerNextBox("OK", [&] {
                during = cell ? current() : BaseOf(address);
                duringText = cell ? rules.palette().color(QPalette::Inactive, QPalette::HighlightedText)
                                  : TextOf(address);
            });
            // Save refuses, shows the message and switches to the page holding the refused value,
            // whichever page was shown before.
            QTest::mouseClick(session.Control(C::btnSave), Qt::LeftButton);
            QCOMPARE(box->sText, message);
            QCOMPARE(int(session.window.CurrentPage()), page);
            ReturnFromBox(session.window);
            QCOMPARE(during, QColor(Qt::red));
            QCOMPARE(duringText, QColor(Qt::white));
            if (cell) {
                // QPoint takes the column first: the current cell is the data directory column of
                // row 0, the cell that was refused.
                QCOMPARE(QPoint(rules.currentColumn(), rules.currentRow()), QPoint(kRuleDataDir, 0));
                QVERIFY(rules.hasFocus());
                // After the box the Active highlight is black and the Inactive one is no longer
                // red, so the red marking lasts only while the message is up.
                QCOMPARE(rules.palette().color(QPalette::Active, QPalette::Highlight), QColor(Qt::black));
                QVERIFY(current() != QColor(Qt::red));
            } else {
                QVERIFY(address->hasFocus());
                QCOMPARE(BaseOf(address), TFieldColours::kFocusColour);
                // The text colour is back to the application palette's Text colour for this
                // widget, not left white.
                QCOMPARE(TextOf(address), QApplication::palette(address).color(QPalette::Text));
            }
            // Save stays enabled, so the person can correct the value and try again.
            QVERIFY(session.Control(C::btnSave)->isEnabled());
            QVERIFY(session.window.isVisible());
        });
    }

    void SaveByItsMnemonicTakesWhatTheOpenEditorHolds() {
        TScreenSession session;
        // A local filekey peer, so that saving runs the HTTPS check and shows its certificate
        // dialog, which the test answers with Accept.
        TFilekeyPeer server(session.agent.sandbox.Path("server"));
        session.data._rData.rHttpTransfer.rBase = {"https://127.0.0.1", std::to_string(server.Port()), "agent",
                                                   "secret", ""};
        TConfigurationGridView& rules = *session.window.Grid(G::rxgDirs);
        const int result = session.Run([&] {
            session.LogIn();
            QTest::keyClick(&session.window, Qt::Key_M, Qt::AltModifier);
            QTest::keyClick(session.window.tvMenu, Qt::Key_Down);
            ClickCell(rules, 0, kRuleFileMask);
            QVERIFY(rules.OpenEditor() != nullptr);
            // Ctrl+A selects the mask ".*" already in the cell, so the typed "^typed.*$" replaces
            // it instead of being added to it.
            QTest::keyClick(rules.OpenEditor()->edText, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(rules.OpenEditor()->edText, "^typed.*$");
            AnswerNextWindow<TfmCertificateData>([](TfmCertificateData& dialog) { dialog.btnAccept->click(); });
            // Alt+S leaves the focus in the editor; the button's click follows its animation.
            QTest::keyClick(rules.OpenEditor()->edText, Qt::Key_S, Qt::AltModifier);
            // The window closes only once the save has passed its checks and the certificate has
            // been accepted.
            QVERIFY(waitForPumping([&] { return !session.window.isVisible(); }));
        });
        QCOMPARE(result, TConfigurationScreenPort::kSaved);
        // The stored mask is the one still in the open editor, which was never committed by Return
        // or by leaving the cell.
        QCOMPARE(session.data._rData.rWatchingRules.slDataFileMask, TStringList{"^typed.*$"});
    }

    void HttpsCheckLeavesTheWindowAnswering() {
        TScreenSession session;
        TFilekeyPeer server(session.agent.sandbox.Path("server"));
        session.data._rData.rHttpTransfer.rBase = {"https://127.0.0.1", std::to_string(server.Port()), "agent",
                                                   "secret", ""};
        // Both runs use this; each logs in again because the prompt is shown every time the screen
        // is shown.
        const auto save = [&] {
            session.LogIn();
            QTest::mouseClick(session.Control(C::btnSave), Qt::LeftButton);
        };
        // The first save pins the certificate; the second one has the user verified, slowly.
        AnswerNextWindow<TfmCertificateData>([](TfmCertificateData& dialog) { dialog.btnAccept->click(); });
        QCOMPARE(session.Run(save), TConfigurationScreenPort::kSaved);
        // The peer is told to delay its verify answer by 1.5 seconds, long enough for the check
        // below to be observed.
        server.SetControl(R"({"verify": {"delay": 1.5}})");
        // Ticks of a timer of the window's thread while the one-line window shows the check.
        int ticksDuringCheck = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (session.agent.oneLine.isVisible() &&
                session.agent.oneLine.stInfo->text() == "checking HTTPS filekey host...") {
                ++ticksDuringCheck;
            }
        });
        // At 30 ms per tick a 1.5 second check gives up to about 50 ticks if the window's thread
        // keeps running its event loop; a check that blocked the thread would give almost none,
        // and at least 10 are required.
        ticker.start(30);
        QCOMPARE(session.Run(save), TConfigurationScreenPort::kSaved);
        QVERIFY2(ticksDuringCheck >= 10, qPrintable(QString::number(ticksDuringCheck)));
        // The pinned host is stored as the bare address, without the scheme and without the port.
        QCOMPARE(session.data._rData.rHttpTransfer.rCert.sKnownUrl, std::string("127.0.0.1"));
    }

    void SpinFieldShowsAStoredValueOutsideItsRangeAndStepsIntoIt() {
        // A stored interval of 2 lies below the spin box's range: Up from 2 gives 5 and Down from
        // 5 stays at 5, so 5 is the lowest value it steps to.
        TScreenSession session([](TConfigurationDataRecord& d) { d.rWatchingRules.iCollectorInterval = 2; });
        auto* interval = session.Field<QSpinBox>(C::speInterval);
        session.Run([&] {
            session.LogIn();
            // The out-of-range value is shown and read back as "2", not clamped to the range.
            QCOMPARE(interval->text(), QString("2"));
            QCOMPARE(session.window.Text(C::speInterval), std::string("2"));
            QTest::keyClick(interval, Qt::Key_Up);
            QCOMPARE(interval->value(), 5);
            QTest::keyClick(interval, Qt::Key_Down);
            QCOMPARE(interval->value(), 5);
            // Typed, a value outside the range stays as typed, for Save to refuse.
            QTest::keyClick(interval, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(interval, "3");
            // CommitEditors makes the window take what was typed, so the screen sees "3" and Save
            // can refuse it.
            session.window.CommitEditors();
            QCOMPARE(session.window.Text(C::speInterval), std::string("3"));
        });
    }

    void EnterPressesTheDefaultButtonOutsideAnEditor() {
        TScreenSession session;
        session.Run([&] {
            // The prompt's OK...
            QTest::keyClicks(session.Control(C::edAuthPassword), kPassword);
            QTest::keyClick(session.Control(C::edAuthPassword), Qt::Key_Return);
            QVERIFY(!session.window.PromptShown());
            // ...then Save, from a field of a page.
            QTest::keyClick(&session.window, Qt::Key_M, Qt::AltModifier);
            QTest::keyClick(session.window.tvMenu, Qt::Key_Down);
            QTest::keyClick(session.window.tvMenu, Qt::Key_Down);
            QTest::keyClick(session.window.tvMenu, Qt::Key_Return);
            QTest::keyClick(&session.window, Qt::Key_P, Qt::AltModifier);
            QTest::keyClicks(session.Control(C::edPermittedIP), "300.1.2.3");
            auto box = AnswerNextBox("OK");
            // Return in a plain field presses the default Save, whose check refuses the address
            // with the message below.
            QTest::keyClick(session.Control(C::edPermittedIP), Qt::Key_Return);
            QCOMPARE(box->sText, QString("Bad format of permited IP !"));
        });
    }

    void StoredTextsLongerThanTheirFieldsStayWhole() {
        // An imported document may hold more than a field lets a person type.
        const std::string site = "https://update.example/" + std::string(120, 'v');
        TScreenSession session([&](TConfigurationDataRecord& d) { d.rProgram.rNewVersion.sSiteCheck = site; });
        auto* field = session.Field<QLineEdit>(C::edNVSite);
        session.Run([&] {
            session.LogIn();
            // What the screen reads back, and stores on saving.
            QCOMPARE(session.window.Text(C::edNVSite), site);
            // The cursor goes after the last character without selecting; after typing, Text still
            // returns the stored site unchanged, so the long text is neither cut nor extended.
            field->end(false);
            QTest::keyClicks(field, "xyz");
            QCOMPARE(session.window.Text(C::edNVSite), site);
        });
    }

    // The fingerprint a person compares with the one the server's administrator gave is
    // shown whole, even with the widest bytes, never cut with an ellipsis.
    void TheSha256FingerprintIsShownWhole() {
        // Only the agent's user interface is used here; the dialog is shown by ConfirmCertificate
        // directly, without a configuration screen.
        TGuiAgent agent;
        TCertificateConfirmation certificate;
        certificate.lWithConfirmation = true;
        certificate.rDialog = FillCertificateDialog("127.0.0.1", "", "", "\x01", "\x02", "/CN=a", "/CN=a",
                                                    std::string(32, '\x4d'));  // 32 bytes "MM": "4D:4D:..."
        // Status 18 is the one the "new server" row below also uses, the case in which Accept is
        // offered.
        PrepareCertificateConfirmation(certificate.rDialog, "filekeys host", true, 18);
        QString shown, whole;
        AnswerNextWindow<TfmCertificateData>([&](TfmCertificateData& dialog) {
            shown = dialog.lblFingerprintSha256->text();
            // FullText is the label's whole text and text() what it shows; equal strings mean
            // nothing was elided.
            whole = dialog.lblFingerprintSha256->FullText();
            dialog.btnReject->click();
        });
        QVERIFY(!agent.ui->ConfirmCertificate(certificate));
        // Each of the 32 bytes gives two hex digits and 31 colons separate them: 64 + 31 = 95
        // characters.
        QCOMPARE(whole.size(), 95);
        QCOMPARE(shown, whole);
    }

    void CertificateDialogShowsWhatItIsGiven_data() {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("info");
        QTest::addColumn<bool>("acceptShown");
        QTest::addColumn<bool>("acceptEnabled");
        QTest::addColumn<QString>("defaultButton");
        QTest::addColumn<QString>("rejectCaption");
        QTest::addColumn<QString>("rejectHint");
        QTest::addColumn<bool>("accepted");  // Enter answered with the default button
        // A new server: Accept is shown, enabled and default, so Enter accepts and
        // ConfirmCertificate returns true.
        QTest::newRow("new server") << true << 18
                                    << "Certificate for new server is new. Please carefully examine the certificate to "
                                       "make sure the new server can be trusted.\n( certificate status:self signed "
                                       "untrusted certificate )"
                                    << true << true << "btnAccept" << "Rej&ect" << "Press to reject certificate"
                                    << true;
        // An expired certificate: Accept is shown but disabled, Reject is the default, and Enter
        // rejects.
        QTest::newRow("expired") << true << 10
                                 << "Certificate for new server is invalid\n( certificate status:expired certificate )"
                                 << true << false << "btnReject" << "Rej&ect" << "Press to reject certificate"
                                 << false;
        // The stored certificate shown for information: no Accept button, and Reject is captioned
        // "O&K" and only closes the form.
        QTest::newRow("stored") << false << 0
                                << "This certificate data is shown as stored in the program when configuration data "
                                   "was saved last time\n( to refresh certificate data just save configuration now, "
                                   "even if it was not changed )"
                                << false << false << "btnReject" << "O&K" << "Press to close form" << false;
    }
    void CertificateDialogShowsWhatItIsGiven() {
        QFETCH(bool, confirm);
        QFETCH(int, status);
        QFETCH(QString, info);
        QFETCH(bool, acceptShown);
        QFETCH(bool, acceptEnabled);
        QFETCH(QString, defaultButton);
        QFETCH(QString, rejectCaption);
        QFETCH(QString, rejectHint);
        QFETCH(bool, accepted);
        TGuiAgent agent;
        const std::string helpFile = agent.sandbox.WriteFile("bin/zelkotransfer_en.html", "<html></html>");
        agent.ui->SetHelpFile(helpFile);
        TCertificateConfirmation certificate;
        certificate.lWithConfirmation = confirm;
        // The certificate details use \r\n line ends and padded names; the dialog takes the
        // serial, dates and algorithm from them, joining "rsaEncryption" and the indented
        // "Public-Key: (2048 bit)" into one line.
        certificate.rDialog = FillCertificateDialog(
            "127.0.0.1", "", "Serial Number:\r\n    5e:af:01\r\nSignature Algorithm: sha256\r\n"
                             "Not Before: Jan  1 00:00:00 2026 GMT\r\nNot After : Jan  1 00:00:00 2027 GMT\r\n"
                             "Subject: C=DE\r\nPublic Key Algorithm: rsaEncryption\r\n  Public-Key: (2048 bit)\r\n",
            "\xc2\xab\xc2\xab", "\x01\x02", "/C=DE/O=Acme/CN=a/CN=b", "/CN=Zelko Test CA/O=Zelko");
        // A confirmation carries a status and the Accept button; a plain view shows only what was
        // stored.
        if (confirm) {
            PrepareCertificateConfirmation(certificate.rDialog, "filekeys host", true, status);
        } else {
            PrepareCertificateView(certificate.rDialog, "filekeys host");
        }
        QString caption, shown, host, validFrom, validTo, serial, algorithm, md5, sha1, focus;
        QString commonName, commonNameHint, country, issuerName, rejectText, rejectTip;
        bool acceptVisible = false, acceptOn = false;
        AnswerNextWindow<TfmCertificateData>([&](TfmCertificateData& dialog) {
            caption = dialog.windowTitle();
            shown = dialog.lblInfo->text();
            host = dialog.lblHost->FullText();
            validFrom = dialog.lblValidFrom->FullText();
            validTo = dialog.lblValidTo->FullText();
            serial = dialog.lblSerialNumber->FullText();
            algorithm = dialog.lblPublicKeyAlgorithm->FullText();
            md5 = dialog.lblFingerprint->FullText();
            sha1 = dialog.lblFingerprintSha1->FullText();
            commonName = dialog.aSubject[0]->text();
            commonNameHint = dialog.aSubject[0]->toolTip();
            // For the subject "/C=DE/O=Acme/CN=a/CN=b" the first field shows the first common name
            // "a" with both names in its hint, and the country lies at index 3.
            country = dialog.aSubject[3]->text();
            issuerName = dialog.aIssuer[0]->text();
            acceptVisible = dialog.btnAccept->isVisible();
            acceptOn = dialog.btnAccept->isEnabled();
            rejectText = dialog.btnReject->text();
            rejectTip = dialog.btnReject->toolTip();
            // The widget focused when the dialog comes up is recorded and compared with the row's
            // default button; Return is then sent to that same button.
            focus = QApplication::focusWidget() != nullptr ? QApplication::focusWidget()->objectName() : QString();
            // Help opens its topic and leaves the dialog up; Enter answers with the default button.
            QTest::mouseClick(dialog.btnHelp, Qt::LeftButton);
            QTest::keyClick(dialog.findChild<QPushButton*>(focus), Qt::Key_Return);
        });
        QCOMPARE(agent.ui->ConfirmCertificate(certificate), accepted);
        QCOMPARE(caption, QString("ZELKO KMR Transfer - certificate %1 for filekeys host")
                              .arg(confirm ? "confirmation" : "information"));
        QCOMPARE(shown, info);
        QCOMPARE(host, QString("127.0.0.1:443"));
        QCOMPARE(validFrom, QString("Jan  1 00:00:00 2026 GMT"));
        QCOMPARE(validTo, QString("Jan  1 00:00:00 2027 GMT"));
        QCOMPARE(serial, QString("5e:af:01"));
        QCOMPARE(algorithm, QString("rsaEncryption, Public-Key: (2048 bit)"));
        QCOMPARE(md5, QString("AB:AB"));
        QCOMPARE(sha1, QString("01:02"));
        QCOMPARE(commonName, QString("a"));
        QCOMPARE(commonNameHint, QString("a\nb"));
        QCOMPARE(country, QString("DE"));
        QCOMPARE(issuerName, QString("Zelko Test CA"));
        QCOMPARE(acceptVisible, acceptShown);
        QCOMPARE(acceptOn, acceptEnabled);
        QCOMPARE(focus, defaultButton);
        QCOMPARE(rejectText, rejectCaption);
        QCOMPARE(rejectTip, rejectHint);
        // Exactly one URL was opened, by the one Help click.
        QCOMPARE(agent.opened.size(), std::size_t(1));
        QCOMPARE(agent.opened[0].fragment(), QString("topic-260000"));
    }

    // SIGTERM (or the session's end) while a window is open above the configuration window:
    // both close with their cancelling answers, nothing is stored, and the program ends as
    // Exit answered "Yes" does. No person answers anything.
    void AnEndRequestClosesEveryWindowAboveTheConfigurationAndStoresNothing_data() {
        // Each row opens a different window above the configuration window before the end request
        // arrives.
        QTest::addColumn<QString>("above");
        QTest::newRow("save refusal") << "refusal";
        QTest::newRow("change notice") << "notice";
        QTest::newRow("certificate dialog") << "certificate";
        QTest::newRow("directory dialog") << "directory";
    }
    void AnEndRequestClosesEveryWindowAboveTheConfigurationAndStoresNothing() {
        QFETCH(QString, above);
        // A whole running program this time, so the end request passes through its main loop and
        // the log and the stored file can be checked afterwards.
        TGuiAgent agent([](TConfigurationDataRecord& d) { d.ptUploadProtocol = tptHttp; });
        const std::string file = agent.environment->Paths().sCommonApplicationData + "zelkotransfer.cfg";
        // The stored configuration is read before the program starts, so the end of the test can
        // prove it was not rewritten.
        const std::string stored = TSandbox::ReadFile(file);
        agent.Start();
        TfmConfigurationScreen& window = static_cast<TfmConfigurationScreen&>(*agent.ui->ConfigurationForm());
        bool closedByTheTest = false;
        const auto endOnceUp = [&](QWidget&) {
            // The exit request is posted as soon as the window above is up; nobody answers that
            // window.
            agent.poster.Post(WM_EXIT_REQUESTED, 0, 0);
            // Should a window wait for a person after all, the test closes them in the end.
            QTimer::singleShot(10000, &window, [&] {
                closedByTheTest = true;
                // Modal windows are closed from the top down until none is left: the configuration
                // window through its own Close with the cancelling answer, any other by reject.
                while (auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                    if (open == &window) window.Close(TConfigurationScreenPort::kCancelled);
                    else open->reject();
                }
            });
        };
        std::shared_ptr<bool> seen;
        // Queued before the Setup click, so it runs once the configuration window is up and its
        // events are being processed.
        QTimer::singleShot(0, [&] {
            QVERIFY(QTest::qWaitForWindowActive(&window));
            QTest::keyClicks(window.Control(C::edAuthPassword), kPassword);
            QTest::keyClick(window.Control(C::edAuthPassword), Qt::Key_Return);
            if (above == "refusal") {
                // A wrong old password makes Save show a refusal box above the window.
                window.ShowPage(TConfigurationPage::cpSetupPassword);
                QTest::keyClicks(window.Control(C::edOldPassword), "not the password");
                seen = AnswerNextWindow<QMessageBox>(endOnceUp);
                QTest::mouseClick(window.Control(C::btnSave), Qt::LeftButton);
            } else if (above == "notice") {
                window.ShowPage(TConfigurationPage::cpProgramSettings);
                seen = AnswerNextWindow<QMessageBox>(endOnceUp);
                // Clicking this check box shows a notice box above the window.
                QTest::mouseClick(window.Control(C::chbWatchstart), Qt::LeftButton);
            } else if (above == "certificate") {
                seen = AnswerNextWindow<TfmCertificateData>(endOnceUp);
                QTest::mouseClick(window.Control(C::btnHttpsHostCert), Qt::LeftButton);
            } else {
                window.ShowPage(TConfigurationPage::cpWatchingRules);
                seen = AnswerNextWindow<QFileDialog>(endOnceUp);
                // The data directory cell of the second rule is empty, and an empty directory cell
                // opens the directory dialog at once.
                ClickCell(*window.Grid(G::rxgDirs), 1, kRuleDataDir);
            }
        });
        QTest::mouseClick(agent.main->btnSetup, Qt::LeftButton);
        // The program must finish within 20 seconds of the Setup click with no answer from anyone.
        QVERIFY(waitForPumping([&] { return agent.lFinished; }, 20000));
        QVERIFY(seen && *seen);
        QVERIFY(!closedByTheTest);
        QVERIFY(!window.isVisible());
        QCOMPARE(agent.State(), stFinishing);
        QVERIFY(agent.LogHolds("] program stop (from idle)\r\n"));
        // Neither the log nor the file shows a save, so the end request cancelled the screen
        // instead of saving it.
        QVERIFY(agent.Log().find("] saving configuration\r\n") == std::string::npos);
        QVERIFY(TSandbox::ReadFile(file) == stored);
    }

    void AdministratorConfiguresHttpsFromSetupAndTheAgentWatches() {
        TGuiAgent agent([](TConfigurationDataRecord& d) { d.ptUploadProtocol = tptHttp; });
        TFilekeyPeer server(agent.sandbox.Path("server"));
        const std::string sabreData = agent.Dir("data/sabre");
        const std::string sabreBackup = agent.Dir("bak/sabre");
        agent.Start();
        QCOMPARE(agent.State(), stIdle);
        auto* window = agent.ui->ConfigurationWindow();
        const auto control = [window](C which) { return window->Control(which); };
        // Clicks the field, selects all of it with Ctrl+A and types, so the new text replaces what
        // the field held.
        const auto type = [&](C which, const QString& text) {
            auto* edit = static_cast<QLineEdit*>(control(which));
            QTest::mouseClick(edit, Qt::LeftButton);
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(edit, text);
        };
        bool certificateAccepted = false;
        QTimer::singleShot(0, [&] {
            // The guard closes the window on every way out of this lambda, including a failed
            // QVERIFY's return, so the Setup click below can return.
            const auto close = qScopeGuard([window] {
                if (window->isVisible()) window->Close(TConfigurationScreenPort::kCancelled);
            });
            QVERIFY(QTest::qWaitForWindowActive(window));
            QTest::keyClicks(control(C::edAuthPassword), kPassword);
            QTest::mouseClick(control(C::btnAuthOK), Qt::LeftButton);
            QVERIFY(!window->PromptShown());

            type(C::edHttpsUrl, "https://127.0.0.1");
            type(C::edHttpsPort, QString::number(server.Port()));
            type(C::edHttpsUser, "agent");
            type(C::edHttpsPassword, "secret");

            // The menu item in row 2 is the one that shows the Watching rules page, as the check
            // after the click confirms.
            const QRect rulesItem = window->tvMenu->visualItemRect(window->tvMenu->item(2));
            QTest::mouseClick(window->tvMenu->viewport(), Qt::LeftButton, {}, rulesItem.center());
            QCOMPARE(window->CurrentPage(), TConfigurationPage::cpWatchingRules);
            // The shortest interval, so that a dropped file is taken soon.
            auto* interval = static_cast<QSpinBox*>(control(C::speInterval));
            QTest::keyClick(interval, Qt::Key_A, Qt::ControlModifier);
            // 5 is the lowest interval the spin box steps to, so a dropped file is taken as soon
            // as the settings allow.
            QTest::keyClicks(interval, "5");
            TConfigurationGridView& rules = *window->Grid(G::rxgDirs);
            // The second rule: its CRS type from the list, which drops down by itself.
            ClickCell(rules, 1, kRuleCRSType);
            // A QPointer becomes null if the list is deleted, so the wait cannot touch a list that
            // has already gone.
            QPointer<QComboBox> list = rules.OpenEditor()->cbList;
            QVERIFY(waitForPumping([&list] { return list != nullptr && list->view()->isVisible(); }));
            QVERIFY(list->findText("XBeds") < 0);
            // Typing in the drop-down picks "Sabre", Return in the drop-down chooses it, and
            // Return in the closed list commits it to the cell.
            QTest::keyClicks(list->view(), "Sabre");
            QTest::keyClick(list->view(), Qt::Key_Return);
            QTest::keyClick(list, Qt::Key_Return);
            QCOMPARE(rules.item(1, kRuleCRSType)->text(), QString("Sabre"));
            // Its directories from the directory dialog, which an empty cell opens at once.
            for (const auto& [column, directory] : {std::pair(kRuleDataDir, sabreData), {kRuleBakDir, sabreBackup}}) {
                QTest::keyClick(&rules, Qt::Key_Right);
                // The answer is registered before Return opens the dialog, and the wait below
                // needs it to have run.
                auto picked = PickDirectory(directory);
                QTest::keyClick(&rules, Qt::Key_Return);
                QVERIFY(waitForPumping([&] {
                    return *picked && rules.OpenEditor() != nullptr &&
                           rules.OpenEditor()->edText->text() == QString::fromStdString(directory);
                }));
                QTest::keyClick(rules.OpenEditor()->edText, Qt::Key_Return);
                QCOMPARE(rules.item(1, column)->text().toStdString(), directory);
            }
            // The default mask, then the action.
            QTest::keyClick(&rules, Qt::Key_Right);
            QTest::keyClick(&rules, Qt::Key_Return);
            // An empty mask cell opens with kDefaultFileMask already in it, and Return keeps it.
            QCOMPARE(rules.OpenEditor()->edText->text(), QString(TConfigurationScreen::kDefaultFileMask));
            QTest::keyClick(rules.OpenEditor()->edText, Qt::Key_Return);
            QTest::keyClick(&rules, Qt::Key_Right);
            QTest::keyClick(&rules, Qt::Key_Return);
            list = rules.OpenEditor()->cbList;
            QVERIFY(waitForPumping([&list] { return list != nullptr && list->view()->isVisible(); }));
            QTest::keyClicks(list->view(), "include");
            QTest::keyClick(list->view(), Qt::Key_Return);
            QTest::keyClick(list, Qt::Key_Return);
            QCOMPARE(rules.item(1, kRuleAction)->text(), QString("include"));

            // Save: the server presents its certificate, which the administrator accepts.
            AnswerNextWindow<TfmCertificateData>([&](TfmCertificateData& dialog) {
                certificateAccepted = dialog.lblHost->FullText() == QString("127.0.0.1:%1").arg(server.Port());
                QTest::mouseClick(dialog.btnAccept, Qt::LeftButton);
            });
            QTest::mouseClick(control(C::btnSave), Qt::LeftButton);
        });
        // The click returns only once the configuration session has ended, which the checks
        // straight after rely on.
        QTest::mouseClick(agent.main->btnSetup, Qt::LeftButton);
        QVERIFY(certificateAccepted);
        QCOMPARE(agent.State(), stIdle);
        const TConfigurationDataRecord& saved = agent.controller->ConfigurationData()._rData;
        QCOMPARE(saved.rHttpTransfer.rBase.sUrl, std::string("https://127.0.0.1"));
        QCOMPARE(saved.rHttpTransfer.rBase.sLogin, std::string("agent"));
        QCOMPARE(saved.rHttpTransfer.rCert.sKnownUrl, std::string("127.0.0.1"));
        // The Amadeus rule every agent starts with is kept, and the new Sabre rule follows it.
        QVERIFY(saved.rWatchingRules.slCRSTypes == TStringList({"Amadeus", "Sabre"}));
        QVERIFY(agent.LogHolds("] saving configuration\r\n"));

        QTest::mouseClick(agent.main->btnStart, Qt::LeftButton);
        QVERIFY(waitForPumping([&] { return agent.State() == stWatching; }, 30000));
        // A file dropped into the Sabre data directory must reach the peer; on a timeout the
        // failure message shows the whole log.
        agent.sandbox.WriteFile("data/sabre/s0001.txt", "sabre booking\r\n");
        QVERIFY2(waitForPumping([&] { return server.Files().size() == 1; }, 30000), agent.Log().c_str());
        // Stopped once the batch is done, so that Stop asks nothing.
        QVERIFY(waitForPumping([&] { return agent.main->sbProcessed->text() == "Processed:1"; }, 30000));
        // Something must have been put into the Sabre backup directory by the time the batch is
        // counted as processed.
        QVERIFY(!std::filesystem::is_empty(sabreBackup));
        QTest::mouseClick(agent.main->btnStop, Qt::LeftButton);
        QVERIFY(waitForPumping([&] { return agent.State() == stIdle; }, 30000));
    }
};

ZELKO_GUI_TEST_MAIN(ConfigurationWindowTest)
#include "ConfigurationWindowTest.moc"
