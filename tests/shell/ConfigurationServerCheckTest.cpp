// The configuration screen's server checks against the local filekey server over HTTPS
// and the local FTP server over FTPS, as a save runs them: trust on first use through
// the certificate dialog, and the messages of a server that cannot be reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/OConfigurationData.h"
#include "foundation/VeltEnvironment.h"
#include "log/VeltStraightLogData.h"
#include "shell/configuration/OConfigurationScreen.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/FilekeyPeer.h"
#include "tests/support/Fixtures.h"
#include "tests/support/FtpPeer.h"
#include "tests/support/Ports.h"
#include "tests/support/ScriptedConfigurationForm.h"
#include "tests/support/ScriptedUserInterface.h"
#include "tests/support/TestCertificate.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using C = TConfigurationControl;
using TForm = TScriptedConfigurationForm;

const char* const kSubject = "/C=DE/O=Zelko Test/CN=127.0.0.1";

// Fixture for the server checks: sandbox and environment come from the base fixture, and members
// are declared in dependency order, so data precedes defaults, which copies it, and logData, ui
// and form precede screen, which is built from them.
class ConfigurationServerCheckTest : public TEnvironmentTest {
protected:
    // The constructor body runs after every member is initialised, so these rules change only
    // defaults and not data._rData; each test copies defaults into data._rData before a save sees
    // them.
    ConfigurationServerCheckTest() {
        fs::create_directories(pki);
        auto& rules = defaults.rWatchingRules;
        rules.slCRSTypes = {"Amadeus"};
        rules.slDataDirs = {Dir("data")};
        rules.slBakDirs = {Dir("bak")};
        rules.slDataFileMask = {".*"};
    }

    std::string Dir(const std::string& relative) const { return sandbox.Folder(relative); }
    // Every call raises peers first, giving peer1, peer2 and so on, so a restarted server never
    // shares the previous one's folder.
    std::string NextPeerDir() { return sandbox.Path("peer" + std::to_string(++peers)); }

    void StartHttps(const TTestCertificate& certificate) {
        // The old peer is destroyed before the new one is built, so two HTTPS peers never run side
        // by side.
        https.reset();
        https = std::make_unique<TFilekeyPeer>(NextPeerDir(), TFilekeyPeerOptions{.rCertificate = certificate});
        data._rData.ptUploadProtocol = tptHttp;
        // The port comes from the running peer, so each restart points the record at the new
        // listener.
        data._rData.rHttpTransfer.rBase = {"https://127.0.0.1", std::to_string(https->Port()), "agent", "secret", ""};
    }
    void StartFtps(const TTestCertificate& certificate) {
        ftps.reset();
        ftps = std::make_unique<TFtpPeer>(NextPeerDir(), TFtpPeerOptions{.lTls = true, .rCertificate = certificate});
        auto& ftp = data._rData.rFtpTransfer;
        data._rData.ptUploadProtocol = tptFtp;
        ftp.sLogin = ftp.sIdent = "agent";
        ftp.sPassword = "secret";
        ftp.slHostNames = {"127.0.0.1"};
        // One host and one port in the lists, both at index 0.
        ftp.slHostPorts = {ftps->PortText()};
    }

    // The scripted session logs in and presses Save; a refused save leaves the form open, so
    // Cancel is pressed to make Show return. The result is compared with kSaved or kCancelled.
    int Save() {
        form.fSession = [](TForm& f) {
            f.LogIn("opalgrey");
            f.Press(C::btnSave);
            if (!f.iClosedWith) f.Press(C::btnCancel);
        };
        return screen.Show(data);
    }
    // Collects the last message box with the last page, mark and focus the form recorded; it needs
    // at least one box in ui.aBoxes.
    std::vector<std::string> Refusal() const {
        return {ui.aBoxes.back().sText, form.Last("page"), form.Last("mark"), form.Last("focus")};
    }

    // The certificates made by the tests are written under this sandbox folder.
    std::string pki = sandbox.Path("pki");
    TConfigurationData data{environment};
    TConfigurationDataRecord defaults = data._rData;
    TLogData logData{4096, 1024, 256, false};
    TScriptedUserInterface ui;
    TForm form;
    TConfigurationScreen screen{environment, logData, ui, form,
                                TServerCheckOptions{.iIdentPort = 0, .rTaskPause = 0ms, .rFtpAttemptPause = 20ms}};
    int peers = 0;
    std::unique_ptr<TFilekeyPeer> https;
    std::unique_ptr<TFtpPeer> ftps;
};

