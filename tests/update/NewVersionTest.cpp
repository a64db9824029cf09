// The descriptor, download and unpack of a new version against the local update site,
// each test with its own site on a free port. The site speaks HTTPS with a certificate
// the system trusts (a test authority put into its store for the run); other sites
// show what is never fetched from.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/FilekeyPeer.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/Ports.h"
#include "tests/support/Sandbox.h"
#include "tests/support/SystemTrustedAuthority.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/UpdateSitePeer.h"
#include "update/VeltUtilsNewVersion.h"
#include "update/VeltZipFlatExtractor.h"

namespace fs = std::filesystem;

namespace {

// Served path of the version descriptor; the recorded requests must name this exact path.
const std::string kDescriptorPath = "/program_files/new_version/zelkotransfer.nvf";
const std::string kArchiveDirectory = "/program_files/new_version";
// Used both as the last segment of the download URL and as the file name in the store directory.
const std::string kArchiveName = "i_zelkotransfer.zip";
// Every recorded request is expected to carry this as its "ua:" value.
const std::string kAgent = "update-test-agent/1.0";

// Each seed gives one fixed sequence, so two calls with the same count and seed return identical
// bytes, and a different seed gives different content.
std::string RandomBytes(std::size_t count, unsigned seed = 7) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    // Keeps only the low byte of each 32-bit draw, so every byte value can occur.
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// rfind starting at position 0 can only match at the very start, so this is true exactly when text
// begins with prefix; an empty prefix always matches.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Progress reports of one run: percentages that never go down, then "ready".
void ExpectPercentagesThenReady(const std::vector<std::string>& progress, bool percentagesExpected) {
    // Every run must produce at least the final "ready", even when no percentage was reported.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "ready");
    int previous = -1;
    // Walks every entry except the last, which was already checked to be "ready"; the assert above
    // guarantees size() is at least 1.
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
        // Needs at least one digit before '%', so a bare "%" is rejected.
        ASSERT_TRUE(progress[i].size() > 1 && progress[i].back() == '%') << progress[i];
        // atoi stops at the '%', so "42%" reads as 42.
        const int percent = std::atoi(progress[i].c_str());
        // previous starts at -1, so a first report of "0%" passes; equal neighbours such as "10%",
        // "10%" are allowed.
        EXPECT_GE(percent, previous);
        EXPECT_LE(percent, 100);
        previous = percent;
    }
    // With a known size the last percentage must reach 100. For example, {"10%", "55%", "100%",
    // "ready"} passes, but {"10%", "55%", "ready"} does not.
    if (percentagesExpected) {
        EXPECT_EQ(previous, 100);
    } else {
        // Without an announced size, the only allowed report is the final "ready".
        EXPECT_EQ(progress.size(), 1u) << "no size announced, yet percentages were reported";
    }
}

// Reports and progress of the object under test, and a store directory.
class NewVersionFixture : public ::testing::Test {
protected:
    bool Check(TNewVersion& newVersion, const std::string& url) {
        // Passes empty strings in the four trailing positions. In the download call, these
        // positions carry the proxy host, port, user and password in the proxy test.
        return newVersion.IsNewVersion(onError, url, "", "", "", "");
    }
    bool Download(TNewVersion& newVersion, const std::string& siteUrl, const std::string& directory) {
        // The object receives the directory URL and the file name separately. The file is stored
        // under the same name in the given directory.
        return newVersion.DownloadNewProgramPackedFile(onError, onProgress, siteUrl + kArchiveDirectory, directory,
                                                       kArchiveName, "", "", "", "");
    }
    // Loops call this between cases so each case is judged on its own reports. It does not reset
    // the TNewVersion under test.
    void Reset() {
        reports.clear();
        progress.clear();
    }
    // The store directory must exist before any download or unpack writes into it.
    void SetUp() override { fs::create_directories(storeDir); }

    TSandbox sandbox;
    // Members initialize in declaration order, so sandbox is already built here. Declaring
    // storeDir above sandbox would call Path on an unconstructed object.
    std::string storeDir = sandbox.Path("store");
    std::vector<std::string> reports;
    std::vector<std::string> progress;
    // Records every report in arrival order and returns true each time.
    TObjectBooleanFuncAnsiStr1 onError = [this](const std::string& text) {
        reports.push_back(text);
        return true;
    };
    TObjectProcStr1 onProgress = [this](const std::string& text) { progress.push_back(text); };
};

