// Requests that arrive while another one runs (from inside its modal window) wait for it
// and then run in arrival order; a failing request does not wedge the ones after it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "shell/MainLoopRequests.h"

TEST(MainLoopRequests, RequestsArrivingDuringARequestWaitAndRunInOrder) {
    TMainLoopRequests requests;
    std::vector<std::string> trace;
    requests.Submit([&] {
        trace.push_back("exit asked");
        // The confirmation box handles events: a new version message and a session end come in.
        requests.Submit([&] { trace.push_back("new version"); });
        requests.Submit([&] {
            trace.push_back("session end");
            requests.Submit([&] { trace.push_back("nested in a waiting one"); });
        });
        EXPECT_EQ(requests.Waiting(), 2u);
        trace.push_back("exit answered");
    });
    EXPECT_EQ(trace, (std::vector<std::string>{"exit asked", "exit answered", "new version", "session end",
                                               "nested in a waiting one"}));
    EXPECT_FALSE(requests.Running());
    EXPECT_EQ(requests.Waiting(), 0u);
}

TEST(MainLoopRequests, AFailingRequestLeavesTheOthersForTheNextCall) {
    TMainLoopRequests requests;
    std::vector<std::string> trace;
    EXPECT_THROW(requests.Submit([&] {
        requests.Submit([&] { trace.push_back("waited"); });
        throw std::runtime_error("broken");
    }),
                 std::runtime_error);
    EXPECT_FALSE(requests.Running());
    EXPECT_TRUE(trace.empty());
    requests.Submit([&] { trace.push_back("next"); });
    EXPECT_EQ(trace, (std::vector<std::string>{"waited", "next"}));
}