TCertData KnownHttps(const TConfigurationDataRecord& data) {
    const auto& cert = data.rHttpTransfer.rCert;
    if (cert.sKnownUrl != "127.0.0.1") return {};
    return {cert.sKnownCert, cert.sKnownFinger, cert.sKnownFingerSha1, cert.sKnownServerSubject,
            cert.sKnownServerIssuer};
}

TCertData KnownFtps(const TConfigurationDataRecord& data) {
    const auto& ftp = data.rFtpTransfer;
    for (std::size_t i = 0; i < ftp.slKnownNames.size(); ++i) {
        if (ftp.slKnownNames[i] == "127.0.0.1") {
            return {ftp.slKnownCerts[i], ftp.slKnownFingers[i], ftp.slKnownFingersSha1[i],
                    ftp.slKnownServerSubjects[i], ftp.slKnownServerIssuers[i]};
        }
    }
    return {};
}

}  // namespace

// Each protocol runs in turn through a rejected new host, an accepted and pinned host, a renewed
// certificate, an expired one and an unreachable port.
TEST_F(ConfigurationServerCheckTest, TrustOnFirstUse) {
    const TTestCertificate first = MakeSelfSignedCertificate(pki, "first", kSubject);
    const TTestCertificate renewed = MakeSelfSignedCertificate(pki, "renewed", kSubject);
    const TTestCertificate authority = MakeSelfSignedCertificate(pki, "ca", "/C=DE/O=Zelko Test/CN=Test CA");
    // Signed by authority, which the expired stage below names in SSL_CERT_FILE.
    const TTestCertificate expired = MakeCertificateSignedBy(authority, pki, "expired", kSubject, -1);
    // One row per protocol: how to start its peer, read and seed known hosts, break its port, and
    // the texts and field of each refusal.
    const struct {
        std::string sName;
        std::function<void(const TTestCertificate&)> start;
        TCertData (*known)(const TConfigurationDataRecord&);
        // Another host's certificate that a rejection must leave alone.
        std::function<void(TConfigurationDataRecord&)> knowAnother;
        // After a save only the configured host is known.
        std::function<bool(const TConfigurationDataRecord&)> anotherForgotten;
        // Points the record at ClosedPort() while the peer keeps running.
        std::function<void(TConfigurationDataRecord&)> pointNowhere;
        // sField names the control a refusal marks and focuses.
        std::string sRejectedNew, sRejectedExisting, sUnreachable, sField;
    } protocols[] = {
        {"HTTPS", [this](const TTestCertificate& c) { StartHttps(c); }, KnownHttps,
         [](TConfigurationDataRecord& d) {
             // HTTPS has room for one known host, so this entry is the whole pinned record until a
             // save replaces it.
             d.rHttpTransfer.rCert = {"other.example", "cert", "md5", "sha1", "/CN=other", "/CN=other"};
         },
         [](const TConfigurationDataRecord& d) { return d.rHttpTransfer.rCert.sKnownUrl == "127.0.0.1"; },
         [](TConfigurationDataRecord& d) { d.rHttpTransfer.rBase.sPort = std::to_string(ClosedPort()); },
         "Bad HTTPS filekey host url !\t\t\r\n\r\n( new host certificate rejected by the user )",
         "Bad HTTPS filekey host url !\t\t\r\n\r\n( existing host certificate rejected by the user )",
         "Unable to connect to filekey host !\t\r\n\r\nError code: ", "edHttpsUrl"},
        {"FTPS", [this](const TTestCertificate& c) { StartFtps(c); }, KnownFtps,
         [](TConfigurationDataRecord& d) {
             d.rFtpTransfer.slKnownNames = {"other.example"};
             d.rFtpTransfer.slKnownCerts = {"cert"};
             d.rFtpTransfer.slKnownFingers = {"md5"};
             d.rFtpTransfer.slKnownFingersSha1 = {"sha1"};
             d.rFtpTransfer.slKnownServerSubjects = d.rFtpTransfer.slKnownServerIssuers = {"/CN=other"};
         },
         [](const TConfigurationDataRecord& d) {
             return d.rFtpTransfer.slKnownNames == TStringList{"127.0.0.1"} &&
                    d.rFtpTransfer.slKnownServerIssuers.size() == 1;
         },
         [](TConfigurationDataRecord& d) { d.rFtpTransfer.slHostPorts = {std::to_string(ClosedPort())}; },
         "Unable to connect to host !\t\r\n\r\n( certificate of new host rejected by the user )\t\r\n",
         "Unable to connect to host !\t\r\n\r\n( certificate of existing host rejected by the user )\t\r\n",
         "Unable to connect to host !\t\r\n\r\n( please recheck host name and port number )\t\r\n",
         "rxgFtpHosts 0 0"},
    };
    // Each pass starts from defaults and a fresh ui, so boxes and confirmations of the previous
    // protocol are not counted; peers keeps growing across passes.
    for (const auto& p : protocols) {
        SCOPED_TRACE(p.sName);
        data._rData = defaults;
        ui = TScriptedUserInterface();
        // Every refusal of a server check lands on this page with the protocol's field marked and
        // focused.
        const std::vector<std::string> refusedAt = {"page Transfer protocol", "mark " + p.sField, "focus " + p.sField};
        const auto refusal = [&](const std::string& message) {
            std::vector<std::string> expected = {message};
            expected.insert(expected.end(), refusedAt.begin(), refusedAt.end());
            return expected;
        };

        // A rejected certificate of a new host changes nothing.
        p.start(first);
        p.knowAnother(data._rData);
        // Taken after knowAnother, so the equality below also proves the other host's entry
        // survived the rejection.
        TConfigurationDataRecord before = data._rData;
        EXPECT_EQ(Save(), TConfigurationScreenPort::kCancelled);
        EXPECT_EQ(data._rData, before);
        EXPECT_EQ(Refusal(), refusal(p.sRejectedNew));
        // One save asks once.
        ASSERT_EQ(ui.aCertificates.size(), 1u);
        const TCertificateConfirmation& asked = ui.aCertificates[0];
        EXPECT_TRUE(asked.lWithConfirmation);
        EXPECT_TRUE(asked.lNewHost);
        EXPECT_EQ(asked.iCertStatus, 18);
        EXPECT_TRUE(asked.rDialog.lAcceptEnabled);
        EXPECT_EQ(asked.rDialog.rSubject.sCommonName, "127.0.0.1");
        EXPECT_EQ(asked.rDialog.sCaption, "ZELKO KMR Transfer - certificate confirmation for filekeys host");

        // Accepted, it is stored at once; the next check passes without asking.
        ui.lAcceptCertificates = true;
        // Acceptance stores the certificate within the same save, so pinned can be compared with
        // what the dialog showed.
        EXPECT_EQ(Save(), TConfigurationScreenPort::kSaved);
        const TCertData pinned = p.known(data._rData);
        EXPECT_EQ(pinned.sCert, ui.aCertificates.back().sCert);
        EXPECT_EQ(pinned.sFingerSha1, ui.aCertificates.back().sFingerSha1);
        EXPECT_EQ(pinned.sServerSubject, kSubject);
        EXPECT_TRUE(p.anotherForgotten(data._rData));
        // The count stays at 2: one dialog for the rejected save, one for the accepted save, none
        // for this third save against the pinned certificate.
        EXPECT_EQ(Save(), TConfigurationScreenPort::kSaved);
        EXPECT_EQ(ui.aCertificates.size(), 2u);

        // The same host with another certificate is asked for again.
        p.start(renewed);
        ui.lAcceptCertificates = false;
        EXPECT_EQ(Save(), TConfigurationScreenPort::kCancelled);
        EXPECT_EQ(Refusal(), refusal(p.sRejectedExisting));
        EXPECT_FALSE(ui.aCertificates.back().lNewHost);
        // The rejection leaves the earlier pin untouched.
        EXPECT_EQ(p.known(data._rData), pinned);
        ui.lAcceptCertificates = true;
        EXPECT_EQ(Save(), TConfigurationScreenPort::kSaved);
        // Accepting replaces the pin with the renewed certificate's fingerprint.
        EXPECT_NE(p.known(data._rData).sFingerSha1, pinned.sFingerSha1);

        // An expired certificate is shown but cannot be accepted, whatever the answer.
        {
            // trusted holds SSL_CERT_FILE set to the authority for this block only; the
            // unreachable stage runs after it.
            const TEnvironmentVariable trusted("SSL_CERT_FILE", authority.sCertFile);
            p.start(expired);
            before = data._rData;
            EXPECT_EQ(Save(), TConfigurationScreenPort::kCancelled);
            EXPECT_EQ(data._rData, before);
            // The host is already known from the renewed certificate, so the existing-host text is
            // expected even though nobody was asked to decide.
            EXPECT_EQ(Refusal(), refusal(p.sRejectedExisting));
            const TCertificateDialog& dialog = ui.aCertificates.back().rDialog;
            EXPECT_EQ(ui.aCertificates.back().iCertStatus, 10);
            EXPECT_FALSE(dialog.lAcceptEnabled);
            EXPECT_TRUE(dialog.lRejectDefault);
            EXPECT_EQ(dialog.sInfo, "Certificate for existing server is invalid\r\n( certificate status:expired "
                                    "certificate )");
        }

        // Nobody listening.
        p.pointNowhere(data._rData);
        EXPECT_EQ(Save(), TConfigurationScreenPort::kCancelled);
        const std::vector<std::string> unreachable = Refusal();
        // Only the start is compared, since the HTTPS text ends with an error code that follows
        // it.
        EXPECT_EQ(unreachable[0].substr(0, p.sUnreachable.size()), p.sUnreachable);
        EXPECT_EQ(std::vector<std::string>(unreachable.begin() + 1, unreachable.end()), refusedAt);
    }
}

