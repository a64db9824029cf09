// Which words of the command line the program knows, each as its reader takes it, and the
// line an unknown one gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/CommandLineSwitches.h"

TEST(CommandLineSwitches, KnownWordsAsTheirReadersTakeThemAndTheRestAsGiven) {
    const std::vector<std::string> known = {"--version", "/VERSION", " /help ", "--Help", "/headless", "--headless",
                                            "/NoSplash", " /nosplash ", "--nosplash", "/exportconfig=Agency.xml",
                                            " /IMPORTCONFIG=a b.xml", "--importconfig=a.xml", "/importconfig=",
                                            "start_watch"};
    for (const std::string& argument : known) EXPECT_TRUE(IsKnownSwitch(argument)) << argument;

    // "-h" and "/?" are other programs' habits; a value switch needs its "=" and a plain
    // one must have none; "start_watch" is read exactly as written.
    const std::vector<std::string> unknown = {"--bogus", "-h", "/?", "-version", "/nosplash=1", "/exportconfig",
                                              "START_WATCH", " start_watch", "", "%U"};
    for (const std::string& argument : unknown) EXPECT_FALSE(IsKnownSwitch(argument)) << argument;

    std::vector<std::string> mixed = {"/headless", "-h", "start_watch", "/?"};
    EXPECT_EQ(UnknownSwitches(mixed), (std::vector<std::string>{"-h", "/?"}));
    EXPECT_EQ(UnknownSwitchLine("--bogus"),
              "zelkotransfer: unknown switch \"--bogus\" ignored; zelkotransfer --help lists the switches");
}