class NewVersionTrustedSiteTest : public NewVersionFixture {
protected:
    // Built after sandbox for the same ordering reason. It serves over HTTPS with a certificate
    // issued by the authority installed for the run.
    TUpdateSitePeer site{sandbox.Path("site"), TrustedSiteCertificate(sandbox.Path("tls"))};
};

// ---- the descriptor ---------------------------------------------------------------------

TEST(NewVersionComparableTest, RunningVersionSplitAtItsFirstTwoDots) {
    // Expected comparable form for each running version string.
    const struct {
        std::string sVersion, sComparable;
    } cases[] = {
        {"3.9.28", "-----3-----9----28"},
        {"", "------------------"},
        {"3.9", "-----3-----9------"},
        {"3.9.28.831", "-----3-----928.831"},
    };
    for (const auto& c : cases) EXPECT_EQ(TNewVersion::ComparableProgramVersion(c.sVersion), c.sComparable) << c.sVersion;
}

TEST_F(NewVersionTrustedSiteTest, PublishedVersionAgainstTheRunningOne) {
    const struct {
        std::string sRunning, sMajor, sMinor, sRelease;
        bool lNew;
        std::string sComparable, sNumber;
    } cases[] = {
        {"3.9.28", "3", "10", "0", true, "-----3----10-----0", "3.10.0"},
        {"3.9.28", "3", "9", "28", false, "-----3-----9----28", "3.9.28"},
        {"3.9.28", "3", "9", "27", false, "-----3-----9----27", "3.9.27"},
        {"3.9.28", "4", "0", "0", true, "-----4-----0-----0", "4.0.0"},
        // No version information in the program file: anything published is new.
        {"", "0", "0", "1", true, "-----0-----0-----1", "0.0.1"},
        // A field longer than 6 stays whole, in the comparison and in the number.
        {"3.9.28", "1234567", "0", "0", true, "1234567-----0-----0", "1234567.0.0"},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same descriptor path. The date is checked after every check.
        site.PutFile(kDescriptorPath, MakeDescriptor(c.sMajor, c.sMinor, c.sRelease, "ZELKOTRANSFER", "2024-05-01"));
        // A fresh object per case, so no earlier result can leak into this one.
        TNewVersion newVersion(kAgent, c.sRunning);
        // Equal and older published versions must not count as new. In the padded form, '-' sorts
        // below every digit, so string order follows numeric order for fields of up to six digits.
        // For example, "----10" sorts above "-----9". The seven-digit field is kept whole and
        // starts with '1', which sorts above the running '-'.
        EXPECT_EQ(Check(newVersion, site.Url(kDescriptorPath)), c.lNew) << c.sRunning << " / " << c.sNumber;
        EXPECT_EQ(newVersion.NewVerNumber(), c.sComparable);
        EXPECT_EQ(newVersion.GetNewVersionNumber(), c.sNumber);
        EXPECT_EQ(newVersion.ReleaseDate(), "2024-05-01");
    }
    // No case, including the oversized field, may produce a report.
    EXPECT_TRUE(reports.empty());
    const auto requests = site.Requests();
    // One request per case: the check makes no retries and no extra fetches.
    ASSERT_EQ(requests.size(), std::size(cases));
    // The peer records each request as method, path and user agent.
    for (const auto& request : requests) EXPECT_EQ(request, "GET " + kDescriptorPath + " | ua: " + kAgent);
}

