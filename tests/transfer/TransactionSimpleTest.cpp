// The simple transaction, checked against the debug lines it reports: success, failing
// steps rolled back in reverse order, missing and failing rollbacks, nested
// transactions, actions that throw, and the definition errors.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/VeltEnvironment.h"
#include "log/VeltStraightLogData.h"
#include "log/VeltStraightLogReporter.h"
#include "tests/support/Fixtures.h"
#include "transfer/VeltTransactionSimple.h"

namespace {

using Lines = std::vector<std::string>;

// Fixture that links the reporter to an in-memory log with debug lines on, so each test can
// compare both the order of step calls (journal) and the debug lines a transaction writes
// (Messages).
class TransactionSimpleTest : public TEnvironmentTest {
protected:
    TransactionSimpleTest() {
        // The performance counter is fixed at 123456 so that every stamped line carries the same
        // counter field, which the regex in Messages matches literally.
        sandbox.platform.iPerformanceCounter = 123456;
        // Passing true turns debug output on; the last test relinks with false to check that the
        // same runs then write nothing.
        oReporter().LinkLogData(&log, &environment, true);
    }
    // Unlinking here keeps the reporter from pointing at this fixture's log once the fixture is
    // gone.
    ~TransactionSimpleTest() override { oReporter().UnlinkLogData(); }

    // The messages of the logged lines; every line must carry the transaction's debug stamp.
    Lines Messages() {
        // Static, so the pattern is compiled once for all tests; group 1 captures the message text
        // after the fixed stamp, channel name and debug level.
        static const std::regex stamped(
            R"(\[ \d{4}\.\d{2}\.\d{2} \d{2}.\d{2}.\d{2} - 0000 0000 0012 3456 \] TRANSACTIONSIMPLE \[debug\] (.*))");
        Lines messages;
        std::string line;
        std::smatch match;
        // Reads until LineRead reports no more lines; the tests rely on each call returning only
        // the lines logged since the previous call.
        while (log.LineRead(line)) {
            if (std::regex_match(line, match, stamped)) {
                messages.push_back(match[1]);
            } else {
                // A line with another stamp fails the test but is still kept, so the following
                // comparison also shows where it fell.
                ADD_FAILURE() << "unexpected stamp: " << line;
                messages.push_back(line);
            }
        }
        return messages;
    }

    // An action or rollback that notes its call in the journal and answers `result`.
    TObjectBooleanFunc Step(const std::string& name, bool result = true) {
        return [this, name, result] {
            journal.push_back(name);
            return result;
        };
    }
    // Undos go through Step under the name "undo <name>", so one journal shows runs and rollbacks
    // interleaved.
    TObjectBooleanFunc Undo(const std::string& name, bool result = true) { return Step("undo " + name, result); }

    // The log the fixture links to the reporter; Messages drains it.
    TLogData log{1024, 1024, 64, false};
    Lines journal;
};

// Steps are defined out of order (a, c, b) but run by step number, and one transaction is run
// twice to show it can be reused.
TEST_F(TransactionSimpleTest, SuccessRunsEveryStepAndCanRunAgain) {
    TTransactionSimple t("T", 3);
    t.DefineProcedure("a", 1, Step("a"), Undo("a"));
    // A null rollback is allowed; it only matters when a rollback reaches this step.
    t.DefineProcedure("c", 3, Step("c"), nullptr);
    t.DefineProcedure("b", 2, Step("b"), Undo("b"));
    const Lines expected = {
        "T run step 1/3 as action ( a )", "T result run step 1/3 ( a ):yes",
        "T run step 2/3 as action ( b )", "T result run step 2/3 ( b ):yes",
        "T run step 3/3 as action ( c )", "T result run step 3/3 ( c ):yes",
        "T transaction end, run total/run done/rollback done:3-3-0",
    };
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        journal.clear();
        EXPECT_TRUE(t.Run());
        // Each run calls a, b and c again, so running does not consume the definitions.
        EXPECT_EQ(journal, (Lines{"a", "b", "c"}));
        EXPECT_EQ(Messages(), expected);
    }
}

