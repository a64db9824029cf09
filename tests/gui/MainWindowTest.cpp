// The real main window, offscreen, on a real controller: what each state shows, the
// counters and log lines the workers' messages bring, the tray, the exit question, the
// requests that wait for a running one, the session's end and the termination request,
// a refused transition and an unexpected error that the program survives.
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "foundation/MessagePoster.h"
#include "gui/Pictures.h"
#include "log/VeltStraightLogData.h"
#include "shell/MainLoopRequests.h"
#include "tests/gui/GuiAgent.h"

namespace {

// The exit question's exact text. The answering helper records the box's text, and it is compared
// with this character for character, line breaks included.
const QString kExitQuestion = "Are you sure you want to exit ?\n\n( program will not longer run )";

// Three flags of one push button: enabled, default, and the dynamic property "cancel".
struct TButtonLook {
    bool enabled, isDefault, cancel;
};

// The "cancel" flag is a dynamic property, not a Qt button attribute. A button that never had it
// set gives an invalid QVariant, which reads as false.
TButtonLook LookOf(const QPushButton* button) {
    return {button->isEnabled(), button->isDefault(), button->property("cancel").toBool()};
}

// One word per button, in the order Start, Stop, Setup, Exit. For example, "off on+d+c off off"
// means only Stop is enabled, and it is both default and cancel.
QString Looks(const TfmMain& main) {
    QString text;
    for (const QPushButton* button : {main.btnStart, main.btnStop, main.btnSetup, main.btnExit}) {
        const TButtonLook look = LookOf(button);
        // A disabled button reads "off" whatever its default or cancel flags say. Otherwise both
        // flags give "+d+c", each flag alone gives its own suffix, and neither gives plain "on".
        text += !look.enabled ? "off " : look.isDefault && look.cancel ? "on+d+c " : look.isDefault ? "on+d "
                                                                      : look.cancel ? "on+c " : "on ";
    }
    // Each word is followed by a space, so trimming removes the one after Exit.
    return text.trimmed();
}

// Throws from its event handler, as a broken handler would.
class TThrowingObject : public QObject {
public:
    // Only QEvent::User throws; every other event goes to QObject's handler, so the object can
    // still be created and destroyed normally.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) throw std::runtime_error("broken handler");
        return QObject::event(event);
    }
};

// The first-start configuration as an administrator saves it: FTP (watching starts without
// a server), to start watching at once and minimised.
class TFirstStartUserInterface : public TQtUserInterface {
public:
    // Built on the agent's own intro, one-line window and opener, so it can take the place of
    // agent.ui before Start. The sandbox pointer must be set before the screen's Show runs,
    // because Show dereferences it.
    TFirstStartUserInterface(TGuiAgent& agent) : TQtUserInterface(*agent.intro, agent.oneLine, agent.opener) {
        oScreen.sandbox = &agent.sandbox;
    }
    // Ignores the log data and always hands out the one embedded screen.
    TConfigurationScreenPort* ConfigurationScreen(TLogData&) override { return &oScreen; }

    struct TSavingScreen : TConfigurationScreenPort {
        // Writes the settings into the data's record and then passes them to store. The FTP port
        // is ClosedPort(), so no server answers it.
        int Show(TConfigurationData& data, const TStore& store) override {
            TConfigurationDataRecord& d = data._rData;
            d.ptUploadProtocol = tptFtp;
            d.rFtpTransfer.sLogin = "ftpuser";
            d.rFtpTransfer.slHostNames = {"127.0.0.1"};
            d.rFtpTransfer.slHostPorts = {std::to_string(ClosedPort())};
            d.rWatchingRules.slCRSTypes = {"Amadeus"};
            d.rWatchingRules.slDataDirs = {sandbox->Folder("data/ama")};
            d.rWatchingRules.slBakDirs = {sandbox->Folder("bak/ama")};
            d.rWatchingRules.slDataFileMask = {".*"};
            d.rProgram.lStartWithWatch = true;
            d.rProgram.lStartInTray = true;
            // With no store, the result is saved. Otherwise an empty result from store counts as
            // saved, and anything else as cancelled.
            return !store || store(data).empty() ? kSaved : kCancelled;
        }
        TSandbox* sandbox = nullptr;
    } oScreen;
};

}  // namespace