TEST_F(NewVersionTrustedSiteTest, RefusedDescriptorIsReportedAndForgetsTheLastVersion) {
    const std::string good = MakeDescriptor("3", "10", "0");
    // Cuts one element from its opening tag through its closing tag. The closing tag is the
    // element name plus 3 characters, for example "</major>" is 5 + 3 = 8. The element must occur
    // in good.
    auto without = [&](const std::string& element) {
        std::string text = good;
        const auto start = text.find("<" + element + ">");
        const auto end = text.find("</" + element + ">");
        return text.erase(start, end + element.size() + 3 - start);
    };
    // Parse and validation failures share this prefix, followed by the reason.
    const std::string failure = "unexpected error while checking for new version-";
    const struct {
        std::string sDescriptor, sReport;
    } cases[] = {
        {"<new_version><app_id>ZELKOTRANSFER</app_id>", failure + "bad XML"},
        {"", failure + "bad XML"},
        {"<New_Version>" + good.substr(good.find("<app_id>"), good.find("</new_version>") - good.find("<app_id>")) +
             "</New_Version>",
         failure + "bad NVFXML_ROOTKEY"},
        {without("app_id"), failure + "no NVFXML_APP_ID"},
        {MakeDescriptor("3", "10", "0", "ZelkoTransfer"), failure + "bad NVFXML_APP_ID"},
        {without("app_ver"), failure + "no NVFXML_APP_VER"},
        {without("major"), failure + "no NVFXML_VER_MAJOR"},
        {without("minor"), failure + "no NVFXML_VER_MINOR"},
        {without("release"), failure + "no NVFXML_VER_RELEASE"},
        {without("app_reldate"), failure + "no NVFXML_REL_DATE"},
    };
    // One object across all cases. Each case first loads a good descriptor, so the later check
    // proves a refused one clears the known version.
    TNewVersion newVersion(kAgent, "3.9.28");
    for (const auto& c : cases) {
        site.PutFile(kDescriptorPath, good);
        ASSERT_TRUE(Check(newVersion, site.Url(kDescriptorPath)));
        site.PutFile(kDescriptorPath, c.sDescriptor);
        // Clears after the good check, so only the refused descriptor's reports are compared.
        Reset();
        EXPECT_FALSE(Check(newVersion, site.Url(kDescriptorPath))) << c.sReport;
        EXPECT_EQ(reports, std::vector<std::string>{c.sReport});
        // A refused descriptor leaves kNoVersion and the plain number "0.0.0", not the 3.10.0
        // loaded just before.
        EXPECT_EQ(newVersion.NewVerNumber(), TNewVersion::kNoVersion);
        EXPECT_EQ(newVersion.GetNewVersionNumber(), "0.0.0");
    }
}

TEST_F(NewVersionTrustedSiteTest, DescriptorRepliesThatAreNotAccepted) {
    site.PutFile(kDescriptorPath, MakeDescriptor("3", "10", "0"));
    // Far more than a descriptor needs, yet well-formed.
    site.PutFile("/big.nvf", "<new_version><!--" + std::string(70 * 1024, 'x') + "--></new_version>");
    // A received reply with an unaccepted status uses #02. A failure before any reply is accepted
    // uses #01 and a numeric code.
    const std::string notAccepted = "unexpected error (#02) while checking for new version\r\n>>error code:";
    const std::string clientFailure = "unknown error (#01) while checking for new version:\r\n>>error code:";
    const struct {
        std::string sRule, sPath, sReport;
    } cases[] = {
        {R"({"status": 404})", kDescriptorPath, notAccepted + "404\r\n>>error string:Not Found"},
        {R"({"reason": "ok"})", kDescriptorPath, notAccepted + "200\r\n>>error string:ok"},
        {"{}", "/big.nvf", clientFailure + "63\r\n>>error string:answer larger than 65536 bytes refused"},
    };
    TNewVersion newVersion(kAgent, "3.9.28");
    for (const auto& c : cases) {
        // Rules stay set on the site for later cases; each case here uses its own path or a rule
        // that replaces the previous one.
        site.SetRule(c.sPath, c.sRule);
        Reset();
        EXPECT_FALSE(Check(newVersion, site.Url(c.sPath)));
        EXPECT_EQ(reports, std::vector<std::string>{c.sReport});
        // A refused reply also forgets any version, just as a refused descriptor does.
        EXPECT_EQ(newVersion.NewVerNumber(), TNewVersion::kNoVersion);
    }
}

TEST_F(NewVersionFixture, UnreachableSiteIsAClientFailure) {
    // No peer listens on this port, so both calls fail before any HTTP exchange takes place.
    const std::string url = "https://127.0.0.1:" + std::to_string(ClosedPort());
    TNewVersion newVersion(kAgent, "3.9.28");
    EXPECT_FALSE(Check(newVersion, url + kDescriptorPath));
    EXPECT_FALSE(Download(newVersion, url, storeDir));
    ASSERT_EQ(reports.size(), 2u);
    // Only the prefix up to the error string is compared; the text after it is not pinned.
    EXPECT_TRUE(StartsWith(reports[0], "unknown error (#01) while checking for new version:\r\n>>error code:7\r\n"
                                       ">>error string:"))
        << reports[0];
    EXPECT_TRUE(StartsWith(reports[1], "unexpected (#01) error while downloading new version\r\n>>error code:7\r\n"
                                       ">>error string:"))
        << reports[1];
    // No connection means no progress, not even "ready".
    EXPECT_TRUE(progress.empty());
}

