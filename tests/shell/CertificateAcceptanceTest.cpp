// Accepting certificates from the command line against local FTPS servers: what a server
// not accepted yet gets (the handshake alone), what is shown, what the administration
// password stores, and that the login is checked with the accepted certificate.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/OConfigurationData.h"
#include "config/OConfigurator.h"
#include "foundation/VeltEnvironment.h"
#include "shell/CertificateAcceptance.h"
#include "tests/support/Fixtures.h"
#include "tests/support/FtpPeer.h"
#include "tests/support/KnownCertificate.h"
#include "transfer/KnownFtpHosts.h"
#include "transfer/OPeerTrust.h"

namespace {

// Runs with elevation and writes a configuration whose FTP upload uses TLS and points at two local
// test servers, known and fresh.
class CertificateAcceptanceTest : public TElevatedTest {
protected:
    // Two FTPS hosts: 127.0.0.1 with its certificate accepted, localhost without.
    CertificateAcceptanceTest() {
        TConfigurator configurator(environment, nullptr, nullptr);
        TConfigurationDataFtpTransfer& ftp = configurator.ConfigurationData()._rData.rFtpTransfer;
        configurator.ConfigurationData()._rData.ptUploadProtocol = tptFtp;
        ftp.sLogin = ftp.sIdent = "agent";
        ftp.sPassword = "secret";
        ftp.lSecure = true;
        ftp.slHostNames = {"127.0.0.1", "localhost"};
        ftp.slHostPorts = {known.PortText(), fresh.PortText()};
        StoreKnownFtpCertificate(ftp, "127.0.0.1", CertDataOf(known.Certificate()));
        configurator.WriteConfiguration();
    }

    // The exit status; answer is what the password question gets.
    int Accept(const std::optional<std::string>& answer, const std::string& host = "") {
        // Both streams are cleared so each call's checks see only that call's output.
        out.str("");
        err.str("");
        // An empty host name lets every configured host be visited. The question callback
        // snapshots fresh's commands at the moment the password is asked, then returns the given
        // answer.
        return AcceptCertificates(
            environment, {host, 0},
            [&] {
                commandsWhenAsked = fresh.Commands();
                return answer;
            },
            out, err);
    }
    // Reads the configuration back from disk, so it shows what AcceptCertificates stored, not the
    // fixture's copy.
    TConfigurationDataFtpTransfer Stored() const {
        TConfigurationData data(environment);
        std::string problem;
        EXPECT_TRUE(ReadStoredData(environment, data, problem)) << problem;
        return data._rData.rFtpTransfer;
    }
    std::string Fingerprint(const TFtpPeer& server) const {
        return FormatFingerprint(CertDataOf(server.Certificate()).sFingerSha256);
    }
    // True only when fresh got at least one command and every command was AUTH TLS, meaning the
    // handshake happened with no login.
    bool FreshSawOnlyHandshakes() const {
        const std::vector<std::string> commands = fresh.Commands();
        return !commands.empty() && std::count(commands.begin(), commands.end(), "AUTH TLS") ==
                                        static_cast<std::ptrdiff_t>(commands.size());
    }

    TFtpPeer known{sandbox.Path("known"), {.lTls = true}};
    TFtpPeer fresh{sandbox.Path("fresh"), {.lTls = true}};
    std::ostringstream out, err;
    // fresh's commands as they stood when the password was asked. Empty when the question never
    // came.
    std::vector<std::string> commandsWhenAsked;
};

}  // namespace

TEST_F(CertificateAcceptanceTest, AHostNotAcceptedYetGetsTheHandshakeAloneUntilThePasswordAcceptsIt) {
    const TConfigurationDataFtpTransfer before = Stored();
    // An empty answer, a wrong one and no answer each exit with 2 and leave the stored transfer
    // settings equal to before.
    for (const std::optional<std::string>& answer : {std::optional<std::string>(""), std::optional<std::string>("x"),
                                                    std::optional<std::string>()}) {
        EXPECT_EQ(Accept(answer), 2);
        EXPECT_EQ(Stored(), before);
    }
    // After all three refusals, the server not accepted yet has still seen nothing past the
    // handshake.
    EXPECT_TRUE(FreshSawOnlyHandshakes());
    // The host already accepted gets a single line with its fingerprint and no question.
    EXPECT_NE(out.str().find("zelkotransfer: FTPS host 127.0.0.1:" + known.PortText() +
                             " presents its accepted certificate ( sha-256 " + Fingerprint(known) + " )\n"),
              std::string::npos)
        << out.str();
    // The host not accepted yet shows subject, issuer, validity, fingerprint and status, the
    // validity taken from the certificate's own text.
    const TCertData shown = CertDataOf(fresh.Certificate());
    EXPECT_NE(out.str().find("zelkotransfer: FTPS host localhost:" + fresh.PortText() +
                             " presents a certificate not accepted yet:\n"
                             "  subject:  /C=DE/O=Zelko Test/CN=127.0.0.1\n"
                             "  issuer:   /C=DE/O=Zelko Test/CN=127.0.0.1\n"
                             "  valid:    from " +
                             GetCertValidFrom(shown.sCert) + " to " + GetCertValidTo(shown.sCert) +
                             "\n  sha-256:  " + Fingerprint(fresh) + "\n  status:   self signed untrusted certificate\n"),
              std::string::npos)
        << out.str();

    // The password stores what was shown, and only then does the login go.
    EXPECT_EQ(Accept("opalgrey"), 0) << err.str();
    // When the password was asked, fresh had seen only handshakes, so the login waits for the
    // password.
    EXPECT_EQ(std::count(commandsWhenAsked.begin(), commandsWhenAsked.end(), "AUTH TLS"),
              static_cast<std::ptrdiff_t>(commandsWhenAsked.size()));
    EXPECT_TRUE(SameCertificate(KnownFtpCertificate(Stored(), "localhost"), shown));
    EXPECT_TRUE(SameCertificate(KnownFtpCertificate(Stored(), "127.0.0.1"), CertDataOf(known.Certificate())));
    const std::vector<std::string> commands = fresh.Commands();
    // The login reached fresh after acceptance, and its password appears masked in the recorded
    // commands.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "PASS ******"), commands.end());
    EXPECT_NE(out.str().find("zelkotransfer: FTPS host localhost:" + fresh.PortText() + ": login checked\n"),
              std::string::npos);

    // Nothing left to accept: nothing is asked.
    commandsWhenAsked.clear();
    // With nothing left to accept, the callback never runs, so the snapshot stays as it was
    // cleared.
    EXPECT_EQ(Accept(std::nullopt), 0);
    EXPECT_TRUE(commandsWhenAsked.empty());
    // A host the configuration does not name exits with 2 and says so on err.
    EXPECT_EQ(Accept(std::nullopt, "nowhere.example"), 2);
    EXPECT_EQ(err.str(), "zelkotransfer: the configuration names no server nowhere.example\n");
}
