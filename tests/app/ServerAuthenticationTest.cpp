// The real program, headless, against servers that show another certificate than the
// one it trusts: no request, no password and no file content reaches them, every input
// stays, and the log says so once. Also trust on first use over HTTPS, and accepting a
// renewed certificate from the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/OConfigurationData.h"
#include "config/OConfigurationDocument.h"
#include "foundation/VeltEnvironment.h"
#include "tests/app/AgentProcess.h"
#include "tests/support/FilekeyPeer.h"
#include "tests/support/FtpPeer.h"
#include "tests/support/KnownCertificate.h"
#include "tests/support/NothingLost.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/WaitFor.h"
#include "transfer/KnownFtpHosts.h"

namespace fs = std::filesystem;

namespace {

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::string Sha256Of(const TTestCertificate& certificate) {
    return FormatFingerprint(CertDataOf(certificate).sFingerSha256);
}

class ServerAuthenticationTest : public TAgentFixture {
protected:
    ServerAuthenticationTest() { fs::create_directories(pki); }

    // The stored configuration, as an export shows it.
    TConfigurationDataRecord Stored() {
        const std::string file = sandbox.Path("exported.xml");
        TAgentProcess exporter(sandbox, {"/exportconfig=" + file}, "export", "opalgrey\n");
        EXPECT_EQ(exporter.Wait(), 0) << exporter.Errors();
        const TEnvironment environment({}, sandbox.platform);
        TConfigurationData data(environment);
        ReadConfigurationDocument(TSandbox::ReadFile(file), data);
        fs::remove(file);
        return data._rData;
    }

    std::string pki = sandbox.Path("pki");
};

}  // namespace

// Nothing stored and the check off: the first certificate is trusted, stored at once and
// the files go; once the server shows another certificate, neither this run nor the next
// start sends it anything.
TEST_F(ServerAuthenticationTest, HttpsTrustsTheFirstCertificateOnlyInThisRunAndTheNext) {
    TFilekeyPeerOptions options;
    options.rOtherCertificate = MakeSelfSignedCertificate(pki, "other");
    TFilekeyPeer server(sandbox.Path("server"), options);
    // A connection per request: a changed certificate meets the very next one.
    server.SetControl(R"({"close_after_answer": true})");
    Import([&](TConfigurationDataRecord& d) { d.rHttpTransfer.rBase.sUrl = server.Url(); });
    TAgentProcess agent(sandbox, {"/headless", "start_watch"}, "first");
    ASSERT_TRUE(WaitForLog("] start watching\r\n")) << agent.Errors();
    EXPECT_TRUE(home.LogHolds("] trusting certificate of remote host " + server.Url() +
                              " on first use-subject /C=DE/O=Zelko Test/CN=127.0.0.1, "))
        << home.Log();
    EXPECT_TRUE(home.LogHolds(", sha-256 " + Sha256Of(server.Certificate()) + "; only this certificate"));
    const TConfigurationDataHttpTransferCert stored = Stored().rHttpTransfer.rCert;
    EXPECT_EQ(stored.sKnownFingerSha256, CertDataOf(server.Certificate()).sFingerSha256);
    EXPECT_EQ(stored.sKnownCert, CertDataOf(server.Certificate()).sCert);
    sandbox.WriteFile("data/ama/A1.txt", "first booking");
    ASSERT_TRUE(waitFor([&] { return server.Files().size() == 1 && FileCount(sandbox.Path("data/ama")) == 0; },
                        kLongWait));

    server.SetControl(R"({"close_after_answer": true, "other_certificate_from": 1})");
    const std::size_t requests = server.Requests().size();
    const std::size_t sessions = Occurrences(home.Log(), "] end file send session\r\n");
    sandbox.WriteFile("data/ama/A2.txt", "second booking");
    // Pass after pass, until three sessions more have ended (or the file has gone).
    ASSERT_TRUE(waitFor(
        [&] {
            return Occurrences(home.Log(), "] end file send session\r\n") >= sessions + 3 ||
                   FileCount(sandbox.Path("data/ama")) == 0;
        },
        kLongWait));
    EXPECT_EQ(server.Requests().size(), requests);
    EXPECT_TRUE(fs::exists(sandbox.Path("data/ama/A2.txt")));
    EXPECT_EQ(Occurrences(home.Log(), "] error-unknown remote certificate-" + server.Url() + " presents sha-256 " +
                                          Sha256Of(options.rOtherCertificate)),
              1u)
        << home.Log();
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(), 0);
    const std::map<std::string, std::string> inputs = {{"A1.txt", "first booking"}, {"A2.txt", "second booking"}};
    EXPECT_TRUE(NothingLost(inputs, Dir("data/ama"), Dir("bak/ama"), {server.StoreDir()}, "ama"));
    EXPECT_TRUE(fs::exists(sandbox.Path("data/ama/A2.txt")));

    // The next start compares with the certificate stored: nothing goes, watching waits.
    fs::remove(home.LogFile());
    TAgentProcess again(sandbox, {"/headless", "start_watch"}, "again");
    ASSERT_TRUE(WaitForLog("] cannot start watching-error setting CRS encodings\r\n")) << again.Errors();
    EXPECT_TRUE(home.LogHolds("] error-unknown remote certificate-" + server.Url()));
    EXPECT_EQ(server.Requests().size(), requests);
    again.Signal(SIGTERM);
    EXPECT_EQ(again.Wait(), 0);
    EXPECT_TRUE(NothingLost(inputs, Dir("data/ama"), Dir("bak/ama"), {server.StoreDir()}, "ama"));
}