// Each test builds its own agent, so no controller, window or sandbox is carried from one test to
// the next.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Row names are the state numbers. The trayPicture column holds an int that the test casts to
    // TTrayPicture.
    void AnnouncedStatesShowTheirCaptionTrayButtonsAndFocus_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("trayHint");
        QTest::addColumn<int>("trayPicture");
        QTest::addColumn<QString>("buttons");  // Start Stop Setup Exit
        QTest::addColumn<QString>("focus");
        // Each row is announced after state 7, so "keep" rows keep 7's buttons, focus and
        // tray; where every state button goes off, the focus passes on to Help.
        const QString p = "ZELKO KMR Transfer";
        // Start off, Stop enabled as default and cancel, Setup and Exit off.
        const QString watchingButtons = "off on+d+c off off";
        QTest::newRow("1") << 1 << p + " - start" << p + " watching" << 1 << "off off off off" << "btnHelp";
        QTest::newRow("2") << 2 << p + " - not configured yet" << p + " not configured yet" << 0
                           << "off off on+d on+c" << "btnSetup";
        QTest::newRow("3") << 3 << p + " - configuration" << p + " configuration" << 0 << "off off off off"
                           << "btnHelp";
        QTest::newRow("4") << 4 << p + " - idle" << p + " idle" << 0 << "on+d off on on+c" << "btnStart";
        QTest::newRow("5") << 5 << p + " - new version found whilst idle" << p + " new version found whilst idle" << 0
                           << watchingButtons << "btnStop";
        QTest::newRow("6") << 6 << p + " - user logs off detected whilst idle"
                           << p + " user logs off detected  whilst idle" << 0 << watchingButtons << "btnStop";
        QTest::newRow("7") << 7 << p + " - watching" << p + " watching" << 1 << watchingButtons << "btnStop";
        QTest::newRow("8") << 8 << p + " - new version found whilst watching"
                           << p + " new version found whilst watching" << 1 << watchingButtons << "btnStop";
        QTest::newRow("9") << 9 << p + " - user logs off detected whilst watching"
                           << p + " user logs off detected whilst watching" << 1 << watchingButtons << "btnStop";
        QTest::newRow("10") << 10 << p + " - finishing" << p + " watching" << 1 << "off off off off" << "btnHelp";
    }
    // Each row announces states straight to the window, so the controller's own state never
    // changes.
    void AnnouncedStatesShowTheirCaptionTrayButtonsAndFocus() {
        QFETCH(int, state);
        QFETCH(QString, caption);
        QFETCH(QString, trayHint);
        QFETCH(int, trayPicture);
        QFETCH(QString, buttons);
        QFETCH(QString, focus);
        TGuiAgent agent;
        agent.Start();
        TfmMain& main = *agent.main;
        main.AnnounceProgramState(stWatching);
        main.AnnounceProgramState(state);
        QCOMPARE(main.windowTitle(), caption);
        QCOMPARE(main.tiTray.Icon().toolTip(), trayHint);
        // Compared by cacheKey, so the tray must hold the very icon that pictures::Tray returns,
        // or a copy sharing its data, not merely one that looks the same.
        QCOMPARE(main.tiTray.Icon().icon().cacheKey(),
                 pictures::Tray(static_cast<TTrayPicture>(trayPicture)).cacheKey());
        QCOMPARE(Looks(main), buttons);
        QCOMPARE(main.focusWidget()->objectName(), focus);
        QVERIFY(main.btnHelp->isEnabled());
        QVERIFY(main.btnShowLog->isEnabled());
        // The tray follows the state even while it is not shown.
        QVERIFY(!main.tiTray.IsActive());
    }

    // With lSecure false, watching shows the plain-FTP picture. The picture is read from the
    // status bar's "picture" property before start, while watching and after stop.
    void StatusPictureShowsWatchingOverSecuredOrPlainFtp() {
        TGuiAgent agent([](TConfigurationDataRecord& d) { d.rFtpTransfer.lSecure = false; });
        agent.Start();
        QCOMPARE(agent.main->sbPicture->property("picture").toInt(), int(spNotWatching));
        agent.main->btnStart->click();
        QVERIFY(waitForPumping([&] { return agent.State() == stWatching; }));
        QCOMPARE(agent.main->sbPicture->property("picture").toInt(), int(spWatchingPlainFtp));
        QCOMPARE(agent.main->windowTitle(), QString("ZELKO KMR Transfer - watching"));
        agent.main->btnStop->click();
        QVERIFY(waitForPumping([&] { return agent.State() == stIdle; }));
        QCOMPARE(agent.main->sbPicture->property("picture").toInt(), int(spNotWatching));
    }

    // WM_FILESPROCESSED carries the processed count (3) and the error count (1). The wait is on
    // the error counter, set by the last message posted, before the queue and processed counters
    // are checked.
    void CountersAndNewestLogLinesFollowTheWorkersMessages() {
        TGuiAgent agent;
        agent.Start();
        TfmMain& main = *agent.main;
        QCOMPARE(main.sbLogin->text(), QString("ftpuser"));
        for (int i = 0; i < 3; ++i) agent.poster.Post(WM_FILEQUEUED, 0, 0);
        agent.poster.Post(WM_FILESPROCESSED, 3, 1);
        QVERIFY(waitForPumping([&] { return main.sbErrors->text() == "Errors:1"; }));
        QCOMPARE(main.sbQueue->text(), QString("Queue:3"));
        QCOMPARE(main.sbProcessed->text(), QString("Processed:3"));

        for (int i = 1; i <= 40; ++i) agent.controller->Log("", "line " + QString::number(i).toStdString());
        const auto memo = [&] { return main.meStatus->toPlainText().split('\n'); };
        QVERIFY(waitForPumping([&] { return memo().last().endsWith("] line 40"); }));
        QCOMPARE(memo().size(), 15);
        QVERIFY2(memo().first().endsWith("] line 26"), qPrintable(memo().first()));
    }

    // Each of four workers posts 1250 of each message. That gives Queue 4 × 1250 = 5000, Processed
    // 5000 × 2 = 10000 and Errors 5000 × 1 = 5000, but only if no post is lost or counted twice
    // across threads.
    void FourWorkersPostingTenThousandMessagesLeaveExactCounters() {
        TGuiAgent agent;
        agent.Start();
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w) {
            workers.emplace_back([&agent] {
                for (int i = 0; i < 2500; ++i) {
                    if (i % 2 == 0) {
                        agent.poster.Post(WM_FILEQUEUED, 0, 0);
                    } else {
                        agent.poster.Post(WM_FILESPROCESSED, 2, 1);
                    }
                }
            });
        }
        // The window goes on handling events while they post.
        QVERIFY(waitForPumping([&] { return agent.main->sbErrors->text() == "Errors:5000"; }, 30000));
        for (std::thread& worker : workers) worker.join();
        // Errors reaching 5000 shows that only the processed messages have all arrived. This short
        // pump lets any queued messages still pending land before the final comparisons.
        QTest::qWait(50);
        QCOMPARE(agent.main->sbQueue->text(), QString("Queue:5000"));
        QCOMPARE(agent.main->sbProcessed->text(), QString("Processed:10000"));
        QCOMPARE(agent.main->sbErrors->text(), QString("Errors:5000"));
    }

    void SendingMessagesChangeTheTrayOnlyWhileItIsActive() {
        TGuiAgent agent;
        agent.Start();
        TfmMain& main = *agent.main;
        // Forces the tray to count as available even though the offscreen platform has none.
        main.tiTray.fAvailable = [] { return true; };
        main.btnStart->click();
        QVERIFY(waitForPumping([&] { return agent.State() == stWatching; }));
        // Posted while the window is shown and the tray inactive, so the hint and picture must
        // stay at "watching".
        agent.poster.Post(WM_SENDINGSTARTED, 0, 0);
        QTest::qWait(100);
        QCOMPARE(main.tiTray.Icon().toolTip(), QString("ZELKO KMR Transfer watching"));
        QCOMPARE(main.tiTray.Icon().icon().cacheKey(), pictures::Tray(tpWatching).cacheKey());

        main.showMinimized();
        QVERIFY(waitForPumping([&] { return main.tiTray.IsActive() && !main.isVisible(); }));
        // The steps run in this order, and the last one, WM_SENDINGDONE, returns the tray to the
        // watching hint and picture.
        const struct {
            unsigned message;
            QString hint;
            TTrayPicture picture;
        } steps[] = {{WM_SENDINGSTARTED, "ZELKO KMR Transfer sending", tpSending},
                     {WM_SENDINGFAILED, "ZELKO KMR Transfer error-while sending files", tpSendingFailed},
                     {WM_SENDINGDONE, "ZELKO KMR Transfer watching", tpWatching}};
        for (const auto& step : steps) {
            agent.poster.Post(step.message, 0, 0);
            QVERIFY(waitForPumping([&] { return main.tiTray.Icon().toolTip() == step.hint; }));
            QCOMPARE(main.tiTray.Icon().icon().cacheKey(), pictures::Tray(step.picture).cacheKey());
        }

        // A click on the icon brings the window back and takes the icon away.
        emit const_cast<QSystemTrayIcon&>(main.tiTray.Icon()).activated(QSystemTrayIcon::Trigger);
        QVERIFY(waitForPumping([&] { return main.isVisible() && !main.isMinimized(); }));
        QVERIFY(!main.tiTray.IsActive());
    }

    // "and minimized" holds also when the automatic start follows the first-start
    // configuration, not only when it follows the start of the program.
    void AutomaticStartAfterTheFirstStartConfigurationMinimisesFirst() {
        TGuiAgent agent;
        // With the configuration file removed, Start takes the first-start path. The saving screen
        // and the "OK" answer are set up beforehand, because the box comes up inside Start.
        std::filesystem::remove(agent.environment->Paths().sCommonApplicationData + "zelkotransfer.cfg");
        agent.ui = std::make_unique<TFirstStartUserInterface>(agent);
        auto configureNow = AnswerNextBox("OK");
        agent.Start();
        // Checked without waiting, because the box was answered before Start returned.
        QVERIFY(configureNow->lSeen);
        TfmMain& main = *agent.main;
        QVERIFY(waitForPumping([&] { return agent.State() == stIdle || agent.State() == stWatching; }));
        if (agent.State() == stIdle) {
            // The configuration window closed: the desktop gives the activation back.
            QWidget other;
            // A throwaway widget takes the activation and then gives it back to the main window.
            // After that the test waits for watching.
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            other.hide();
            main.activateWindow();
        }
        QVERIFY(waitForPumping([&] { return agent.State() == stWatching; }));
        // Offscreen there is no notification area: an ordinary minimised window.
        QVERIFY(main.isMinimized());
    }

    // When the tray reports no notification area, minimising leaves an ordinary minimised window,
    // still visible, with the tray inactive.
    void WithoutNotificationAreaMinimisingKeepsTheWindow() {
        TGuiAgent agent;
        agent.Start();
        TfmMain& main = *agent.main;
        main.tiTray.fAvailable = [] { return false; };
        main.showMinimized();
        QTest::qWait(100);
        QVERIFY(main.isMinimized());
        QVERIFY(main.isVisible());
        QVERIFY(!main.tiTray.IsActive());
    }

    void ExitAnsweredNoKeepsTheWindowAndYesEndsTheProgram() {
        TGuiAgent agent;
        agent.Start();
        auto answer = AnswerNextBox("No");
        agent.main->btnExit->click();
        QVERIFY(waitForPumping([&] { return answer->lSeen; }));
        QCOMPARE(answer->sText, kExitQuestion);
        // A short pump so that any wrongly started shutdown would show in the state, visibility or
        // finished flag.
        QTest::qWait(50);
        QCOMPARE(agent.State(), stIdle);
        QVERIFY(agent.main->isVisible());
        QVERIFY(!agent.lFinished);

        // The second answer is armed before close(), so closing the window must raise the same
        // question. "Yes" then ends the program.
        answer = AnswerNextBox("Yes");
        agent.main->close();
        QVERIFY(waitForPumping([&] { return agent.lFinished; }));
        QCOMPARE(agent.State(), stFinishing);
        QVERIFY(!agent.main->isVisible());
        QVERIFY(agent.LogHolds("] program stop (from idle)\r\n"));
    }

    void ANewVersionMessageDuringTheExitQuestionWaitsForTheAnswer() {
        TGuiAgent agent;
        agent.Start();
        // Starts true, so the check fails if before() never ran inside the box.
        bool finishedWhileAsking = true;
        auto answer = AnswerNextBox("No", [&] {
            agent.poster.Post(WM_NEWVERSIONFOUND, 0, 0);
            // Pumps events while the modal box is up. The new-version message must not end the
            // program until the question is answered.
            QTest::qWait(100);
            finishedWhileAsking = agent.lFinished;
        });
        agent.main->btnExit->click();
        QVERIFY(waitForPumping([&] { return agent.lFinished; }));
        QVERIFY(!finishedWhileAsking);
        // After "No", the upgrade message that waited is handled and the program ends as an
        // upgrade from idle.
        QCOMPARE(agent.State(), stUpgradeFromIdle);
        QVERIFY(agent.LogHolds("] program stop (auto upgrade from idle)\r\n"));
    }

    // SIGTERM while the person has the Exit question open: the question closes with its
    // cancelling answer, and the program ends without anybody's answer.
    void ATerminationRequestDuringTheExitQuestionDoesNotWaitForAnAnswer() {
        TGuiAgent agent;
        agent.Start();
        bool answeredByTheTest = false;
        // Nothing is clicked here; the only answer is the termination request posted while the box
        // is up.
        auto asked = AnswerNextWindow<QMessageBox>([&](QMessageBox& box) {
            agent.poster.Post(WM_EXIT_REQUESTED, 0, 0);
            // Should the box wait for a person after all, the test answers it in the end.
            QTimer::singleShot(10000, &box, [&answeredByTheTest, &box] {
                answeredByTheTest = true;
                box.reject();
            });
        });
        agent.main->btnExit->click();
        // Checked without waiting, which holds only if the box was shown and closed inside
        // click().
        QVERIFY(*asked);
        // False means the box closed because of the request, not because of the ten-second
        // fallback.
        QVERIFY(!answeredByTheTest);
        QVERIFY(waitForPumping([&] { return agent.lFinished; }));
        QCOMPARE(agent.State(), stFinishing);
        QVERIFY(agent.LogHolds("] program stop (from idle)\r\n"));
    }

    void SessionEndWhileWatchingStopsAndCloses() {
        TGuiAgent agent;
        agent.Start();
        agent.main->btnStart->click();
        QVERIFY(waitForPumping([&] { return agent.State() == stWatching; }));
        QString shown;
        // Samples the one-line window every 5 ms, because it may be gone by the time the program
        // has finished.
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (agent.oneLine.isVisible()) shown = agent.oneLine.stInfo->text();
        });
        probe.start(5);
        // Called directly, as the desktop's end-of-session query would call it.
        agent.main->EndOfSessionQuery();
        QVERIFY(waitForPumping([&] { return agent.lFinished; }));
        QCOMPARE(agent.State(), stLogOffFromWatch);
        QCOMPARE(shown, QString("stopping, user logs off detected..."));
        QVERIFY(agent.LogHolds("] program stop (user logs off from watch)\r\n"));
    }

    void TerminationRequestExitsWithoutAskingAnybody() {
        TGuiAgent agent;
        agent.Start();
        agent.main->btnStart->click();
        QVERIFY(waitForPumping([&] { return agent.State() == stWatching; }));
        // No box answer is armed. The log must show that the exit question was answered "yes"
        // without a person.
        agent.poster.Post(WM_EXIT_REQUESTED, 0, 0);
        QVERIFY(waitForPumping([&] { return agent.lFinished; }));
        QCOMPARE(agent.State(), stFinishing);
        QVERIFY(agent.LogHolds("unattended message box ( warning ): Are you sure you want to exit ? "
                               "( program will not longer run ) ( answered: yes )"));
        QVERIFY(agent.LogHolds("] program stop (from watch)\r\n"));
    }

    void RefusedTransitionIsShownAndTheProgramGoesOn() {
        TGuiAgent agent;
        agent.Start();
        agent.main->btnStart->click();
        QVERIFY(waitForPumping([&] { return agent.State() == stWatching; }));
        // A second start while watching, as a stale click would ask for it.
        auto answer = AnswerNextBox("OK");
        // Start is disabled while watching, so it is enabled by hand to reach the controller's
        // refusal. The refusal names both states as 7.
        agent.main->btnStart->setEnabled(true);
        agent.main->btnStart->click();
        QVERIFY(waitForPumping([&] { return answer->lSeen; }));
        QVERIFY2(answer->sText.contains("[003-001] cannot run action-same states ( 7 )"), qPrintable(answer->sText));
        QCOMPARE(agent.State(), stWatching);
        agent.main->btnStop->click();
        // Stop still works after the refusal, so the controller was left in a usable watching
        // state.
        QVERIFY(waitForPumping([&] { return agent.State() == stIdle; }));
    }

    void UnexpectedErrorInAnEventHandlerIsLoggedShownAndSurvived() {
        TGuiAgent agent;
        agent.Start();
        // Posting to this object makes its handler throw inside the event loop. The guarded
        // application's reporter, set up by the agent, must both log it and show it.
        TThrowingObject broken;
        auto answer = AnswerNextBox("OK");
        QCoreApplication::postEvent(&broken, new QEvent(QEvent::User));
        QVERIFY(waitForPumping([&] { return answer->lSeen; }));
        QVERIFY2(answer->sText.contains("broken handler"), qPrintable(answer->sText));
        QVERIFY(agent.LogHolds("error-unexpected error in the user interface: broken handler"));
        // Start still works after the error, so the event loop and the controller went on running.
        agent.main->btnStart->click();
        QVERIFY(waitForPumping([&] { return agent.State() == stWatching; }));
    }

    void HelpAndShowLogOpenTheirDocumentsOrSayWhyNot() {
        TGuiAgent agent;
        agent.Start();
        const std::string helpFile = agent.ui->HelpFile();
        QVERIFY(QString::fromStdString(helpFile).endsWith("/bin/zelkotransfer_en.html"));
        // With no help file in the sandbox, Help shows a box and opens nothing.
        auto answer = AnswerNextBox("OK");
        agent.main->btnHelp->click();
        QVERIFY(waitForPumping([&] { return answer->lSeen; }));
        QVERIFY2(answer->sText.startsWith("The help file cannot be found."), qPrintable(answer->sText));
        QVERIFY(agent.opened.empty());

        agent.sandbox.WriteFile("bin/zelkotransfer_en.html", "<html></html>");
        agent.main->btnHelp->click();
        // The opener records URLs synchronously, so the count is checked without waiting.
        QCOMPARE(agent.opened.size(), std::size_t(1));
        // The help page opens at the fragment topic-200000, on the very file that HelpFile()
        // names.
        QCOMPARE(agent.opened[0].fragment(), QString("topic-200000"));
        QCOMPARE(agent.opened[0].toLocalFile().toStdString(), helpFile);

        agent.main->btnShowLog->click();
        QCOMPARE(agent.opened.size(), std::size_t(2));
        QVERIFY(agent.opened[1].toLocalFile().endsWith("/zelkotransfer.log"));
    }
};

// Runs the tests on the offscreen platform unless QT_QPA_PLATFORM is already set.
ZELKO_GUI_TEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
