#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/VeltCommandLine.h"

namespace {

// Every reader of the command line (the program's start, the front ends, the environment)
// goes through this one: the rules below hold for all of them.
TEST(CommandLine, SwitchesWordsAndValuesAreReadOneWay) {
    const TCommandLine line({" /NoSplash ", "--HELP", "START_WATCH", "/importconfig=/Tmp/My File.xml",
                             "/headless=1", "-h", "/?", "--bogus"});
    EXPECT_TRUE(line.HasSwitch("nosplash")) << "any case, blanks around ignored";
    EXPECT_TRUE(line.HasSwitch("help")) << "\"--\" as well as \"/\"";
    EXPECT_FALSE(line.HasSwitch("headless")) << "a switch with a value is not the bare switch";
    EXPECT_FALSE(line.HasSwitch("start_watch")) << "a word is no switch";
    EXPECT_FALSE(line.HasSwitch("h")) << "a single dash is no switch";
    EXPECT_FALSE(line.HasWord("start_watch")) << "a word counts only exactly as written";
    EXPECT_TRUE(TCommandLine({"start_watch"}).HasWord("start_watch"));
    EXPECT_FALSE(TCommandLine({" start_watch"}).HasWord("start_watch"));
    EXPECT_FALSE(line.HasWord("nosplash"));
    EXPECT_EQ(line.SwitchValue("importconfig"), std::optional<std::string>("/Tmp/My File.xml")) << "value as typed";
    EXPECT_EQ(line.SwitchValue("headless"), std::optional<std::string>("1"));
    EXPECT_EQ(line.SwitchValue("nosplash"), std::nullopt);

    ASSERT_NE(line.Find("/IMPORTCONFIG"), nullptr);
    EXPECT_EQ(line.Find("--importconfig"), nullptr) << "Find names the prefix too";
    EXPECT_NE(line.Find("start_watch"), nullptr);

    // What a look for unknown arguments gets to see.
    const auto& read = line.Arguments();
    ASSERT_EQ(read.size(), 8u);
    EXPECT_EQ(read[5].sPrefix, "-");
    EXPECT_EQ(read[5].sName, "h");
    EXPECT_EQ(read[6].sPrefix, "/");
    EXPECT_EQ(read[6].sName, "?");
    EXPECT_EQ(read[7].sPrefix, "--");
    EXPECT_EQ(read[7].sName, "bogus");
}

}  // namespace