// One FTPS host shows another certificate on its control connection, the other one the
// accepted certificate there but another one on its data connections: the first gets no
// user name and no password, the second no byte of content, and every file stays.
TEST_F(ServerAuthenticationTest, FtpsGivesNoPasswordAndNoContentToAnotherCertificate) {
    const TTestCertificate accepted = MakeSelfSignedCertificate(pki, "accepted");
    const TTestCertificate intruder = MakeSelfSignedCertificate(pki, "intruder");
    TFtpPeer impostor(sandbox.Path("impostor"), {.lTls = true, .rCertificate = intruder});
    TFtpPeer diverted(sandbox.Path("diverted"),
                      {.lTls = true, .rCertificate = accepted, .rDataCertificate = intruder});
    Import([&](TConfigurationDataRecord& d) {
        d.ptUploadProtocol = tptFtp;
        auto& ftp = d.rFtpTransfer;
        ftp.sLogin = "agent";
        ftp.sIdent = "agentident";
        ftp.sPassword = "secret";
        ftp.lSecure = true;
        ftp.slHostNames = {"127.0.0.1", "localhost"};
        ftp.slHostPorts = {impostor.PortText(), diverted.PortText()};
        StoreKnownFtpCertificate(ftp, "127.0.0.1", CertDataOf(accepted));
        StoreKnownFtpCertificate(ftp, "localhost", CertDataOf(accepted));
    });
    TAgentProcess agent(sandbox, {"/headless", "start_watch"}, "ftps");
    ASSERT_TRUE(WaitForLog("] start watching\r\n")) << agent.Errors();
    sandbox.WriteFile("data/ama/F1.txt", "ftp booking");

    ASSERT_TRUE(waitFor(
        [&] {
            return Occurrences(home.Log(), "] end file send session\r\n") >= 3 ||
                   FileCount(sandbox.Path("data/ama")) == 0;
        },
        kLongWait))
        << home.Log();
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(), 0);
    for (const std::string& command : impostor.Commands()) EXPECT_EQ(command, "AUTH TLS");
    ASSERT_FALSE(diverted.Transfers().empty());
    for (const std::string& transfer : diverted.Transfers()) EXPECT_NE(transfer.find(" bytes=0 "), std::string::npos);
    EXPECT_TRUE(NothingLost({{"F1.txt", "ftp booking"}}, Dir("data/ama"), Dir("bak/ama"),
                            {impostor.RootDir(), diverted.RootDir()}, "ama"));
    const std::string log = home.Log();
    EXPECT_EQ(Occurrences(log, "] error-unknown remote certificate-127.0.0.1:" + impostor.PortText() +
                                   " presents sha-256 " + Sha256Of(intruder)),
              1u)
        << log;
    EXPECT_EQ(Occurrences(log, "] error-unknown remote certificate-localhost:" + diverted.PortText() +
                                   " ( data connection ) presents sha-256 " + Sha256Of(intruder)),
              1u)
        << log;
    EXPECT_TRUE(fs::exists(sandbox.Path("data/ama/F1.txt")));
}

// A renewed certificate is shown by /acceptcert, which sends the server nothing until the
// administration password accepts it, then checks the login; watching goes on with it.
TEST_F(ServerAuthenticationTest, AcceptcertShowsARenewedCertificateAndStoresIt) {
    const TTestCertificate old = MakeSelfSignedCertificate(pki, "old");
    TFilekeyPeer server(sandbox.Path("server"));
    Import([&](TConfigurationDataRecord& d) {
        d.rHttpTransfer.rBase.sUrl = server.Url();
        d.rHttpTransfer.rCert = KnownHttpsCertOf(old);
    });

    TAgentProcess accept(sandbox, {"/acceptcert"}, "accept", "opalgrey\n");
    EXPECT_EQ(accept.Wait(), 0) << accept.Errors();
    const std::string shown = accept.Output();
    EXPECT_NE(shown.find("zelkotransfer: filekey host " + server.Url() +
                         " presents another certificate than the accepted one:\n"
                         "  subject:  /C=DE/O=Zelko Test/CN=127.0.0.1\n"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("  sha-256:  " + Sha256Of(server.Certificate()) + "\n"), std::string::npos);
    EXPECT_NE(shown.find("  accepted so far: sha-256 " + Sha256Of(old) + "\n"), std::string::npos);
    EXPECT_NE(shown.find("zelkotransfer: filekey host " + server.Url() + ": login checked\n"), std::string::npos);
    // The connection that showed the renewed certificate carried nothing; the login came after.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].find("/verify.php -> 200"), std::string::npos);
    EXPECT_EQ(Stored().rHttpTransfer.rCert.sKnownFingerSha256, CertDataOf(server.Certificate()).sFingerSha256);

    TAgentProcess agent(sandbox, {"/headless", "start_watch"}, "watch");
    ASSERT_TRUE(WaitForLog("] start watching\r\n")) << agent.Errors() << home.Log();
    sandbox.WriteFile("data/ama/R1.txt", "after the renewal");
    EXPECT_TRUE(waitFor([&] { return server.Files().size() == 1; }, kLongWait));
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(), 0);
}