// ---- the download ----------------------------------------------------------------------

TEST_F(NewVersionTrustedSiteTest, DownloadReportsPercentagesThenReadyAndReplacesTheFile) {
    // 600 KiB of random bytes, large enough for several progress steps.
    const std::string archive = RandomBytes(600 * 1024);
    site.PutFile(kArchiveDirectory + "/" + kArchiveName, archive);
    const std::string target = storeDir + "/" + kArchiveName;
    // An existing file of the same name must be overwritten, not appended to or kept.
    sandbox.WriteFile("store/" + kArchiveName, "older download");  // replaced

    TNewVersion newVersion(kAgent, "3.9.28");
    ASSERT_TRUE(Download(newVersion, site.Url(), storeDir));
    EXPECT_TRUE(reports.empty());
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing 600 KiB of bytes.
    EXPECT_TRUE(TSandbox::ReadFile(target) == archive);
    ExpectPercentagesThenReady(progress, true);
    // Exactly one GET for the archive, sent with the agent string.
    EXPECT_EQ(site.Requests(), std::vector<std::string>{"GET " + kArchiveDirectory + "/" + kArchiveName + " | ua: " + kAgent});
}

TEST_F(NewVersionTrustedSiteTest, ReplyWithoutSizeOrStatusLine) {
    const std::string archive = RandomBytes(200 * 1024);
    site.PutFile(kArchiveDirectory + "/" + kArchiveName, archive);
    const std::string rules[] = {
        R"({"no_length": true})",
        // No status line: the whole reply is the document, and its announced length
        // tells where the file begins.
        R"({"raw": "X-Site: raw\r\nContent-Length: )" + std::to_string(archive.size()) + R"(\r\n\r\n"})",
    };
    for (const std::string& rule : rules) {
        site.SetRule(kArchiveDirectory + "/" + kArchiveName, rule);
        Reset();
        // Removing the previous case's file makes the comparison below read this case's download.
        fs::remove(storeDir + "/" + kArchiveName);
        TNewVersion newVersion(kAgent, "3.9.28");
        // On failure, the message shows the rule and the first report, if any.
        ASSERT_TRUE(Download(newVersion, site.Url(), storeDir)) << rule << (reports.empty() ? "" : reports[0]);
        EXPECT_TRUE(reports.empty());
        EXPECT_TRUE(TSandbox::ReadFile(storeDir + "/" + kArchiveName) == archive) << rule;
        // Both rules expect only "ready". This includes the raw reply, even though it carries a
        // Content-Length header.
        EXPECT_EQ(progress, std::vector<std::string>{"ready"});
    }
}

TEST_F(NewVersionTrustedSiteTest, DownloadFailuresAreReportedAndStoreNothing) {
    site.PutFile(kArchiveDirectory + "/" + kArchiveName, RandomBytes(100 * 1024));
    const std::string code = "\r\n>>error code:";
    const struct {
        std::string sRule, sReport;
    } cases[] = {
        {R"({"status": 404})", "unexpected (#02) error while downloading new version" + code + "404\r\n>>error string:Not Found"},
        {R"({"reason": "ok"})", "unexpected (#02) error while downloading new version" + code + "200\r\n>>error string:ok"},
        // The reply broke off after "200 OK".
        {R"({"truncate": 1000})",
         "error-while downloading new version\r\n>>your current computer/internet/security/proxy settings do not "
         "allow to download new version from Corvane site\r\n>>( please check your system settings with your "
         "administrator or IT manager )"},
    };
    // The same object is reused, so each failure is checked after earlier failed downloads.
    TNewVersion newVersion(kAgent, "3.9.28");
    for (const auto& c : cases) {
        site.SetRule(kArchiveDirectory + "/" + kArchiveName, c.sRule);
        Reset();
        EXPECT_FALSE(Download(newVersion, site.Url(), storeDir)) << c.sRule;
        EXPECT_EQ(reports, std::vector<std::string>{c.sReport});
        // A failed download must never announce "ready".
        EXPECT_TRUE(std::find(progress.begin(), progress.end(), "ready") == progress.end());
        // Not even the truncated body's received bytes may remain as a file.
        EXPECT_FALSE(fs::exists(storeDir + "/" + kArchiveName));
    }
}

