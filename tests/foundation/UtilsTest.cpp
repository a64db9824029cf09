#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include "foundation/VeltExceptions.h"
#include "foundation/VeltUtilsBooleanOperations.h"
#include "foundation/VeltUtilsDateTimeOperations.h"
#include "foundation/VeltUtilsIntegerOperations.h"
#include "foundation/VeltUtilsMiscellaneous.h"
#include "foundation/VeltUtilsStringOperations.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/Sandbox.h"

TEST(StringOperations, HexCodesRoundTripEveryKindOfText) {
    EXPECT_EQ(StringToHexCodes("AB"), "00410042");
    EXPECT_EQ(StringToHexCodes(""), "");
    EXPECT_EQ(StringToHexCodes("\xC3\xA4"), "00E4");                    // ä: one code unit
    EXPECT_EQ(StringToHexCodes("\xF0\x9F\x98\x80"), "D83DDE00");        // 😀: a surrogate pair
    for (const std::string text : {"", "plain", "Grüße aus Köln", "Привет", "€ and 😀", "a\r\nb\tc"}) {
        EXPECT_EQ(HexCodesToString(StringToHexCodes(text)), text) << text;
    }
    EXPECT_EQ(HexCodesToString("004100"), "A");  // trailing short group ignored
    EXPECT_EQ(HexCodesToString("00e4"), "\xC3\xA4");
    EXPECT_THROW(HexCodesToString("00G1"), EConvertError);
    EXPECT_THROW(HexCodesToString("00 1"), EConvertError);
}

TEST(StringOperations, Utf8DecodingNeverLosesValidTextAndReplacesBrokenBytes) {
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("x\xFFy")), "x\xEF\xBF\xBDy");     // stray byte -> U+FFFD
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("x\xE2\x82")), "x\xEF\xBF\xBD\xEF\xBF\xBD");  // truncated
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("\xC0\xAF")), "\xEF\xBF\xBD\xEF\xBF\xBD");     // overlong
    EXPECT_EQ(Utf16ToUtf8(u"\xD800"), "\xEF\xBF\xBD");                   // lone surrogate
}

