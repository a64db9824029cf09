// When the desktop hears of trouble, on a clock the test moves: a failure is told once it
// has lasted five minutes and never again while it lasts, its end only when it was told
// and sending really works again, and each data folder that cannot be read once per loss.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/DesktopNotices.h"

namespace {

constexpr std::int64_t t0 = 1750000000;
const std::string kDown = "error-unable to connect to remote-error code: 7";

std::vector<std::string> Titles(const std::vector<TDesktopNotice>& notices) {
    std::vector<std::string> titles;
    for (const TDesktopNotice& notice : notices) titles.push_back(notice.sTitle);
    return titles;
}

TEST(DesktopNoticesTest, AFailureIsToldAfterFiveMinutesOnceAndItsEndOnceSendingWorks) {
    TDesktopNotices notices;
    TNoticeFacts facts{.iFailingSince = t0, .sFailingReason = kDown, .iSuccesses = 3};
    EXPECT_TRUE(notices.Review(facts, t0).empty());
    EXPECT_EQ(notices.NextReview(), t0 + 300) << "the monitor wakes for it without any other change";
    EXPECT_TRUE(notices.Review(facts, t0 + 299).empty());

    const std::vector<TDesktopNotice> told = notices.Review(facts, t0 + 300);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], (TDesktopNotice{"Sending files has failed for 5 minutes", kDown, true}));
    EXPECT_FALSE(notices.NextReview());
    // It keeps failing, for another reason too: nothing more.
    facts.sFailingReason = "error-unknown remote certificate|...|";
    for (std::int64_t t = t0 + 301; t < t0 + 7200; t += 97) EXPECT_TRUE(notices.Review(facts, t).empty()) << t;

    facts = {.iFailingSince = 0, .iSuccesses = 4};
    EXPECT_EQ(Titles(notices.Review(facts, t0 + 7300)), std::vector<std::string>{"Sending files works again"});
    EXPECT_TRUE(notices.Review(facts, t0 + 7400).empty());
}

TEST(DesktopNoticesTest, WhatWasNotToldHasNoEndToTellAndAStopIsNoRecovery) {
    const struct {
        const char* name;
        std::int64_t failedFor;
        std::int64_t successesAfter;
        std::vector<std::string> atTheEnd;
    } cases[] = {
        {"short failure, then success", 200, 4, {}},
        {"told failure, watching stopped", 400, 3, {}},
        {"told failure, then success", 400, 4, {"Sending files works again"}},
    };
    for (const auto& c : cases) {
        TDesktopNotices notices;
        notices.Review({.iFailingSince = t0, .sFailingReason = kDown, .iSuccesses = 3}, t0 + c.failedFor);
        EXPECT_EQ(Titles(notices.Review({.iFailingSince = 0, .iSuccesses = c.successesAfter}, t0 + c.failedFor + 1)),
                  c.atTheEnd)
            << c.name;
    }

    // Recovered and failing anew between two looks: the end is told, the new failure waits
    // for its own five minutes.
    TDesktopNotices notices;
    notices.Review({.iFailingSince = t0, .sFailingReason = kDown, .iSuccesses = 3}, t0 + 300);
    EXPECT_EQ(Titles(notices.Review({.iFailingSince = t0 + 500, .sFailingReason = kDown, .iSuccesses = 4}, t0 + 501)),
              std::vector<std::string>{"Sending files works again"});
    EXPECT_EQ(notices.NextReview(), t0 + 800);
}

TEST(DesktopNoticesTest, EachDataFolderLostIsToldOncePerLoss) {
    const TCollectingReport::TUnreadableFolder ama{"/srv/ama", "warning-data directory /srv/ama of rule 1 not found"};
    const TCollectingReport::TUnreadableFolder sabre{"/srv/sabre", "warning-data directory /srv/sabre of rule 2 "
                                                                   "cannot be read ( Permission denied )"};
    TDesktopNotices notices;
    const auto told = notices.Review({.aUnreadable = {ama}}, t0);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], (TDesktopNotice{"A data folder cannot be read", ama.sLine, true}));
    EXPECT_TRUE(notices.Review({.aUnreadable = {ama}}, t0 + 10).empty());
    EXPECT_EQ(notices.Review({.aUnreadable = {ama, sabre}}, t0 + 20).at(0).sText, sabre.sLine);
    EXPECT_TRUE(notices.Review({.aUnreadable = {sabre}}, t0 + 30).empty()) << "readable again is no trouble";
    EXPECT_EQ(notices.Review({.aUnreadable = {ama, sabre}}, t0 + 40).size(), 1u) << "lost again";
}

}  // namespace