TEST_F(NewVersionTrustedSiteTest, StoreDirectoryThatCannotBeWrittenFailsWithAReport) {
    site.PutFile(kArchiveDirectory + "/" + kArchiveName, RandomBytes(1024));
    // This directory is never created, so the archive file cannot be opened for writing.
    const std::string missing = sandbox.Path("no-such-dir");
    TNewVersion newVersion(kAgent, "3.9.28");
    bool downloaded = true;
    // The failure must come back as false with a report, not as an exception.
    ASSERT_NO_THROW(downloaded = Download(newVersion, site.Url(), missing));
    EXPECT_FALSE(downloaded);
    ASSERT_EQ(reports.size(), 1u);
    // The report names the full target path and the system error text.
    EXPECT_EQ(reports[0], "error-while downloading new version\r\n>>cannot write file:" + missing + "/" + kArchiveName +
                              "\r\n>>error message:No such file or directory");
    EXPECT_TRUE(std::find(progress.begin(), progress.end(), "ready") == progress.end());
}

// ---- what is trusted ---------------------------------------------------------------------

TEST_F(NewVersionTrustedSiteTest, NothingIsFetchedButOverVerifiedHttps) {
    const std::string tls = sandbox.Path("tls");
    // An authority that is not put into the system store, used to sign one case's certificate.
    const TTestCertificate otherAuthority =
        MakeSelfSignedCertificate(tls, "other-ca", "/C=DE/O=Elsewhere/CN=Elsewhere Authority");
    const struct {
        std::string sName;
        std::optional<TTestCertificate> certificate;  // none: plain HTTP
        std::string sCode;
    } cases[] = {
        {"plain HTTP", std::nullopt, "1"},
        {"self-signed", MakeSelfSignedCertificate(tls, "self-signed"), "60"},
        {"signed by an authority the system does not know", MakeCertificateSignedBy(otherAuthority, tls, "other"),
         "60"},
        {"trusted, but for another host",
         TSystemTrustedAuthority::Installed().SignServerCertificate(tls, "elsewhere",
                                                                    "/C=DE/O=Zelko Test/CN=update.elsewhere.example"),
         "60"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sName);
        // The index (&c - cases) keeps directories distinct, because three cases share code "60".
        // The self-signed case, for example, uses "site-60-1".
        TUpdateSitePeer other(sandbox.Path("site-" + c.sCode + "-" + std::to_string(&c - cases)), c.certificate);
        other.PutFile(kDescriptorPath, MakeDescriptor("3", "10", "0"));
        other.PutFile(kArchiveDirectory + "/" + kArchiveName, RandomBytes(1024));
        Reset();
        TNewVersion newVersion(kAgent, "3.9.28");
        // Both the check and the download are expected to fail against each untrusted site.
        EXPECT_FALSE(Check(newVersion, other.Url(kDescriptorPath)));
        EXPECT_FALSE(Download(newVersion, other.Url(), storeDir));
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_TRUE(StartsWith(reports[0], "unknown error (#01) while checking for new version:\r\n>>error code:" +
                                               c.sCode + "\r\n"))
            << reports[0];
        EXPECT_TRUE(StartsWith(reports[1], "unexpected (#01) error while downloading new version\r\n>>error code:" +
                                               c.sCode + "\r\n"))
            << reports[1];
        // Not a single request was made of it.
        EXPECT_TRUE(other.Requests().empty());
        // A failed download must not leave an archive in the store.
        EXPECT_FALSE(fs::exists(storeDir + "/" + kArchiveName));
        EXPECT_TRUE(progress.empty());
    }
}

TEST_F(NewVersionTrustedSiteTest, RedirectionsAreNotFollowed) {
    // No certificate given, so this peer serves plain HTTP.
    TUpdateSitePeer plain(sandbox.Path("plain-site"));
    plain.PutFile(kDescriptorPath, MakeDescriptor("3", "10", "0"));
    plain.PutFile(kArchiveDirectory + "/" + kArchiveName, RandomBytes(1024));
    for (const std::string& path : {kDescriptorPath, kArchiveDirectory + "/" + kArchiveName}) {
        // Both paths on the trusted site answer 302, pointing to the same path on the plain site.
        site.SetRule(path, R"({"status": 302, "location": ")" + plain.Url(path) + "\"}");
    }
    TNewVersion newVersion(kAgent, "3.9.28");
    EXPECT_FALSE(Check(newVersion, site.Url(kDescriptorPath)));
    EXPECT_FALSE(Download(newVersion, site.Url(), storeDir));
    // A 302 is reported as an unaccepted reply (#02) for both calls instead of being followed.
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "unexpected error (#02) while checking for new version\r\n>>error code:302\r\n"
                           ">>error string:Found",
                           "unexpected (#02) error while downloading new version\r\n>>error code:302\r\n"
                           ">>error string:Found"}));
    // One request per call, with no second attempt after the 302.
    EXPECT_EQ(site.Requests().size(), 2u);
    EXPECT_TRUE(plain.Requests().empty());
    EXPECT_FALSE(fs::exists(storeDir + "/" + kArchiveName));
}