TEST(StringOperations, PaddingAndTrimming) {
    struct Case { std::string got, expected; };
    const Case cases[] = {
        {PadLeftTo("42", '0', 5), "00042"},   {PadLeftTo("42", '0', 1), "42"},
        {PadRightTo("17", ' ', 4), "17  "},   {PadRightTo("12345", ' ', 4), "12345"},
        {TrimLeadingChar("000", '0'), ""},    {TrimLeadingChar("00100", '0'), "100"},
        {TrimTrailingChar("a//", '/'), "a"},  {TrimTrailingChar("///", '/'), ""},
        {TrimBlanks("  SEND \t"), "SEND"},    {TrimBlanks("   "), ""},
        {IntToTrimmedStr(-12), "-12"},        {BooleanToYesNo(true), "yes"},
        {BooleanToYesNo(false), "no"},        {ReplaceAll("a /v b /v", "/v", "x /v"), "a x /v b x /v"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(StringOperations, AlphabeticOnly) {
    EXPECT_FALSE(IsAlphabeticOnly(""));
    EXPECT_TRUE(IsAlphabeticOnly("txt"));
    EXPECT_TRUE(IsAlphabeticOnly("TxT"));
    EXPECT_TRUE(IsAlphabeticOnly("\xC3\xA4\xC3\xB6"));  // äö
    EXPECT_FALSE(IsAlphabeticOnly("t1"));
    EXPECT_FALSE(IsAlphabeticOnly("a b"));
    EXPECT_FALSE(IsAlphabeticOnly("a.b"));
}

// The configuration's parallel lists may be shorter than the row a queue entry names.
TEST(StringOperations, EntryOfAndJoinPath) {
    const std::vector<std::string> list = {"a", "b"};
    EXPECT_EQ(EntryOf(list, 1), "b");
    EXPECT_EQ(EntryOf(list, 2), "");
    EXPECT_EQ(EntryOf(list, -1), "");
    EXPECT_EQ(JoinPath("/data/ama", "x.txt"), "/data/ama/x.txt");
    EXPECT_EQ(JoinPath("/data/ama/", "x.txt"), "/data/ama/x.txt");
    EXPECT_EQ(JoinPath("", "x.txt"), "/x.txt");
}

TEST(IntegerOperations, ScaleAndClamp) {
    EXPECT_EQ(ScaleClamped(100, 0.5), 50);
    EXPECT_EQ(ScaleClamped(100, 1.7), 100);
    EXPECT_EQ(ScaleClamped(100, -0.2), 0);
    EXPECT_EQ(ScaleClamped(100, 0.125), 12);  // 12.5 rounds to the even neighbour
    EXPECT_EQ(ScaleClamped(100, 0.135), 14);  // 13.5 rounds to the even neighbour
    EXPECT_THROW(ScaleClamped(100, 1e12), ERangeError);
    EXPECT_EQ(ClampToRange(0, 1, 16), 1);
    EXPECT_EQ(ClampToRange(20, 1, 16), 16);
    EXPECT_EQ(ClampToRange(5000, 4096, 32768), 5000);
}

namespace {
std::tm At(int year, int month, int day, int hour, int minute, int second) {
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    time.tm_isdst = -1;
    std::mktime(&time);  // fills in the weekday
    return time;
}
}  // namespace

TEST(DateTimeOperations, TextForms) {
    const std::tm time = At(2018, 8, 30, 14, 5, 9);
    EXPECT_EQ(DateTimeAsText(time), "2018.08.30 14:05:09");
    EXPECT_EQ(DateTimeAsCompactText(time), "20180830140509");
    EXPECT_EQ(NowAsText().size(), 19u);
    EXPECT_EQ(NowAsCompactText().size(), 14u);
}

TEST(DateTimeOperations, DaysAndHoursWindow) {
    // 2026-12-08 is a Tuesday (2), 2026-12-12 a Saturday (6), 2026-12-13 a Sunday (7).
    struct Case { std::tm time; std::string days, hours; bool inside; };
    const Case cases[] = {
        {At(2026, 12, 8, 13, 30, 0), "12345", "8-12,14-18", false},
        {At(2026, 12, 8, 14, 0, 0), "12345", "8-12,14-18", true},
        {At(2026, 12, 8, 15, 59, 0), "12345", "9-15", true},
        {At(2026, 12, 8, 16, 0, 0), "12345", "9-15", false},
        {At(2026, 12, 12, 10, 0, 0), "12345", "0-23", false},
        {At(2026, 12, 13, 10, 0, 0), "7", "0-23", true},
        {At(2026, 12, 8, 10, 0, 0), "12345", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsTimeInDaysAndHours(c.days, c.hours, c.time), c.inside) << c.days << " " << c.hours << " "
                                                                            << DateTimeAsText(c.time);
    }
    EXPECT_THROW(IsTimeInDaysAndHours("2", "8-x", At(2026, 12, 8, 10, 0, 0)), EConvertError);
    EXPECT_THROW(IsTimeInDaysAndHours("2", "8", At(2026, 12, 8, 10, 0, 0)), EConvertError);
    // A day that is not allowed never reads the hours, however malformed.
    EXPECT_FALSE(IsTimeInDaysAndHours("1", "garbage", At(2026, 12, 8, 10, 0, 0)));

    // Now, whatever day and hour the test runs at.
    EXPECT_TRUE(IsNowInDaysAndHours("1234567", "0-23"));
    EXPECT_FALSE(IsNowInDaysAndHours("", "0-23"));
}

TEST(Miscellaneous, IPv4AddressSyntax) {
    for (const std::string valid : {"1.2.3.4", "010.001.000.255", "0.0.0.0", "255.255.255.255"}) {
        EXPECT_TRUE(IsValidIPv4Address(valid)) << valid;
    }
    for (const std::string invalid : {"", "1.2.3", "1.2.3.4.5", "1..3.4", "256.1.1.1", "1.2.3.4.", " 1.2.3.4",
                                      "1.2.3.0004", "1.2.3.a", "1,2.3.4", ".1.2.3"}) {
        EXPECT_FALSE(IsValidIPv4Address(invalid)) << invalid;
    }
}

// "active http-host:port https-host:port", for comparing proxy settings at a glance.
std::string Shown(const TProxySettings& proxy) {
    return std::string(proxy.lActive ? "active " : "inactive ") + proxy.sHttpHost + ":" + proxy.sHttpPort + " " +
           proxy.sHttpsHost + ":" + proxy.sHttpsPort;
}

TEST(Miscellaneous, ProxySettingsFromTheEnvironment) {
    struct Case {
        std::optional<std::string> https, http;
        TProxySettings expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, {false, "", "", "", ""}},
        {"", "", {false, "", "", "", ""}},
        {std::nullopt, "proxy1:8080", {true, "proxy1", "8080", "proxy1", "8080"}},
        {"https://user:secret@proxy2:8443/", "http://proxy1:8080", {true, "proxy1", "8080", "proxy2", "8443"}},
        {"Proxy:3128", std::nullopt, {true, "Proxy", "3128", "Proxy", "3128"}},
        {"proxy3", std::nullopt, {true, "", "proxy3", "", "proxy3"}},
    };
    for (const auto& c : cases) {
        TFakePlatform platform;
        platform.rProxy = {c.https, c.http};
        const TProxySettings got = ReadIEProxySettings("https://filekey.example/verify.php", platform);
        EXPECT_EQ(Shown(got), Shown(c.expected));
    }
}

// The system's answers come first: the first plain HTTP proxy, or none, decides; answers
// this program cannot use are passed over, and with nothing usable the environment counts.
TEST(Miscellaneous, ProxySettingsFromTheSystemsAnswers) {
    const struct {
        std::vector<std::string> answers;
        TProxySettings expected;
    } cases[] = {
        {{"direct://"}, {false, "", "", "", ""}},
        {{"http://user:secret@px.agency.example:3128"}, {true, "px.agency.example", "3128", "px.agency.example", "3128"}},
        {{"PX:3128/"}, {true, "PX", "3128", "PX", "3128"}},
        {{"http://px"}, {true, "px", "", "px", ""}},
        {{"http://[::1]:3128"}, {true, "[::1]", "3128", "[::1]", "3128"}},
        {{"socks5://s:1080", "HTTP://px:81", "direct://"}, {true, "px", "81", "px", "81"}},
        {{"socks5://s:1080", "direct://"}, {false, "", "", "", ""}},
        // Nothing usable: the environment's variable.
        {{"socks5://s:1080"}, {true, "env", "8", "env", "8"}},
        {{}, {true, "env", "8", "env", "8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers.empty() ? "no answer" : c.answers[0]);
        TFakePlatform platform;
        platform.rProxy.sHttps = "http://env:8";
        std::vector<std::string> asked;
        platform.fProxiesForUrl = [&](const std::string& url) {
            asked.push_back(url);
            return c.answers;
        };
        const TProxySettings got = ReadIEProxySettings("https://filekey.example:8443/upload.php", platform);
        EXPECT_EQ(asked, std::vector<std::string>{"https://filekey.example:8443/upload.php"});
        EXPECT_EQ(Shown(got), Shown(c.expected));
    }
}

// The machine's own answer (libproxy) where no desktop sets a proxy: the environment's
// variables for the scheme of the address, and no_proxy.
TEST(Miscellaneous, SystemProxyFollowsTheEnvironmentAndNoProxy) {
    std::vector<std::unique_ptr<TEnvironmentVariable>> noDesktop;
    for (const char* name : {"GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION", "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP"}) {
        noDesktop.push_back(std::make_unique<TEnvironmentVariable>(name, std::nullopt));
    }
    const struct {
        const char* sName;
        std::string sHttps, sHttp, sNoProxy, sUrl;
        TProxySettings expected;
    } cases[] = {
        {"https proxy", "http://user:secret@px.agency.example:3128", "http://py.agency.example:8080", "",
         "https://filekey.example/verify.php", {true, "px.agency.example", "3128", "px.agency.example", "3128"}},
        {"http proxy for an http address", "http://px.agency.example:3128", "http://py.agency.example:8080", "",
         "http://updates.example/zelko/zelkotransfer.nvf", {true, "py.agency.example", "8080", "py.agency.example", "8080"}},
        {"host listed in no_proxy", "http://px.agency.example:3128", "", "updates.example,filekey.example",
         "https://filekey.example/verify.php", {false, "", "", "", ""}},
        {"domain listed in no_proxy", "http://px.agency.example:3128", "", ".example",
         "https://filekey.example:8443/verify.php", {false, "", "", "", ""}},
        {"address listed in no_proxy", "http://px.agency.example:3128", "", "127.0.0.1",
         "https://127.0.0.1:8443/verify.php", {false, "", "", "", ""}},
        {"another host in no_proxy", "http://px.agency.example:3128", "", "other.example",
         "https://filekey.example/verify.php", {true, "px.agency.example", "3128", "px.agency.example", "3128"}},
        {"none set", "", "", "", "https://filekey.example/verify.php", {false, "", "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sName);
        const TEnvironmentVariable https("https_proxy", c.sHttps), httpsUpper("HTTPS_PROXY", c.sHttps);
        const TEnvironmentVariable http("http_proxy", c.sHttp), httpUpper("HTTP_PROXY", c.sHttp);
        const TEnvironmentVariable noProxy("no_proxy", c.sNoProxy), noProxyUpper("NO_PROXY", c.sNoProxy);
        const TProxySettings got = ReadIEProxySettings(c.sUrl, SystemPlatform());
        EXPECT_EQ(Shown(got), Shown(c.expected));
    }
}

TEST(Miscellaneous, DirectoryWritableLeavesNoProbe) {
    TSandbox sandbox;
    const std::string writable = sandbox.Path("data");
    std::filesystem::create_directories(writable);
    EXPECT_TRUE(IsDirectoryWritable(writable));
    EXPECT_TRUE(IsDirectoryWritable(writable + "/"));
    EXPECT_TRUE(std::filesystem::is_empty(writable));
    EXPECT_FALSE(IsDirectoryWritable(sandbox.Path("missing")));
    if (geteuid() != 0) {  // root writes anywhere
        const std::string readOnly = sandbox.Path("readonly");
        std::filesystem::create_directories(readOnly);
        std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_FALSE(IsDirectoryWritable(readOnly));
    }
}

TEST(Miscellaneous, VolumeSerialText) {
    TFakePlatform platform;
    platform.iVolumeSerial = 0xABCu;
    EXPECT_EQ(GetProgramVolumeSerial(platform), "00000ABC");
    platform.iVolumeSerial = std::nullopt;
    EXPECT_EQ(GetProgramVolumeSerial(platform), "00000000");
    EXPECT_EQ(GetProgramVolumeSerial().size(), 8u);  // the real machine answers too
}
