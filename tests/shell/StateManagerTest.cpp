/*
 * Checks the program state manager: creating it and defining actions refuse states out of range,
 * and a refused request is logged with a time stamp, then raised, and leaves the state as it was.
 * A defined action runs with the state already set to its target, and the state stays there only
 * if the action returns true. The show callback runs before the action and the announce callback
 * only after a success. Nested requests start from the outer request's target state. An action's
 * exception takes the state back to where the outermost request began, and each level logs it with
 * its own marker.
 */
#include <gtest/gtest.h>

#include <regex>

#include "foundation/VeltEnvironment.h"
#include "log/VeltStraightLogData.h"
#include "shell/VeltStateManagerForProgram.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/LogLines.h"

namespace {

class StateManager : public ::testing::Test {
protected:
    TFakePlatform platform;
    TEnvironment environment{{}, platform};
    // Filled by the refused and failed requests below and emptied by LoggedLines.
    TLogData logData{64, 1024, 16, false};

    // Returns the message of an EProgramStateManager. If nothing is raised, it records a failure
    // and returns an empty string; other exception types pass through to the test.
    std::string ExpectRaised(const std::function<void()>& call) {
        try {
            call();
        } catch (const EProgramStateManager& e) {
            return e.what();
        }
        ADD_FAILURE() << "no EProgramStateManager raised";
        return {};
    }
    std::vector<std::string> LoggedLines() { return TakeLogLines(logData); }
};

}  // namespace

TEST_F(StateManager, CreationAndDefinitionErrors) {
    const std::string prefix = "TProgramStateManager error: ";
    // With 10 states the valid ones are 1 to 10, so initial states 0 and 11 are refused. A single
    // state is refused before the initial state is checked.
    EXPECT_EQ(ExpectRaised([&] { TProgramStateManager(1, 1, environment); }),
              prefix + "cannot create-at least two states must be defined");
    EXPECT_EQ(ExpectRaised([&] { TProgramStateManager(10, 0, environment); }),
              prefix + "cannot create-initial state does not exist");
    EXPECT_EQ(ExpectRaised([&] { TProgramStateManager(10, 11, environment); }),
              prefix + "cannot create-initial state does not exist");

    TProgramStateManager manager(10, 1, environment);
    EXPECT_EQ(manager.CurrentState(), 1);
    const auto action = [] { return true; };
    struct Case { int from, to; std::string message; };
    // <from> is checked before <to>, so {0, 11} reports <from>. A state is refused as its own
    // target.
    const Case cases[] = {
        {0, 3, "cannot define action-state <from> does not exist"},
        {0, 11, "cannot define action-state <from> does not exist"},
        {3, 11, "cannot define action-state <to> does not exist"},
        {3, 3, "cannot define action-same <from> and <to> states"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExpectRaised([&] { manager.DefineChangeStateAction(c.from, c.to, action); }), prefix + c.message);
    }
}

TEST_F(StateManager, RefusedRequestsAreLoggedThenRaisedAndKeepTheState) {
    TProgramStateManager manager(10, 3, environment);
    manager.DefineChangeStateAction(3, 4, [] { return true; });
    struct Case { std::string marker; int from, to; std::string message; };
    // A non-empty marker appears in brackets and an empty one adds nothing. 3 to 10 uses existing
    // states but has no action. The starting state is checked before the ending state, as -5 to 99
    // shows.
    const Case cases[] = {
        {"002-001", 3, 10, "[002-001] cannot run action-not defined ( 3,10 )"},
        {"001-002", 7, 7, "[001-002] cannot run action-same states ( 7 )"},
        {"", 0, 4, "cannot run action-starting state ( 0 ) does not exist"},
        {"", 3, 11, "cannot run action-ending state ( 11 ) does not exist"},
        {"x", -5, 99, "[x] cannot run action-starting state ( -5 ) does not exist"},
    };
    // The normal stamp holds date and time only; the group captures the text after the error tag.
    const std::regex stamp(R"(\[ \d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2} \] lib\.programstatemanager error-(.*))");
    for (const auto& c : cases) {
        bool shown = false;
        EXPECT_EQ(ExpectRaised([&] {
                      // The show callback must not run for a refused request.
                      manager.RunChangeStateAction(c.marker, c.from, c.to, [&] { shown = true; }, {}, &logData, false);
                  }),
                  "TProgramStateManager error: " + c.message);
        EXPECT_FALSE(shown);
        EXPECT_EQ(manager.CurrentState(), 3);
        const auto lines = LoggedLines();
        ASSERT_EQ(lines.size(), 1u);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[0], match, stamp)) << lines[0];
        EXPECT_EQ(match[1], c.message);
    }
    // Without log data the request is still raised.
    EXPECT_THROW(manager.RunChangeStateAction("", 3, 10, {}, {}, nullptr, false), EProgramStateManager);
}