TEST_F(TransactionSimpleTest, FailingStepRollsBackCompletedStepsInReverse) {
    TTransactionSimple t("T", 3);
    t.DefineProcedure("a", 1, Step("a"), Undo("a"));
    t.DefineProcedure("b", 2, Step("b"), nullptr);
    t.DefineProcedure("c", 3, Step("c", false), Undo("c"));
    EXPECT_FALSE(t.Run());
    EXPECT_EQ(journal, (Lines{"a", "b", "c", "undo a"}));  // the failed step is not undone
    // The rollback numbers the completed steps as 2/2 down to 1/2; b has no rollback and is logged
    // as empty, yet it still counts, giving rollback done 2 with run done 2.
    EXPECT_EQ(Messages(), (Lines{
                              "T run step 1/3 as action ( a )",
                              "T result run step 1/3 ( a ):yes",
                              "T run step 2/3 as action ( b )",
                              "T result run step 2/3 ( b ):yes",
                              "T run step 3/3 as action ( c )",
                              "T result run step 3/3 ( c ):no",
                              "T run/rollback step 2/2 empty ( b )",
                              "T run/rollback step 1/2 as action ( a )",
                              "T result run/rollback step 1/2 ( a ):yes",
                              "T transaction end, run total/run done/rollback done:3-2-2",
                          }));
}

// When step 1 fails nothing has completed, so no rollback lines are written and both done counts
// are 0.
TEST_F(TransactionSimpleTest, FailingFirstStepRollsBackNothing) {
    TTransactionSimple t("T", 3);
    t.DefineProcedure("a", 1, Step("a", false), Undo("a"));
    t.DefineProcedure("b", 2, Step("b"), Undo("b"));
    t.DefineProcedure("c", 3, Step("c"), Undo("c"));
    EXPECT_FALSE(t.Run());
    EXPECT_EQ(journal, (Lines{"a"}));
    EXPECT_EQ(Messages(), (Lines{
                              "T run step 1/3 as action ( a )",
                              "T result run step 1/3 ( a ):no",
                              "T transaction end, run total/run done/rollback done:3-0-0",
                          }));
}

