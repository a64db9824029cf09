#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "foundation/platform/TerminationSignals.h"
#include "tests/support/WaitFor.h"

namespace {

using platform::TTerminationRequest;

// The watcher sleeps in one blocking wait: a signal must still become a request at once,
// one that our starter ignored must stay ignored, and the destructor must end the wait.
TEST(TerminationSignalsConcurrency, SignalsBecomeRequestsAndAnIgnoredOneStaysIgnored) {
    signal(SIGINT, SIG_IGN);  // as nohup or a script's background job would leave it
    std::mutex mutex;
    std::vector<TTerminationRequest> requests;
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return requests.size();
    };
    {
        platform::TTerminationSignalWatcher watcher([&](TTerminationRequest request) {
            std::lock_guard lock(mutex);
            requests.push_back(request);
        });
        kill(getpid(), SIGINT);
        kill(getpid(), SIGHUP);
        ASSERT_TRUE(waitFor([&] { return count() == 1; }));
        kill(getpid(), SIGTERM);
        ASSERT_TRUE(waitFor([&] { return count() == 2; }));
    }
    signal(SIGINT, SIG_DFL);
    EXPECT_EQ(requests, (std::vector<TTerminationRequest>{TTerminationRequest::EndOfSession, TTerminationRequest::Exit}));
}

}  // namespace