TEST_F(StateManager, DebugModeSelectsThePreciseStamp) {
    TProgramStateManager manager(2, 1, environment);
    EXPECT_THROW(manager.RunChangeStateAction("m", 1, 2, {}, {}, &logData, true), EProgramStateManager);
    const auto lines = LoggedLines();
    ASSERT_EQ(lines.size(), 1u);
    // With debug true the stamp takes the longer form this pattern spells out. Going from 1 to 2
    // is refused because no action was defined.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[ \S+ \S+ - 0000 0000 0000 0000 \] lib\.programstatemanager error-\[m\] cannot run action-not defined \( 1,2 \))")))
        << lines[0];
}

TEST_F(StateManager, ActionOutcomeDecidesTheState) {
    TProgramStateManager manager(10, 4, environment);
    std::vector<std::string> calls;
    int stateSeenByAction = 0;
    bool result = false;
    // The action records the state it runs in, which is already the target 7. Its return value
    // decides whether the state stays there.
    manager.DefineChangeStateAction(4, 7, [&] {
        stateSeenByAction = manager.CurrentState();
        calls.push_back("action");
        return result;
    });
    const TObjectProc show = [&] { calls.push_back("show@" + std::to_string(manager.CurrentState())); };
    const TObjectProc announce = [&] { calls.push_back("announce"); };

    // Returning false brings the state back to 4: show ran first and saw 4, and announce did not
    // run.
    manager.RunChangeStateAction("", 4, 7, show, announce, &logData, false);
    EXPECT_EQ(manager.CurrentState(), 4);
    EXPECT_EQ(stateSeenByAction, 7);
    EXPECT_EQ(calls, (std::vector<std::string>{"show@4", "action"}));

    calls.clear();
    result = true;
    manager.RunChangeStateAction("", 4, 7, show, announce, &logData, false);
    EXPECT_EQ(manager.CurrentState(), 7);
    EXPECT_EQ(calls, (std::vector<std::string>{"show@4", "action", "announce"}));
    // Neither outcome writes a log line, a false return included.
    EXPECT_TRUE(LoggedLines().empty());

    // Unassigned callbacks: only the action runs. A later definition replaces the earlier.
    manager.DefineChangeStateAction(7, 4, [] { return false; });
    manager.DefineChangeStateAction(7, 4, [] { return true; });
    manager.RunChangeStateAction("", 7, 4, {}, {}, nullptr, false);
    EXPECT_EQ(manager.CurrentState(), 4);
}

TEST_F(StateManager, NestedTransitionsAndExceptions) {
    TProgramStateManager manager(10, 1, environment);
    bool outerResult = true;
    manager.DefineChangeStateAction(3, 4, [] { return true; });
    manager.DefineChangeStateAction(1, 3, [&] {
        // The nested request starts from 3 because the outer action already runs in its target
        // state.
        manager.RunChangeStateAction("", 3, 4, {}, {}, nullptr, false);  // from the outer ending state
        return outerResult;
    });
    manager.RunChangeStateAction("", 1, 3, {}, {}, nullptr, false);
    // An outer true keeps whatever the nested transition left, here 4 rather than 3.
    EXPECT_EQ(manager.CurrentState(), 4);  // whatever the nested transition left

    TProgramStateManager second(10, 1, environment);
    second.DefineChangeStateAction(3, 4, [] { return true; });
    second.DefineChangeStateAction(1, 3, [&] {
        second.RunChangeStateAction("", 3, 4, {}, {}, nullptr, false);
        return false;
    });
    second.RunChangeStateAction("", 1, 3, {}, {}, nullptr, false);
    // An outer false restores 1 even though the nested transition reached 4.
    EXPECT_EQ(second.CurrentState(), 1);  // back to the state before the outer request

    // An action's exception takes the state back to where the request started, nested or
    // not (a state whose action failed half-way may have no way out), and is logged on its
    // way to the caller.
    bool announced = false;
    second.DefineChangeStateAction(3, 2, []() -> bool { throw std::runtime_error("disk full"); });
    // Replaces the earlier 1 to 3 action of second.
    second.DefineChangeStateAction(1, 3, [&] {
        second.RunChangeStateAction("010-002", 3, 2, {}, {}, &logData, false);
        return true;
    });
    EXPECT_THROW(second.RunChangeStateAction("001-001", 1, 3, {}, [&] { announced = true; }, &logData, false),
                 std::runtime_error);
    EXPECT_EQ(second.CurrentState(), 1);
    EXPECT_FALSE(announced);
    // One line per level, innermost first, each with its own marker and the state its own request
    // started from.
    const std::vector<std::string> lines = LoggedLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(
        "] lib.programstatemanager error-[010-002] action failed ( 3,2 )-state back to 3 ( disk full )"))
        << lines[0];
    EXPECT_TRUE(lines[1].ends_with(
        "] lib.programstatemanager error-[001-001] action failed ( 1,3 )-state back to 1 ( disk full )"))
        << lines[1];
}
