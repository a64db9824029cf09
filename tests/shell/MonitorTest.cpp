// The monitor on a real controller, with a service manager played by a datagram socket
// that receives what sd_notify sends: readiness once the main loop answers, one status
// line, watchdog pings only while the main loop answers, and a status file that a burst
// of changes writes once, not once per change.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/VeltEnvironment.h"
#include "shell/AgentStatus.h"
#include "shell/Monitor.h"
#include "shell/OController.h"
#include "tests/support/AgentConfiguration.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/Fixtures.h"
#include "tests/support/RecordingPoster.h"
#include "tests/support/ScriptedUserInterface.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;

// The service manager's end of NOTIFY_SOCKET.
class TNotifySocket {
public:
    // The address is zero-initialised and at most size-1 bytes are copied, so sun_path always ends
    // in a null; a longer path is cut short. A failed bind is only recorded as a test failure, and
    // the object is still built.
    explicit TNotifySocket(const std::string& path) : _sPath(path) {
        _fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "bind " << path;
    }
    ~TNotifySocket() { close(_fd); }

    // Every datagram received so far, in order.
    const std::vector<std::string>& Messages() {
        // The socket is non-blocking, so the loop drains every datagram already queued and stops
        // when recv returns -1 or 0. A datagram longer than 4096 bytes is cut to that size.
        // Messages are kept, so later calls still see earlier ones.
        char buffer[4096];
        for (ssize_t got; (got = recv(_fd, buffer, sizeof buffer, 0)) > 0;) _aMessages.emplace_back(buffer, got);
        return _aMessages;
    }
    // Counts messages, not occurrences: a message holding the text twice adds one.
    std::size_t Count(const std::string& text) {
        std::size_t n = 0;
        for (const std::string& message : Messages()) n += message.find(text) != std::string::npos;
        return n;
    }

private:
    std::string _sPath;
    int _fd = -1;
    std::vector<std::string> _aMessages;
};

class MonitorTest : public TElevatedTest {
protected:
    MonitorTest() : TElevatedTest(true) { StoreAgentConfiguration(environment, sandbox, tptHttp); }
    // The order matters. The loop thread stops first so it no longer calls MainLoopBeat, the
    // monitor stops, it is detached from the controller, and only then are the controller and the
    // monitor destroyed.
    ~MonitorTest() override {
        StopMainLoop();
        if (monitor) monitor->Stop();
        if (controller) controller->AttachMonitor(nullptr);
        controller.reset();
        monitor.reset();
    }

    void Start(TMonitorOptions options = {}) {
        TControllerOptions controllerOptions;
        // The process id in the name keeps test processes running side by side from sharing one
        // queue mutex.
        controllerOptions.sFileQueueMutexName = "ZELKOTEST_MONITOR_" + std::to_string(getpid());
        controller = std::make_unique<TController>(environment, ui, &poster, controllerOptions);
        // Whatever the caller passes, the status file is put in the sandbox.
        options.sStatusFile = StatusFile();
        monitor = std::make_unique<TMonitor>(*controller, &poster, options);
        // The monitor is attached before Start, so the controller can report to it from the first
        // change on.
        controller->AttachMonitor(monitor.get());
        monitor->Start();
    }
    // Plays the main loop: answers every beat the monitor asks for, until stopped.
    void RunMainLoop() {
        _lLoopRuns = true;
        // answered counts the beats already answered. Each pass answers every WM_MONITORBEAT
        // posted since: with 3 posted and 1 answered, MainLoopBeat runs twice. The flag is atomic
        // because this thread reads it while the test thread clears it.
        _thLoop = std::thread([this] {
            std::size_t answered = 0;
            while (_lLoopRuns) {
                const std::size_t asked = poster.Count(WM_MONITORBEAT);
                for (; answered < asked; ++answered) monitor->MainLoopBeat();
                std::this_thread::sleep_for(10ms);
            }
        });
    }
    void StopMainLoop() {
        _lLoopRuns = false;
        if (_thLoop.joinable()) _thLoop.join();
    }
    std::string StatusFile() const { return sandbox.Path("status.json"); }

    TScriptedUserInterface ui;
    TRecordingPoster poster;
    std::unique_ptr<TController> controller;
    std::unique_ptr<TMonitor> monitor;

private:
    std::atomic<bool> _lLoopRuns{false};
    std::thread _thLoop;
};