// A throwing action is caught by the transaction and treated as a step that answered false.
TEST_F(TransactionSimpleTest, ThrowingActionCountsAsFailureAndIsRolledBack) {
    struct Case {
        std::function<bool()> thrower;
        std::string shown;
    };
    // EVeltError and std::runtime_error report their own text; a thrown int has none and is shown
    // as "unknown exception".
    const std::vector<Case> cases = {
        {[]() -> bool { throw EVeltError("disk gone"); }, "disk gone"},
        {[]() -> bool { throw std::runtime_error("library failure"); }, "library failure"},
        {[]() -> bool { throw 7; }, "unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        journal.clear();
        TTransactionSimple t("T", 2);
        t.DefineProcedure("a", 1, Step("a"), Undo("a"));
        t.DefineProcedure("b", 2, c.thrower, Undo("b"));
        EXPECT_FALSE(t.Run());
        // Only a is undone; b never completed, so its rollback is not called.
        EXPECT_EQ(journal, (Lines{"a", "undo a"}));
        EXPECT_EQ(Messages(), (Lines{
                                  "T run step 1/2 as action ( a )",
                                  "T result run step 1/2 ( a ):yes",
                                  "T run step 2/2 as action ( b )",
                                  "T exception ( " + c.shown + " ) while running step 2/2 as action ( b )",
                                  "T result run step 2/2 ( b ):no",
                                  "T run/rollback step 1/1 as action ( a )",
                                  "T result run/rollback step 1/1 ( a ):yes",
                                  "T transaction end, run total/run done/rollback done:2-1-1",
                              }));
    }
}

// When a rollback throws, the transaction stops unwinding and returns false instead of rolling
// back the remaining steps.
TEST_F(TransactionSimpleTest, FailingRollbackStopsTheUnwinding) {
    TTransactionSimple t("T", 3);
    t.DefineProcedure("a", 1, Step("a"), Undo("a"));
    t.DefineProcedure("b", 2, Step("b"), [this]() -> bool {
        journal.push_back("undo b");
        throw EVeltError("stuck");
    });
    t.DefineProcedure("c", 3, Step("c", false), Undo("c"));
    EXPECT_FALSE(t.Run());
    // a's undo is never called because b's undo, which ran first in reverse order, threw.
    EXPECT_EQ(journal, (Lines{"a", "b", "c", "undo b"}));
    // Rollback done is 0 here: the failed rollback of b is not counted and a was never reached.
    EXPECT_EQ(Messages(), (Lines{
                              "T run step 1/3 as action ( a )",
                              "T result run step 1/3 ( a ):yes",
                              "T run step 2/3 as action ( b )",
                              "T result run step 2/3 ( b ):yes",
                              "T run step 3/3 as action ( c )",
                              "T result run step 3/3 ( c ):no",
                              "T run/rollback step 2/2 as action ( b )",
                              "T exception ( stuck ) while running/rollback step 2/2 as action ( b )",
                              "T result run/rollback step 2/2 ( b ):no",
                              "T transaction end, run total/run done/rollback done:3-2-0",
                          }));
}

// The inner transaction rolls back its own completed step p when q fails; the outer one treats the
// inner step as failed and does not roll it back again.
TEST_F(TransactionSimpleTest, FailingNestedTransactionUndoesItselfOnlyOnce) {
    TTransactionSimple inner("I", 2);
    inner.DefineProcedure("p", 1, Step("p"), Undo("p"));
    inner.DefineProcedure("q", 2, Step("q", false), Undo("q"));
    TTransactionSimple outer("O", 3);
    outer.DefineProcedure("x", 1, Step("x"), Undo("x"));
    outer.DefineTransaction("inner", 2, &inner);
    outer.DefineProcedure("z", 3, Step("z"), Undo("z"));
    EXPECT_FALSE(outer.Run());
    // undo p comes from the inner transaction and undo x from the outer one; no undo of inner runs
    // at the outer level.
    EXPECT_EQ(journal, (Lines{"x", "p", "q", "undo p", "undo x"}));
    // Run done at the outer level is 1, since step 2 (inner) failed, so the outer rollback covers
    // only x.
    EXPECT_EQ(Messages(), (Lines{
                              "O run step 1/3 as action ( x )",
                              "O result run step 1/3 ( x ):yes",
                              "O run step 2/3 as transaction ( inner )",
                              "I run step 1/2 as action ( p )",
                              "I result run step 1/2 ( p ):yes",
                              "I run step 2/2 as action ( q )",
                              "I result run step 2/2 ( q ):no",
                              "I run/rollback step 1/1 as action ( p )",
                              "I result run/rollback step 1/1 ( p ):yes",
                              "I transaction end, run total/run done/rollback done:2-1-1",
                              "O result run step 2/3 ( inner ):no",
                              "O run/rollback step 1/1 as action ( x )",
                              "O result run/rollback step 1/1 ( x ):yes",
                              "O transaction end, run total/run done/rollback done:3-1-1",
                          }));
}

// A nested transaction that finished is rolled back by the outer one through the inner
// transaction's full rollback, which undoes all its steps from last to first.
TEST_F(TransactionSimpleTest, LaterFailureFullyRollsBackACompletedNestedTransaction) {
    TTransactionSimple inner("I", 2);
    inner.DefineProcedure("p", 1, Step("p"), Undo("p"));
    inner.DefineProcedure("q", 2, Step("q"), Undo("q"));
    TTransactionSimple outer("O", 2);
    outer.DefineTransaction("inner", 1, &inner);
    outer.DefineProcedure("y", 2, Step("y", false), Undo("y"));
    EXPECT_FALSE(outer.Run());
    // q is undone before p, the reverse of their run order.
    EXPECT_EQ(journal, (Lines{"p", "q", "y", "undo q", "undo p"}));
    // The inner rollback lines use the fullrollback prefix and end with total/done 2/2 rather than
    // a transaction end line.
    EXPECT_EQ(Messages(), (Lines{
                              "O run step 1/2 as transaction ( inner )",
                              "I run step 1/2 as action ( p )",
                              "I result run step 1/2 ( p ):yes",
                              "I run step 2/2 as action ( q )",
                              "I result run step 2/2 ( q ):yes",
                              "I transaction end, run total/run done/rollback done:2-2-0",
                              "O result run step 1/2 ( inner ):yes",
                              "O run step 2/2 as action ( y )",
                              "O result run step 2/2 ( y ):no",
                              "O run/rollback step 1/1 as transaction ( inner )",
                              "I fullrollback/rollback step 2/2 as action ( q )",
                              "I result fullrollback/rollback step 2/2 ( q ):yes",
                              "I fullrollback/rollback step 1/2 as action ( p )",
                              "I result fullrollback/rollback step 1/2 ( p ):yes",
                              "I full rolback end, total/done:2/2",
                              "O result run/rollback step 1/1 ( inner ):yes",
                              "O transaction end, run total/run done/rollback done:2-1-1",
                          }));
}

// FullRollback is called without a prior Run; it walks the defined steps from the last one down
// whatever has run.
TEST_F(TransactionSimpleTest, FullRollbackGoesLastToFirstAndStopsAtAFailure) {
    TTransactionSimple t("T", 4);
    t.DefineProcedure("a", 1, Step("a"), Undo("a"));
    t.DefineProcedure("b", 2, Step("b"), [this]() -> bool {
        journal.push_back("undo b");
        throw std::runtime_error("gone");
    });
    t.DefineProcedure("c", 3, Step("c"), nullptr);
    t.DefineProcedure("d", 4, Step("d"), Undo("d"));
    EXPECT_FALSE(t.FullRollback());
    // a is never undone because b's rollback threw and the walk stops there.
    EXPECT_EQ(journal, (Lines{"undo d", "undo b"}));
    // Done is 2 at the end: d and the empty step c; the failing b is not counted.
    EXPECT_EQ(Messages(), (Lines{
                              "T fullrollback/rollback step 4/4 as action ( d )",
                              "T result fullrollback/rollback step 4/4 ( d ):yes",
                              "T fullrollback/rollback step 3/4 empty ( c )",
                              "T fullrollback/rollback step 2/4 as action ( b )",
                              "T exception ( gone ) while fullrollback/rollback step 2/4 as action ( b )",
                              "T result fullrollback/rollback step 2/4 ( b ):no",
                              "T full rolback end, total/done:4/2",
                          }));
}

// Each rejected call must throw ETransactionSimple with the exact text and leave the transaction
// as it was.
TEST_F(TransactionSimpleTest, DefinitionErrorsRaiseAndStoreNothing) {
    TTransactionSimple inner("I", 1);
    inner.DefineProcedure("p", 1, Step("p"), nullptr);
    TTransactionSimple t("T", 3);
    t.DefineProcedure("a", 1, Step("a"), nullptr);
    t.DefineTransaction("inner", 2, &inner);
    // Common prefix of every definition error message.
    const std::string define = "TTransactionSimple error: cannot define transaction step-";
    struct Case {
        std::function<void()> call;
        std::string message;
    };
    // Zero and negative step counts both expect the text "is 0"; 33 is the first count above the
    // limit of 32.
    const std::vector<Case> cases = {
        {[] { TTransactionSimple("X", 0); }, "TTransactionSimple error: cannot create simple transaction, number of steps is 0"},
        {[] { TTransactionSimple("X", -1); }, "TTransactionSimple error: cannot create simple transaction, number of steps is 0"},
        {[] { TTransactionSimple("X", 33); },
         "TTransactionSimple error: cannot create simple transaction, number of steps is greater than allowed 32"},
        {[&] { t.DefineProcedure("x", 0, Step("x"), nullptr); }, define + "step 0 is outside range (1,3)"},
        {[&] { t.DefineTransaction("x", 4, &inner); }, define + "step 4 is outside range (1,3)"},
        {[&] { t.DefineProcedure("x", 4, nullptr, nullptr); }, define + "step 4 is outside range (1,3)"},
        {[&] { t.DefineProcedure("x", 1, Step("x"), nullptr); }, define + "action 1 is already defined as procedure"},
        {[&] { t.DefineTransaction("x", 1, &inner); }, define + "action 1 is already defined as procedure"},
        {[&] { t.DefineProcedure("x", 1, nullptr, nullptr); }, define + "action 1 is already defined as procedure"},
        {[&] { t.DefineProcedure("x", 2, Step("x"), nullptr); }, define + "action 2 is already defined as transaction"},
        {[&] { t.DefineProcedure("x", 3, nullptr, Undo("x")); }, define + "action procedure is not defined"},
        {[&] { t.DefineTransaction("x", 3, nullptr); }, define + "action transaction is not defined"},
        {[&] { t.Run(); }, "TTransactionSimple error: cannot run transaction-action procedure or transaction in step 3 is not defined"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const ETransactionSimple& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // Neither the failed definitions nor the failed Run called any step or wrote any line, so Run
    // checks definitions before step 1 runs.
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(Messages().empty());

    // None of the rejected definitions took effect.
    t.DefineProcedure("c", 3, Step("c"), nullptr);
    // Step 3 could only be defined now because every rejected call on it was stored nowhere; a and
    // the inner p still run.
    EXPECT_TRUE(t.Run());
    EXPECT_EQ(journal, (Lines{"a", "p", "c"}));

    // 32 steps is the largest accepted count and runs to the end.
    TTransactionSimple longest("L", 32);
    for (int step = 1; step <= 32; ++step) longest.DefineProcedure("s", step, Step("s"), nullptr);
    EXPECT_TRUE(longest.Run());
    // Only the last line is checked; 32-32-0 shows every step ran and none rolled back.
    EXPECT_EQ(Messages().back(), "L transaction end, run total/run done/rollback done:32-32-0");
}

// An incomplete nested transaction is found before any step has done its work, so
// nothing is left half done when the error passes to the caller.
TEST_F(TransactionSimpleTest, IncompleteNestedTransactionRaisesBeforeAnyStepRuns) {
    // Step 2 of the inner transaction is left undefined.
    TTransactionSimple inner("I", 2);
    inner.DefineProcedure("p", 1, Step("p"), Undo("p"));
    TTransactionSimple outer("O", 2);
    outer.DefineProcedure("x", 1, Step("x"), Undo("x"));
    outer.DefineTransaction("inner", 2, &inner);
    try {
        outer.Run();
        ADD_FAILURE() << "no error";
    } catch (const ETransactionSimple& e) {
        // The message names step 2; the outer step 2 is defined, as the nested transaction, so the
        // missing step is the inner one.
        EXPECT_EQ(std::string(e.what()),
                  "TTransactionSimple error: cannot run transaction-action procedure or transaction in step 2 is not defined");
    }
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(Messages().empty());
}

// With debug off or with no log linked, the transaction still runs, catches the exception and
// rolls back, but writes no lines.
TEST_F(TransactionSimpleTest, WritesNoLinesWithDebugOffOrUnlinked) {
    for (const bool linked : {true, false}) {
        SCOPED_TRACE(linked ? "linked, debug off" : "unlinked");
        if (linked) {
            oReporter().LinkLogData(&log, &environment, false);
        } else {
            oReporter().UnlinkLogData();
        }
        journal.clear();
        TTransactionSimple t("T", 2);
        t.DefineProcedure("a", 1, Step("a"), Undo("a"));
        // b throws so that the exception path, which would also log, is covered.
        t.DefineProcedure("b", 2, []() -> bool { throw EVeltError("boom"); }, nullptr);
        EXPECT_FALSE(t.Run());
        EXPECT_EQ(journal, (Lines{"a", "undo a"}));
        // An empty result shows that neither the catch of the exception nor the rollback wrote to
        // the log.
        EXPECT_TRUE(Messages().empty());
    }
}

}  // namespace
