// The tray's desktop notifications, offscreen, on a real controller, its monitor and the
// local filekey server, with the monitor's clock moved ahead instead of waiting five
// minutes: one notification once sending has failed long enough, none while it keeps
// failing, one when it works again; clicking one brings the window back.
#include <QSignalSpy>
#include <QTest>
#include <atomic>

#include "foundation/VeltUtilsDateTimeOperations.h"
#include "shell/Monitor.h"
#include "tests/gui/GuiAgent.h"
#include "tests/support/FilekeyPeer.h"
#include "transfer/OFileSender.h"

class DesktopNotificationTest : public QObject {
    Q_OBJECT

private slots:
    void FailingIsToldOnceAfterTheThresholdAndItsEndOnce() {
        TSandbox peerFolder;
        TFilekeyPeer server(peerFolder.Path("server"), {.lPlain = true});
        TGuiAgent agent([&](TConfigurationDataRecord& d) {
            d.ptUploadProtocol = tptHttp;
            d.rHttpTransfer.rBase.sUrl = server.Url();
            d.rWatchingRules.iCollectorInterval = 1;
        });
        agent.Start();
        TfmMain& main = *agent.main;
        main.tiTray.fAvailable = [] { return true; };

        std::atomic<std::int64_t> clockAhead{0};
        TMonitorOptions options;
        options.sStatusFile = agent.sandbox.Path("status.json");
        options.fUnixNow = [&] { return UnixNow() + clockAhead.load(); };
        TMonitor monitor(*agent.controller, &agent.poster, options);
        agent.controller->AttachMonitor(&monitor);
        monitor.Start();
        const auto cleanUp = qScopeGuard([&] {
            monitor.Stop();
            agent.controller->AttachMonitor(nullptr);
            agent.main.reset();
            agent.controller.reset();
        });

        main.btnStart->click();
        QVERIFY(waitForPumping([&] { return agent.State() == stWatching; }));
        main.showMinimized();
        QVERIFY(waitForPumping([&] { return main.tiTray.IsActive() && !main.isVisible(); }));
        QSignalSpy notified(&main.tiTray, &TMainWindowTray::Notified);

        const TFileSender& sender = *agent.controller->FileSender();
        server.Pause();
        agent.sandbox.WriteFile("data/ama/PNR0001.txt", "amadeus booking\r\n");
        QVERIFY(waitForPumping([&] { return sender.Report().iFailingSince != 0; }, 30000));
        QTest::qWait(500);
        QCOMPARE(notified.count(), 0);

        // Five minutes later, as far as the monitor can tell.
        clockAhead = 400;
        monitor.Changed();
        QVERIFY(waitForPumping([&] { return notified.count() == 1; }));
        QCOMPARE(notified.at(0).at(0).toString(), QString("Sending files has failed for 5 minutes"));
        QVERIFY2(notified.at(0).at(1).toString().startsWith("error-unable to connect to remote-error code: 7"),
                 qPrintable(notified.at(0).at(1).toString()));

        // It keeps failing, and time goes on: nothing more.
        const std::int64_t sessions = sender.Report().iSessions;
        QVERIFY(waitForPumping([&] { return sender.Report().iSessions >= sessions + 2; }, 30000));
        clockAhead = 4000;
        monitor.Changed();
        QTest::qWait(1500);
        QCOMPARE(notified.count(), 1);

        server.Resume();
        QVERIFY(waitForPumping([&] { return notified.count() == 2; }, 30000));
        QCOMPARE(notified.at(1).at(0).toString(), QString("Sending files works again"));
        QTest::qWait(1500);
        QCOMPARE(notified.count(), 2);

        // A click on a notification brings the window back.
        emit const_cast<QSystemTrayIcon&>(main.tiTray.Icon()).messageClicked();
        QVERIFY(waitForPumping([&] { return main.isVisible() && !main.isMinimized(); }));
        QVERIFY(!main.tiTray.IsActive());
    }
};

ZELKO_GUI_TEST_MAIN(DesktopNotificationTest)
#include "DesktopNotificationTest.moc"