// The login goes to a server only once its certificate is accepted, and it is still
// checked then: a wrong password does not pass with a new certificate.
TEST_F(ConfigurationServerCheckTest, TheLoginFollowsTheAcceptedCertificateAndIsChecked) {
    const TTestCertificate certificate = MakeSelfSignedCertificate(pki, "server", kSubject);
    data._rData = defaults;
    ui.lAcceptCertificates = true;

    StartHttps(certificate);
    data._rData.rHttpTransfer.rBase.sPassword = "wrong";
    // 99 tells "never asked" apart from "asked after zero requests".
    std::size_t requestsWhenAsked = 99;
    ui.fOnConfirmCertificate = [&] { requestsWhenAsked = https->Requests().size(); };
    EXPECT_EQ(Save(), TConfigurationScreenPort::kCancelled);
    // The dialog came before any request reached the server, and the single request after it is
    // the rejected login.
    EXPECT_EQ(requestsWhenAsked, 0u);
    EXPECT_EQ(https->Requests().size(), 1u);
    ASSERT_FALSE(ui.aBoxes.empty());
    EXPECT_EQ(ui.aBoxes.back().sText, "Bad HTTPS filekey host url !\t\t\r\n\r\n( bad user or/and password )\t\t\r\n\r\n");
    // The certificate stays pinned although the save was cancelled for the password.
    EXPECT_EQ(KnownHttps(data._rData).sServerSubject, kSubject);

    StartFtps(certificate);
    data._rData.rFtpTransfer.sPassword = "wrong";
    std::vector<std::string> commandsWhenAsked;
    ui.fOnConfirmCertificate = [&] { commandsWhenAsked = ftps->Commands(); };
    EXPECT_EQ(Save(), TConfigurationScreenPort::kCancelled);
    // At the dialog only the TLS upgrade had been sent, so USER and PASS followed acceptance.
    EXPECT_EQ(commandsWhenAsked, std::vector<std::string>{"AUTH TLS"});
    const std::vector<std::string> commands = ftps->Commands();
    // The peer records the password masked, so its presence proves the login was tried.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "PASS ******"), commands.end());
    // Compared as a prefix, so any text after the 530 reply is not checked.
    const std::string refused = "Unable to connect to host !\t\r\n\r\nError code: 530";
    ASSERT_FALSE(ui.aBoxes.empty());
    EXPECT_EQ(ui.aBoxes.back().sText.substr(0, refused.size()), refused);
    EXPECT_EQ(KnownFtps(data._rData).sServerSubject, kSubject);
}