TEST_F(MonitorTest, UnderAServiceManagerItIsReadyOnceTheLoopRunsAndPingsOnlyWhileTheLoopAnswers) {
    TNotifySocket manager(sandbox.Path("notify"));
    // A watchdog of 1.2 s: a beat asked every 0.3 s, the loop stuck after 0.6 s without one.
    const TEnvironmentVariable socketVariable("NOTIFY_SOCKET", sandbox.Path("notify"));
    const TEnvironmentVariable interval("WATCHDOG_USEC", "1200000");
    const TEnvironmentVariable pid("WATCHDOG_PID", std::to_string(getpid()));
    Start();

    // Half a second with no loop running: neither readiness nor a ping may be sent yet.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(manager.Count("READY=1"), 0u) << "not before the main loop runs";
    EXPECT_EQ(manager.Count("WATCHDOG=1"), 0u);

    RunMainLoop();
    ASSERT_TRUE(waitFor([&] { return manager.Count("READY=1") == 1; }));
    std::string ready;
    // The last message holding READY=1 is kept; it must also carry the first status line.
    for (const std::string& message : manager.Messages()) {
        if (message.find("READY=1") != std::string::npos) ready = message;
    }
    EXPECT_NE(ready.find("STATUS=idle, 0 queued, 0 processed, 0 errors"), std::string::npos) << ready;
    // Four pings show the loop's answers keep the watchdog fed.
    ASSERT_TRUE(waitFor([&] { return manager.Count("WATCHDOG=1") >= 4; }));

    // The loop hangs: within the limit the pings stop, and the log says why.
    StopMainLoop();
    // The first second lets pings already due before the 0.6 s limit ran out drain away. The count
    // taken after it must then stay the same through a second more.
    std::this_thread::sleep_for(1s);
    const std::size_t pings = manager.Count("WATCHDOG=1");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(manager.Count("WATCHDOG=1"), pings) << "no ping while the main loop does not answer";

    // Answering again, it is pinged for again.
    RunMainLoop();
    EXPECT_TRUE(waitFor([&] { return manager.Count("WATCHDOG=1") > pings; }));

    // Stop must tell the manager once that the program is stopping. The log is read only after the
    // controller is gone.
    monitor->Stop();
    EXPECT_EQ(manager.Count("STOPPING=1"), 1u);
    controller.reset();
    EXPECT_NE(TSandbox::ReadFile(environment.Paths().sCommonApplicationData + "zelkotransfer.log")
                  .find("] error-no progress of the main loop for 0.6 seconds-the service manager restarts the program"),
              std::string::npos);
}

TEST_F(MonitorTest, OutsideAServiceManagerNothingIsSentAndNoBeatIsAskedForAfterTheFirst) {
    // An empty NOTIFY_SOCKET counts as no service manager.
    const TEnvironmentVariable socketVariable("NOTIFY_SOCKET", "");
    Start();
    RunMainLoop();
    // Waits until the status file has been written once, then half a second more, in which no
    // further beat may be asked for.
    ASSERT_TRUE(waitFor([&] { return !TSandbox::ReadFile(StatusFile()).empty(); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(poster.Count(WM_MONITORBEAT), 1u) << "an idle agent is not woken for a watchdog nobody keeps";
}

TEST_F(MonitorTest, ABurstOfChangesIsWrittenOnceAndTheLastChangeIsWhatTheFileHolds) {
    TMonitorOptions options;
    options.iStatusSpacing = 1s;
    Start(options);
    // Waits for the first status file that parses, so that write comes before the inotify watch
    // and is not counted.
    ASSERT_TRUE(waitFor([&] {
        std::string error;
        return ParseStatusJson(TSandbox::ReadFile(StatusFile()), error).has_value();
    }));
    // The watch is on the directory and sees names moved into it, so each completed write of
    // status.json by rename counts as one event. It is non-blocking, so the read loop ends when
    // the queue is empty.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(inotify_add_watch(watch, std::filesystem::path(StatusFile()).parent_path().c_str(), IN_MOVED_TO), 0);

    TProgramFacts facts = controller->ProgramFacts();
    const auto burstStarted = std::chrono::steady_clock::now();
    // Five hundred changes, each with its own failure text, so the file's last error shows which
    // change was written last.
    for (int i = 1; i <= 500; ++i) {
        facts.iStartsDone = i;
        facts.iLastStartFailure = 1700000000 + i;
        facts.sStartFailure = "cannot start watching-attempt " + std::to_string(i);
        monitor->ProgramChanged(facts);
    }
    // A burst longer than the one-second spacing could rightly cause more writes, so that case
    // stops the test instead.
    ASSERT_LT(std::chrono::steady_clock::now() - burstStarted, 1s) << "the burst must fit one spacing";
    ASSERT_TRUE(waitFor([&] {
        std::string error;
        const auto status = ParseStatusJson(TSandbox::ReadFile(StatusFile()), error);
        return status && status->sLastError == "cannot start watching-attempt 500";
    }));
    // 1.5 s more, so a write still waiting on the spacing after the last change has time to land
    // before counting.
    std::this_thread::sleep_for(1500ms);

    int renames = 0;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
        // Events have different lengths: each is a header followed by len bytes of name, and the
        // next one starts right after.
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0 && std::string(event->name) == "status.json") ++renames;
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    // At least one write for 500 changes, and no more than two in the little over two seconds
    // watched.
    EXPECT_GE(renames, 1);
    EXPECT_LE(renames, 2) << "one write a second at most";
}

}  // namespace
