// The splash with its switch, the one-line window with its place and tasks, message boxes
// with their Help button and answers, the certificate nobody is there to accept, and the
// poster that keeps what was posted before the main window existed.
#include <QTest>
#include <stdexcept>
#include <thread>

#include "foundation/MessagePoster.h"
#include "gui/FInfoOnStartup.h"
#include "tests/gui/GuiAgent.h"

namespace {

// Records the window messages it receives.
class TMessageRecorder : public QObject {
public:
    // Holds the message id and wParam of each window message in arrival order; lParam is not kept,
    // so the tests compare only these two values.
    std::vector<std::pair<unsigned, std::intptr_t>> aReceived;
    bool event(QEvent* event) override {
        // Events that are not window messages go to QObject's own handling, so the recorder still
        // behaves as an ordinary object.
        if (!TWindowMessageEvent::IsWindowMessage(event)) return QObject::event(event);
        const auto* message = static_cast<const TWindowMessageEvent*>(event);
        aReceived.emplace_back(message->iMessage, message->iWParam);
        return true;
    }
};

}  // namespace

class SmallWindowsTest : public QObject {
    Q_OBJECT

private slots:
    // The rows expect the switch to hide the splash in any letter case and with blanks around it,
    // while a value after '=' or an unrelated argument leaves the splash showing.
    void NoSplashSwitchKeepsTheSplashHidden_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("visible");
        QTest::newRow("upper case") << "/NOSPLASH" << false;
        QTest::newRow("blanks around") << " /nosplash " << false;
        QTest::newRow("with a value") << "/nosplash=1" << true;
        QTest::newRow("none") << "start_watch" << true;
    }
    void NoSplashSwitchKeepsTheSplashHidden() {
        QFETCH(QString, argument);
        QFETCH(bool, visible);
        TGuiAgent agent({}, {argument.toStdString()});
        TfmIntro& intro = *agent.intro;
        intro.ShowIntro();
        intro.ShowInfo("Checking for new version...");
        QCOMPARE(intro.isVisible(), visible);
        // The label and size checks apply only to rows where the splash is shown; hidden rows go
        // straight to HideIntro.
        if (intro.isVisible()) {
            QCOMPARE(intro.lblInfo->text(), QString("Checking for new version..."));
            QCOMPARE(intro.lblVersion->text(),
                     QString::fromStdString("version " + agent.environment->ProgramData().sProgramVersion));
            QCOMPARE(intro.lblAuthor->text(),
                     QString::fromStdString("Author: " + agent.environment->ProgramData().sProgramAuthor));
            QCOMPARE(intro.size(), QSize(540, 300));
        }
        intro.HideIntro();
        QVERIFY(!intro.isVisible());
    }

    void OneLineWindowSitsBesideTheMainWindowAndRunsItsTask() {
        TGuiAgent agent;
        agent.Start();
        agent.main->move(100, 50);
        // The move is pumped until the position reads back, so the placement check below cannot
        // race it.
        QVERIFY(waitForPumping([&] { return agent.main->pos() == QPoint(100, 50); }));
        QPoint shownAt;
        QString shownText;
        agent.ui->RunOneLineTask("stopping...", [&] {
            shownAt = agent.oneLine.pos();
            shownText = agent.oneLine.isVisible() ? agent.oneLine.stInfo->text() : QString();
        });
        // The expected place is the main window's (100, 50) shifted by 20 on each axis, giving
        // (120, 70).
        QCOMPARE(shownAt, QPoint(120, 70));
        QCOMPARE(shownText, QString("stopping..."));
        QVERIFY(!agent.oneLine.isVisible());
        QCOMPARE(agent.oneLine.windowTitle(), QString("please wait"));

        // RunOneLineFuncTask hands the task's boolean result back to the caller.
        QVERIFY(!agent.ui->RunOneLineFuncTask("connecting to filekey host...", [] { return false; }));
        QVERIFY(agent.ui->RunOneLineFuncTask("connecting to filekey host...", [] { return true; }));
        // A failing task closes the window and its error reaches the caller.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, agent.ui->RunOneLineTask("stopping...", [] {
            throw std::runtime_error("task failed");
        }));
        QVERIFY(!agent.oneLine.isVisible());
        // An empty function is expected to yield false rather than throw.
        QVERIFY(!agent.ui->RunOneLineFuncTask("nothing", {}));
    }

    void MessageBoxesAnswerWithTheButtonPressedAndHelpKeepsThemOpen() {
        TGuiAgent agent;
        agent.Start();
        const std::string helpFile = agent.sandbox.WriteFile("bin/zelkotransfer_en.html", "<html></html>");
        QString afterHelp;
        // The first answer is Help, and the box must stay open: 50 ms later the still-active modal
        // box is read for its text and then answered with OK.
        auto answer = AnswerNextBox("Help", [&] {
            // Help opened the topic and the box is still there for the answer.
            QTimer::singleShot(50, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                afterHelp = box != nullptr ? box->text() : QString();
                AnswerNextBox("OK");
            });
        });
        // Tabs and CRLF pairs in the text are expected to come out as the plain "\n" text checked
        // below, and help context 110000 as the fragment "topic-110000" on the help file's URL.
        const TMessageButton pressed = agent.ui->MessageBox(
            {TMessageKind::Warning, "No or bad configuration file found\t\r\n\r\nSetup configuration will start now\t",
             mbOK | mbCancel | mbHelp, mbHelp, 110000});
        QCOMPARE(pressed, mbOK);
        QCOMPARE(answer->sText, QString("No or bad configuration file found\n\nSetup configuration will start now"));
        QCOMPARE(afterHelp, answer->sText);
        // The sandbox help file is the single URL that is expected to be opened.
        QCOMPARE(agent.opened.size(), std::size_t(1));
        QCOMPARE(agent.opened[0].toLocalFile().toStdString(), helpFile);
        QCOMPARE(agent.opened[0].fragment(), QString("topic-110000"));

        AnswerNextBox("No");
        QCOMPARE(agent.ui->MessageBox({TMessageKind::Warning, "Sure ?", mbYes | mbNo, mbYes, 0}), mbNo);
    }

    void NobodyToAskRefusesACertificateWithoutShowingIt() {
        TGuiAgent agent;
        std::vector<std::string> logged;
        agent.ui->AttachLog([&](const std::string& line) { logged.push_back(line); });
        // In unattended mode nobody can answer, so the certificate must be refused with no modal
        // box shown and one log line naming the host.
        agent.ui->SetUnattended(true);
        TCertificateConfirmation certificate;
        certificate.sHost = "filekey.example";
        QVERIFY(!agent.ui->ConfirmCertificate(certificate));
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QCOMPARE(logged.size(), std::size_t(1));
        QVERIFY2(logged[0].find("filekey.example") != std::string::npos, logged[0].c_str());
    }

    void InformationWindowAnswersOkEvenToEscape() {
        TfmInfoOnStartup info;
        QCOMPARE(info.size(), QSize(547, 295));
        QVERIFY(info.btnOK->isDefault());
        QVERIFY(info.meInfo->isReadOnly());
        // The zero-delay timer sends Escape only once exec has started its loop, and the dialog
        // must still end as Accepted.
        QTimer::singleShot(0, [&] { QTest::keyClick(&info, Qt::Key_Escape); });
        QCOMPARE(info.exec(), int(QDialog::Accepted));
    }

    void PosterKeepsWhatWasPostedBeforeTheWindowExisted() {
        TQtMessagePoster poster;
        // All 100 posts come from another thread before any target exists, and they must later
        // arrive in their posting order.
        std::thread worker([&] {
            for (int i = 0; i < 100; ++i) poster.Post(WM_FILEQUEUED, i, 0);
        });
        worker.join();
        TMessageRecorder window;
        // Pending events are processed before SetTarget, so that nothing held back can have been
        // delivered earlier.
        QCoreApplication::processEvents();
        poster.SetTarget(&window);
        poster.Post(WM_FILESPROCESSED, 100, 0);
        // The 100 held messages plus the one posted after SetTarget make 101.
        QVERIFY(waitForPumping([&] { return window.aReceived.size() == 101; }));
        for (int i = 0; i < 100; ++i) QCOMPARE(window.aReceived[i], std::make_pair(unsigned(WM_FILEQUEUED), std::intptr_t(i)));
        QCOMPARE(window.aReceived[100].first, unsigned(WM_FILESPROCESSED));
        // Once the target is cleared, a new post must not arrive; the 20 ms wait gives it time to
        // show up if it did.
        poster.SetTarget(nullptr);
        poster.Post(WM_FILEQUEUED, 0, 0);
        QTest::qWait(20);
        QCOMPARE(window.aReceived.size(), std::size_t(101));
    }
};

ZELKO_GUI_TEST_MAIN(SmallWindowsTest)
#include "SmallWindowsTest.moc"