TEST_F(NewVersionTrustedSiteTest, DownloadThroughAProxyWithCredentials) {
    const std::string archive = RandomBytes(300 * 1024);
    site.PutFile(kArchiveDirectory + "/" + kArchiveName, archive);
    const std::string record = sandbox.Path("proxy.log");
    // The proxy accepts only pxuser:pxpass and writes each tunnel request to the record file.
    TPeerProcess proxy(TPeerProcess::PythonPeer("connect_proxy.py", {"--user", "pxuser:pxpass", "--record", record}));
    const std::string port = std::to_string(proxy.Port());
    TNewVersion newVersion(kAgent, "3.9.28");
    const std::string siteUrl = site.Url() + kArchiveDirectory;

    // With the wrong password the tunnel is refused, so the download fails with a #01 report.
    EXPECT_FALSE(newVersion.DownloadNewProgramPackedFile(onError, onProgress, siteUrl, storeDir, kArchiveName,
                                                         "127.0.0.1", port, "pxuser", "wrong"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(StartsWith(reports[0], "unexpected (#01) error while downloading new version\r\n")) << reports[0];

    // Only the second attempt's reports and progress are checked below.
    Reset();
    ASSERT_TRUE(newVersion.DownloadNewProgramPackedFile(onError, onProgress, siteUrl, storeDir, kArchiveName,
                                                        "127.0.0.1", port, "pxuser", "pxpass"));
    EXPECT_TRUE(TSandbox::ReadFile(storeDir + "/" + kArchiveName) == archive);
    ExpectPercentagesThenReady(progress, true);
    // Reads the record lines; the last one belongs to the successful attempt.
    const std::vector<std::string> tunnels = ReadLines(record);
    ASSERT_FALSE(tunnels.empty());
    EXPECT_EQ(tunnels.back(), "CONNECT " + site.Url().substr(std::string("https://").size()) +
                                  " HTTP/1.1 | auth: pxuser:pxpass");
}

// ---- unpacking -------------------------------------------------------------------------

class NewVersionUnpackTest : public NewVersionFixture {
protected:
    bool Unpack(TNewVersion& newVersion) {
        // Unpacks the archive of kArchiveName found in the store directory into that same
        // directory.
        return newVersion.UnpackNewProgramPackedFile(onError, onProgress, storeDir, kArchiveName);
    }
    // Puts the archive where a download would have stored it.
    void PutArchive(const std::string& bytes) const { sandbox.WriteFile("store/" + kArchiveName, bytes); }
    // Top-level file names only, so flattened entries can be compared by name.
    std::set<std::string> StoreContent() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(storeDir)) names.insert(entry.path().filename().string());
        return names;
    }
    // lstat reads a symlink's own mode rather than its target's. The zero-initialized status makes
    // a missing path read as mode 0.
    static mode_t ModeOf(const std::string& path) {
        struct stat status {};
        lstat(path.c_str(), &status);
        return status.st_mode;
    }
};

