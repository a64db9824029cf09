/*
 * Tests for TEnvironment, each built over a fake platform (a TFakePlatform or a TSandbox's
 * platform) whose answers the test sets before constructing it. Paths, program data, the licence
 * digest and the command line are read from the platform at construction and again by ReadAgain.
 * Time zone, machine name, clock format, admin membership and proxies are asked of the platform at
 * each call, so changes made after construction show. The last test asks the real SystemPlatform
 * and checks only ranges and shapes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "foundation/VeltDigitalStamps.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/VeltUtilsRunElevateSupport.h"
#include "tests/support/Sandbox.h"

namespace fs = std::filesystem;

// Each path is its XDG base from the sandbox plus the two program folders and a trailing slash;
// the temporary path puts an extra Temp folder first, and the common files path adds only one
// program folder to the sandbox's common-files folder.
TEST(Environment, PathsAreTheProgramFoldersInTheXdgHomes) {
    TSandbox sandbox;
    TEnvironmentOptions options;
    // Exactly these two creation flags are set, so the test can check that exactly these two
    // folders exist afterwards and the other three do not.
    options.lCreateCommonApplicationDataPath = true;
    options.lCreateUserLocalTempPath = true;
    const TEnvironment environment(options, sandbox.platform);
    const TEnvironmentPaths& paths = environment.Paths();

    EXPECT_EQ(paths.sCommonApplicationData, sandbox.DataHome() + "/ZELKO KMR Transfer/ZELKO KMR Transfer/");
    EXPECT_EQ(paths.sUserApplicationData, sandbox.ConfigHome() + "/ZELKO KMR Transfer/ZELKO KMR Transfer/");
    EXPECT_EQ(paths.sUserLocalApplicationData, sandbox.CacheHome() + "/ZELKO KMR Transfer/ZELKO KMR Transfer/");
    EXPECT_EQ(paths.sUserLocalTemp, sandbox.CacheHome() + "/Temp/ZELKO KMR Transfer/ZELKO KMR Transfer/");
    EXPECT_EQ(paths.sCommonFilesDir, sandbox.Path("common-files") + "/ZELKO KMR Transfer/");
    // The program body's flags create the common data and temporary folders, nothing else.
    EXPECT_TRUE(fs::is_directory(paths.sCommonApplicationData));
    EXPECT_TRUE(fs::is_directory(paths.sUserLocalTemp));
    EXPECT_FALSE(fs::exists(paths.sUserApplicationData));
    EXPECT_FALSE(fs::exists(paths.sUserLocalApplicationData));
    EXPECT_FALSE(fs::exists(paths.sCommonFilesDir));
}

TEST(Environment, MissingHomesFallBackToTheProgramDirectory) {
    TSandbox sandbox;
    // Resetting the three optional bases makes the common data, temporary and common-files paths
    // all equal the program's folder, sandbox bin plus a slash.
    sandbox.platform.sCommonAppDataBase.reset();
    sandbox.platform.sUserLocalAppDataBase.reset();
    sandbox.platform.sCommonFilesBase.reset();
    const TEnvironment environment({}, sandbox.platform);
    const std::string programDirectory = sandbox.Path("bin") + "/";
    EXPECT_EQ(environment.Paths().sCommonApplicationData, programDirectory);
    EXPECT_EQ(environment.Paths().sUserLocalTemp, programDirectory);
    EXPECT_EQ(environment.Paths().sCommonFilesDir, programDirectory);
}

TEST(Environment, ProgramNamesAndVersion) {
    struct Case { std::string programFile, fullName, baseName; };
    // The program file's extension is removed wherever it occurs in the path, not only at the end:
    // "/opt/a.b/c.b" has extension ".b", so both ".b" go and the result is "/opt/a/c", whose last
    // part "c" is the base name.
    const Case cases[] = {
        {"/opt/zelko/zelkotransfer", "/opt/zelko/zelkotransfer", "zelkotransfer"},
        {"/opt/apps/Agent.exe", "/opt/apps/Agent", "Agent"},
        {"/opt/x.exe/Agent.exe", "/opt/x/Agent", "Agent"},  // every occurrence of the extension goes
        {"/opt/a.b/c.b", "/opt/a/c", "c"},
    };
    for (const auto& c : cases) {
        TFakePlatform platform;
        platform.sProgramFile = c.programFile;
        const TEnvironment environment({}, platform);
        EXPECT_EQ(environment.ProgramData().sProgramFullName, c.fullName);
        EXPECT_EQ(environment.ProgramData().sProgramBaseName, c.baseName);
    }
    TFakePlatform platform;
    const TEnvironment environment({}, platform);
    // The version must be three dot-separated numbers; the author need only be non-empty.
    EXPECT_TRUE(std::regex_match(environment.ProgramData().sProgramVersion, std::regex(R"(\d+\.\d+\.\d+)")));
    EXPECT_FALSE(environment.ProgramData().sProgramAuthor.empty());
}

TEST(Environment, MachineIdentifierFollowsTheVolumeSerial) {
    TFakePlatform platform;
    // Worked case: serial 0x1234ABCD is written as eight upper-case hex digits, "1234ABCD";
    // sProgramLicenceb is the MD5 stamp of that text, and sProgramLicence is the same 32 digits in
    // upper case split into four dash-joined groups of eight.
    platform.iVolumeSerial = 0x1234ABCDu;
    const TEnvironment first({}, platform);
    const std::string digest = StampMd5("1234ABCD");
    EXPECT_EQ(first.ProgramData().sProgramLicenceb, digest);
    const std::string& licence = first.ProgramData().sProgramLicence;
    EXPECT_TRUE(std::regex_match(licence, std::regex("[0-9A-F]{8}(-[0-9A-F]{8}){3}"))) << licence;
    // Dropping the dashes and lowering the case must give back the digest, which proves that the
    // licence is only a regrouping of it.
    std::string joined = licence;
    std::erase(joined, '-');
    for (char& c : joined) c = static_cast<char>(std::tolower(c));
    EXPECT_EQ(joined, digest);

    // A different logon user leaves the licence unchanged, while a serial differing in one digit
    // changes it.
    platform.sLogonUserName = "someone-else";
    EXPECT_EQ(TEnvironment({}, platform).ProgramData().sProgramLicence, licence);  // same machine, other user
    platform.iVolumeSerial = 0x1234ABCEu;
    EXPECT_NE(TEnvironment({}, platform).ProgramData().sProgramLicence, licence);  // another drive
    // With no serial at all, the digest is taken of eight zero digits, as asserted.
    platform.iVolumeSerial.reset();
    EXPECT_EQ(TEnvironment({}, platform).ProgramData().sProgramLicenceb, StampMd5("00000000"));
}

TEST(Environment, CommandLineIsNormalised) {
    TFakePlatform platform;
    // Each argument is lower-cased and gets an "=" if it has none; "x=" keeps its single "=", and
    // values such as the path are lower-cased too.
    platform.aArguments = {"/NoSplash", "START_WATCH", "/importconfig=/Tmp/File.xml", "x="};
    const TEnvironment environment({}, platform);
    const std::vector<std::string> expected = {"/nosplash=", "start_watch=", "/importconfig=/tmp/file.xml", "x="};
    EXPECT_EQ(environment.CmdLineArgs().slList, expected);
    // Lookup lower-cases the key and matches it whole, so "/NOSPLASH" is found but the prefix
    // "/nosplas" is not.
    EXPECT_TRUE(environment.FindCmdLineArg("/NOSPLASH"));
    EXPECT_FALSE(environment.FindCmdLineArg("/nosplas"));
    EXPECT_EQ(environment.GetCmdLineArgValue("/importconfig"), "/tmp/file.xml");
    // A key without a value gives an empty string; a key that is absent throws EEnvironment naming
    // the lower-cased key.
    EXPECT_EQ(environment.GetCmdLineArgValue("start_watch"), "");
    try {
        environment.GetCmdLineArgValue("/Missing");
        FAIL();
    } catch (const EEnvironment& e) {
        EXPECT_STREQ(e.what(), "TEnvironment error: command line argument /missing does not exist");
    }
}

TEST(Environment, LogStamps) {
    TFakePlatform platform;
    // The relative stamp is the counter minus its value at construction (1000 here), so it starts
    // at zero; a rise of 123456 prints as sixteen zero-padded digits in groups of four, "0000 0000
    // 0012 3456".
    platform.iPerformanceCounter = 1000;
    const TEnvironment environment({}, platform);
    EXPECT_EQ(environment.PreciseTextTimeStampRelative(), "0000 0000 0000 0000");
    platform.iPerformanceCounter = 1000 + 123456;
    EXPECT_EQ(environment.PreciseTextTimeStampRelative(), "0000 0000 0012 3456");

    const std::string T = R"(\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2})";
    const std::string P = "0000 0000 0012 3456";
    struct Case { std::string got, pattern; };
    // The cases show that the tag is trimmed and a blank or empty tag leaves only the bracketed
    // stamp and a space; with the precise flag, the relative stamp follows the time after " - ";
    // the debug stamp adds "[debug]" only when the flag is true.
    const Case cases[] = {
        {environment.GetLogDataStamp(false, "lib.programstatemanager"), R"(\[ )" + T + R"( \] lib\.programstatemanager )"},
        {environment.GetLogDataStamp(false, "   "), R"(\[ )" + T + R"( \] )"},
        {environment.GetLogDataStamp(true, " SEND "), R"(\[ )" + T + " - " + P + R"( \] SEND )"},
        {environment.GetLogDataStamp(true, ""), R"(\[ )" + T + " - " + P + R"( \] )"},
        {environment.GetLogDebugDataStamp(true, "X"), R"(\[ )" + T + " - " + P + R"( \] X \[debug\] )"},
        {environment.GetLogDebugDataStamp(false, "X"), R"(\[ )" + T + R"( \] X )"},
    };
    for (const auto& c : cases) EXPECT_TRUE(std::regex_match(c.got, std::regex(c.pattern))) << "'" << c.got << "'";
}

TEST(Environment, LiveQuestionsAskThePlatform) {
    TFakePlatform platform;
    std::vector<std::string> asked;
    // The lambda records every URL asked, so the test can check that IEProxySettings passes the
    // URL through unchanged and asks exactly once.
    platform.fProxiesForUrl = [&asked](const std::string& url) {
        asked.push_back(url);
        return std::vector<std::string>{"http://proxy:3128"};
    };
    // The first field is validity: with it true the shift is the bias, -120; once it is false the
    // settings are invalid and TimeShiftUTC gives 0.
    platform.rTimeZone = {true, -120, true};
    // A load of 250 is reported as 100, the top of the percentage range.
    platform.iMemoryLoad = 250;
    const TEnvironment environment({}, platform);
    const TProxySettings proxy = environment.IEProxySettings("https://filekey.example:8443/verify.php");
    EXPECT_TRUE(proxy.lActive);
    EXPECT_EQ(proxy.sHttpsHost, "proxy");
    EXPECT_EQ(proxy.sHttpsPort, "3128");
    EXPECT_EQ(asked, std::vector<std::string>{"https://filekey.example:8443/verify.php"});
    EXPECT_EQ(environment.TimeShiftUTC(), -120);
    EXPECT_TRUE(environment.DaylightTime());
    EXPECT_EQ(environment.MemoryLoad(), 100);
    EXPECT_EQ(environment.LocalIP(), "192.168.10.20");
    // The boundary embeds the licence string, so it differs from one machine to another.
    EXPECT_EQ(environment.HttpPostBoundary(),
              "_http_post_boundary_ZELKOTRANSFER_" + environment.ProgramData().sProgramLicence + "_");
    // The platform is changed after construction, and the two answers below still follow it.
    platform.rTimeZone = {false, -120, false};
    EXPECT_FALSE(environment.LocalTimeSettingsValid());
    EXPECT_EQ(environment.TimeShiftUTC(), 0);

    // Asked again at every call: a change after the start shows.
    for (const bool answer : {true, false}) {
        platform.sComputerName = answer ? "agency-pc" : "front-desk";
        platform.lLocale24HourClock = answer;
        platform.lUserInAdminGroup = answer;
        EXPECT_EQ(environment.MachineName(), platform.sComputerName);
        EXPECT_EQ(environment.FormatTime24(), answer);
        EXPECT_EQ(environment.UserIsAdmin(), answer);
        EXPECT_EQ(IsUserInAdminGroup(platform), answer);
    }
}

TEST(Environment, ReadAgainTakesTheMachineProgramAndUserAsTheyAreNowAndCreatesNothing) {
    TSandbox sandbox;
    TEnvironmentOptions options;
    options.lCreateCommonApplicationDataPath = true;
    TEnvironment environment(options, sandbox.platform);
    // Two registrations and one unregistration; the count asserted after ReadAgain is 2, so
    // ReadAgain leaves the thread count untouched.
    environment.ThreadRegister();
    environment.ThreadRegister();
    environment.ThreadUnregister();

    sandbox.platform.sCommonAppDataBase = sandbox.Path("moved/data");
    sandbox.platform.sProgramFile = sandbox.Path("bin/agent.bin");
    sandbox.platform.sLogonUserName = "mmuster";
    sandbox.platform.iCleanBootMetric = 1;
    // ReadAgain takes the moved data base, the new program file, the new user and the clean-boot
    // metric, yet it creates no folder even though lCreateCommonApplicationDataPath is set.
    environment.ReadAgain();

    EXPECT_EQ(environment.Paths().sCommonApplicationData,
              sandbox.Path("moved/data") + "/ZELKO KMR Transfer/ZELKO KMR Transfer/");
    EXPECT_FALSE(fs::exists(sandbox.Path("moved")));
    EXPECT_EQ(environment.ProgramData().sProgramBaseName, "agent");
    EXPECT_EQ(environment.CurrentUserData().sUserName, "mmuster");
    // A clean-boot metric of 1 is read as twswFailsafe.
    EXPECT_EQ(environment.Windows().tWinStartWay, twswFailsafe);
    EXPECT_EQ(environment.RunInfo().iRunningThreads, 2) << "what runs is no fact of the machine";
}

TEST(Environment, RealPlatformAnswers) {
    // The real platform is used here, so only existence, non-emptiness and ranges are checked.
    const TPlatform& platform = SystemPlatform();
    EXPECT_TRUE(fs::exists(platform.ProgramFile()));
    EXPECT_FALSE(platform.LogonUserName().empty());
    const int load = platform.MemoryLoad();
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
    const std::string address = platform.LocalIPv4Address();
    // rfind with position 0 returns 0 only when the address starts with "127.", so this asserts it
    // does not.
    EXPECT_NE(address.rfind("127.", 0), 0u) << address;  // never the loopback answer
    EXPECT_GT(platform.PerformanceCounter(), 0);
}
