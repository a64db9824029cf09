// The help file is found beside the program (a build tree) or in the installed share
// folder, and a missing one is reported as missing, not guessed.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/HelpTopic.h"
#include "tests/support/Sandbox.h"

TEST(HelpTopic, FoundBesideTheProgramThenInTheInstalledShareFolder) {
    TSandbox sandbox;
    const std::string named = sandbox.Path("usr/bin/zelkotransfer_en.html");
    EXPECT_EQ(LocateHelpFile(named), std::nullopt);
    EXPECT_EQ(LocateHelpFile(""), std::nullopt);

    const std::string installed = sandbox.WriteFile("usr/share/zelkotransfer/zelkotransfer_en.html", "<html/>");
    std::filesystem::create_directories(sandbox.Path("usr/bin"));
    EXPECT_EQ(LocateHelpFile(named), installed);

    sandbox.WriteFile("usr/bin/zelkotransfer_en.html", "<html/>");
    EXPECT_EQ(LocateHelpFile(named), named);
    EXPECT_EQ(HelpTopicAnchor(200000), "topic-200000");
}