TEST_F(NewVersionUnpackTest, EntriesLandFlatWithTheirModesAndUnsafeOnesAreSkipped) {
    // Modes follow st_mode: 0100755 and 0100600 are regular files with permission bits, and
    // 0120777 marks a symbolic link.
    PutArchive(MakeZipArchive({
        {"setup/", "", {}},
        {"setup/i_zelkotransfer_3_10_0", "#!/bin/sh\n" + RandomBytes(300 * 1024), 0100755},
        {"readme.txt", "new readme", 0100600},
        {"docs/manual/guide.txt", "guide", {}},
        {"../escape.txt", "escaped", {}},
        {"a/..", "dots", {}},
        {"..", "dots", {}},
        {"link", "/etc/passwd", 0120777},
    }));
    // An existing file with an entry's name must be overwritten.
    sandbox.WriteFile("store/readme.txt", "old readme");

    TNewVersion newVersion(kAgent, "3.9.28");
    ASSERT_TRUE(Unpack(newVersion)) << (reports.empty() ? "" : reports[0]);
    EXPECT_TRUE(reports.empty());
    // The directory entry, "a/..", ".." and the link produce no file. Nested names are reduced to
    // their last part: "docs/manual/guide.txt" becomes guide.txt, and "../escape.txt" becomes
    // escape.txt inside the store.
    EXPECT_EQ(StoreContent(), (std::set<std::string>{"i_zelkotransfer_3_10_0", "readme.txt", "guide.txt", "escape.txt"}));
    // Nothing may be written outside the store, into its parent.
    EXPECT_FALSE(fs::exists(sandbox.Path("escape.txt")));
    EXPECT_EQ(TSandbox::ReadFile(storeDir + "/readme.txt"), "new readme");
    // Owner permission bits from the entry are kept on the extracted file.
    EXPECT_EQ(ModeOf(storeDir + "/i_zelkotransfer_3_10_0") & 0700, 0700u);
    // Exactly 0600, so stored permissions are applied rather than a default.
    EXPECT_EQ(ModeOf(storeDir + "/readme.txt") & 0777, 0600u);
    // An entry with no mode still becomes a regular file.
    EXPECT_TRUE(S_ISREG(ModeOf(storeDir + "/guide.txt")));
    ExpectPercentagesThenReady(progress, true);
}

TEST_F(NewVersionUnpackTest, BrokenArchivesAreReportedAndKept) {
    const std::string marker = RandomBytes(4096, 11);
    // Seed 11 differs from the default, so this content cannot match other random data in the
    // archive.
    std::string corrupted = MakeZipArchive({{"installer", marker, 0100755}});
    const auto at = corrupted.find(marker);
    ASSERT_NE(at, std::string::npos) << "the test expects incompressible content to be stored as it is";
    // XOR with 0x5A always changes the byte, 100 bytes into the stored content, so the data no
    // longer matches its checksum.
    corrupted[at + 100] = static_cast<char>(corrupted[at + 100] ^ 0x5A);
    const std::string failure = "error-while unpacking new version\r\n>>";
    const struct {
        std::string sArchive;  // none: no archive at all
        std::string sReport;
    } cases[] = {
        {RandomBytes(5000), failure + "error message:Not a zip archive"},
        {corrupted, failure + "error code:7\r\n>>error message:CRC error"},
    };
    TNewVersion newVersion(kAgent, "3.9.28");
    for (const auto& c : cases) {
        PutArchive(c.sArchive);
        Reset();
        EXPECT_FALSE(Unpack(newVersion));
        EXPECT_EQ(reports, std::vector<std::string>{c.sReport});
        EXPECT_TRUE(std::find(progress.begin(), progress.end(), "ready") == progress.end());
        // After each failure only the archive remains: no partial output is left, and the archive
        // itself is not deleted.
        EXPECT_EQ(StoreContent(), std::set<std::string>{kArchiveName}) << "no partial file, archive kept";
    }
    // Finally, with no archive at all, unpacking must fail with its own report.
    fs::remove(storeDir + "/" + kArchiveName);
    Reset();
    EXPECT_FALSE(Unpack(newVersion));
    EXPECT_EQ(reports, std::vector<std::string>{failure + "error message:No such file"});
}

TEST_F(NewVersionUnpackTest, UnpackedSizeIsBounded) {
    // 64 KiB of content, four times the 16 KiB cap passed below.
    const std::string archive = sandbox.WriteFile("bomb.zip", MakeZipArchive({{"big.bin", std::string(64 * 1024, 'z'), {}}}));
    // Calls the extractor directly so the size limit can be set small.
    const TZipExtractResult result = TZipFlatExtractor::Extract(archive, storeDir, {}, 16 * 1024);
    // Exceeding the cap fails the whole extraction, with libzip's write error code and text.
    EXPECT_EQ(result.tOutcome, TZipExtractOutcome::Failed);
    EXPECT_EQ(result.iErrorCode, ZIP_ER_WRITE);
    EXPECT_EQ(result.sErrorText, "Write error: File too large");
    // The oversized entry must not be left behind even in part.
    EXPECT_FALSE(fs::exists(storeDir + "/big.bin"));
}

}  // namespace
