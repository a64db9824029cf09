// The encoding dictionary fetched from the local filekey server (its own free port).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/OCRSTypes.h"
#include "config/OConfigurationData.h"
#include "foundation/VeltEnvironment.h"
#include "log/VeltStraightLogData.h"
#include "tests/support/FilekeyPeer.h"
#include "tests/support/KnownCertificate.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LogLines.h"
#include "transfer/OCRSEncodingReader.h"

namespace {

// The fixture points the configuration at its own filekey peer over HTTPS and seeds the global
// encoding table. It restores that table afterwards, so no test sees another's changes.
class CRSEncodingReaderTest : public TEnvironmentTest {
protected:
    CRSEncodingReaderTest() : _savedEncodings(asCRSTypeEncodings) {
        // Debug mode is on because the tests check the reader's [debug] log lines.
        configuration._rData.rSupport.lDebugModeInLog = true;
        auto& base = configuration._rData.rHttpTransfer.rBase;
        base.sUrl = "https://127.0.0.1/files";
        // The port is set apart from the URL, which carries none. Members are initialised before
        // the constructor body, so peer is already running here.
        base.sPort = std::to_string(peer.Port());
        base.sLogin = "agent";
        base.sPassword = "secret";
        // Earlier encodings that a failed read must leave in place.
        asCRSTypeEncodings.fill("");
        asCRSTypeEncodings[1] = "iso-8859-9";
        asCRSTypeEncodings[16] = "utf8";
    }
    // asCRSTypeEncodings is shared by every test, so its saved contents are put back.
    ~CRSEncodingReaderTest() override { asCRSTypeEncodings = _savedEncodings; }

    std::vector<std::string> TakeLog() { return TakeLogLines(logData); }

    TConfigurationData configuration{environment};
    TLogData logData{4096, 1024, 256, false};
    TFilekeyPeer peer{sandbox.Path("peer"), Users()};

    static TFilekeyPeerOptions Users() {
        TFilekeyPeerOptions options;
        // The second user's name and password are the non-ASCII byte strings that the first test
        // logs in with.
        options.aUsers = {{"agent", "secret"}, {"J\xC3\xB6rg\xE2\x82\xAC", "p\xC3\xA4ss"}};
        return options;
    }

private:
    const TCRSTypeColumn _savedEncodings;
};

TEST_F(CRSEncodingReaderTest, DictionaryFromTheServerFillsTheTable) {
    // The sabre name appears twice with different encodings, and the wsp pair uses upper-case
    // letters.
    peer.SetControl(R"({"encoding": {"encodings": [["ama", "iso-8859-2"], ["toma", "utf8"], ["sabre", "iso-8859-15"],
                                                    ["sabre", "iso-8859-1"], ["wsp", "ISO-8859-1"]]}})");
    // A login beyond ASCII, and beyond Latin-1, makes the whole round trip.
    configuration._rData.rHttpTransfer.rBase.sLogin = "J\xC3\xB6rg\xE2\x82\xAC";
    configuration._rData.rHttpTransfer.rBase.sPassword = "p\xC3\xA4ss";
    // The assertion stops the test on failure, because every check below depends on a successful
    // read.
    ASSERT_TRUE(ReadCRSEncoding(environment, configuration, &logData));

    // The comparison covers the whole table, so unlisted entries must be empty. The fixture's
    // earlier values are gone, the second sabre pair does not replace the first, and the wsp pair
    // leaves no entry.
    TCRSTypeColumn expected;
    expected[1] = "iso-8859-2";
    expected[16] = "iso-8859-15";
    expected[17] = expected[18] = "utf8";
    EXPECT_EQ(asCRSTypeEncodings, expected);

    const std::vector<std::string> log = TakeLog();
    EXPECT_TRUE(AnyLineEndsWith(log, "CONFIGURATOR reading encoding dictionary"));
    EXPECT_TRUE(AnyLineEndsWith(log, "CONFIGURATOR [debug] requesting encoding dictionary"));
    EXPECT_TRUE(AnyLineEndsWith(log, "CONFIGURATOR [debug] request for encoding dictionary succesful"));
    EXPECT_FALSE(AnyLineEndsWith(log, "error-reading encoding dictionary"));
    // Exactly one request, the single POST, reaches the peer.
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_NE(peer.Requests()[0].find("POST /files/encoding.php -> 200"), std::string::npos);
    EXPECT_EQ(peer.Problems(), "");
}

TEST_F(CRSEncodingReaderTest, EveryFailureReturnsFalseAndLeavesTheTable) {
    struct TCase {
        const char* control;
        const char* password;
        const char* debugLine;
    };
    // Each case gives the peer's control, the password sent, and the debug line that names the
    // failure.
    const TCase cases[] = {
        {"{}", "wrong", "[debug] cannot read response encoding data"},  // the server denies access in plain text
        {R"({"html_error": true})", "secret", "[debug] cannot read response encoding data"},
        {R"({"root": "ZelkoVerifyResult"})", "secret", "[debug] bad response encoding data-invalid root node"},
        {R"({"drop": ["Password"]})", "secret", "[debug] bad response encoding data-invalid password data"},
        {R"({"user_name": "Agent"})", "secret", "[debug] bad response encoding data-invalid user/password data"},
        {R"({"close": true})", "secret", "[debug] encoding dictionary not read"},
    };
    // The table as the fixture left it, which no failing case may change.
    const TCRSTypeColumn before = asCRSTypeEncodings;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.control);
        // The same peer serves every case, with its control replaced each time.
        peer.SetControl(c.control);
        configuration._rData.rHttpTransfer.rBase.sPassword = c.password;
        EXPECT_FALSE(ReadCRSEncoding(environment, configuration, &logData));
        EXPECT_EQ(asCRSTypeEncodings, before);
        const std::vector<std::string> log = TakeLog();
        EXPECT_TRUE(AnyLineEndsWith(log, c.debugLine));
        // Besides its own debug line, every failure also logs this general error line.
        EXPECT_TRUE(AnyLineEndsWith(log, "CONFIGURATOR error-reading encoding dictionary"));
    }
}

// A configuration without a certificate (an imported one) and the check off: the first
// server met is trusted and stored, and a server showing another certificate later gets
// nothing, not even the request with the password.
TEST_F(CRSEncodingReaderTest, NothingStoredTrustsTheFirstCertificateOnly) {
    const std::string folder = sandbox.Path("pki");
    std::filesystem::create_directories(folder);
    TFilekeyPeerOptions options = Users();
    // A second self-signed certificate that the peer can switch to.
    options.rOtherCertificate = MakeSelfSignedCertificate(folder, "other");
    TFilekeyPeer switching(sandbox.Path("switching"), options);
    // The second read meets the other certificate, which is what the failure below relies on.
    switching.SetControl(R"({"other_certificate_from": 2, "close_after_answer": true})");
    auto& http = configuration._rData.rHttpTransfer;
    // Only the port changes, so the URL and credentials stay those of the fixture.
    http.rBase.sPort = std::to_string(switching.Port());

    ASSERT_TRUE(ReadCRSEncoding(environment, configuration, &logData));
    const TCertData first = CertDataOf(switching.Certificate());
    EXPECT_EQ(http.rCert, KnownHttpsCertOf(switching.Certificate(), "127.0.0.1/files"));
    const std::string server = "https://127.0.0.1:" + http.rBase.sPort;
    EXPECT_TRUE(AnyLineEndsWith(TakeLog(), "trusting certificate of remote host " + server +
                                               " on first use-subject /C=DE/O=Zelko Test/CN=127.0.0.1, issuer "
                                               "/C=DE/O=Zelko Test/CN=127.0.0.1, valid from " +
                                               GetCertValidFrom(first.sCert) + " to " + GetCertValidTo(first.sCert) +
                                               ", sha-256 " + FormatFingerprint(first.sFingerSha256) +
                                               "; only this certificate is accepted from now on"));

    const TConfigurationDataHttpTransferCert stored = http.rCert;
    EXPECT_FALSE(ReadCRSEncoding(environment, configuration, &logData));
    // The count is still one, so the server with the other certificate received no request and
    // never saw the password.
    EXPECT_EQ(switching.Requests().size(), 1u);
    EXPECT_EQ(http.rCert, stored);
    // AnyLineHolds is used because the fingerprint follows this text.
    EXPECT_TRUE(AnyLineHolds(TakeLog(), "error-unknown remote certificate-" + server + " presents sha-256 "));

    // With the check on, nothing stored trusts nothing: the administrator accepts first.
    http.rCert = {};
    // With the stored certificate cleared and the check switched on, there is nothing to trust.
    http.rCheck.lValidCertOnWatchAndUpload = true;
    switching.SetControl("{}");
    EXPECT_FALSE(ReadCRSEncoding(environment, configuration, &logData));
    // Again no request is sent, and nothing is stored from this server.
    EXPECT_EQ(switching.Requests().size(), 1u);
    EXPECT_EQ(http.rCert, TConfigurationDataHttpTransferCert{});
}

}  // namespace
