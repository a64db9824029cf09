// The HTTPS client against the local filekey server and CONNECT proxy, each started on
// its own free port (no resource lock needed).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "config/OConfigurationData.h"
#include "foundation/VeltDigitalStamps.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/VeltUtilsStringOperations.h"
#include "foundation/VeltXmlLatin1Writer.h"
#include "log/VeltStraightLogData.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/FilekeyPeer.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LogLines.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/Ports.h"
#include "tests/support/WaitFor.h"
#include "transfer/OCRSEncodingReader.h"
#include "transfer/OSenderHttp.h"

namespace {

// The raw digest of a certificate file, read apart from any TLS session.
std::string FileDigest(const std::string& certFile, const EVP_MD* type) {
    // Reads the certificate straight from its PEM file and digests it with OpenSSL, so the
    // sender's fingerprints are checked against a value the sender did not compute; returns raw
    // digest bytes, not text.
    FILE* file = std::fopen(certFile.c_str(), "r");
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // length receives the digest size of the type: 16 bytes for MD5, 20 for SHA-1 and 32 for
    // SHA-256.
    X509_digest(certificate, type, digest, &length);
    X509_free(certificate);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// Senders are built on one configuration and one log data; debug mode is on so that the [debug]
// lines asserted below are written.
class SenderHttpTest : public TEnvironmentTest {
protected:
    SenderHttpTest() { configuration._rData.rSupport.lDebugModeInLog = true; }

    // Tests make a fresh sender wherever they need a clean state, such as no certificate read yet.
    std::unique_ptr<TSenderHTTP> NewSender() {
        return std::make_unique<TSenderHTTP>(environment, &configuration, &logData);
    }
    // The base record for a peer, with the port apart from the URL as configured.
    static TConfigurationDataHttpTransferBase BaseFor(const TFilekeyPeer& peer, const std::string& path = "/dir") {
        TConfigurationDataHttpTransferBase base;
        base.sUrl = peer.Url().substr(0, peer.Url().rfind(':')) + path;
        base.sPort = std::to_string(peer.Port());
        base.sLogin = "agent";
        base.sPassword = "secret";
        return base;
    }
    // Pins certData for host 127.0.0.1. The brace order must follow the fields: host, certificate
    // text, MD5, SHA-1, subject, issuer, then SHA-256.
    static TConfigurationDataHttpTransferCert KnownCertOf(const TCertData& certData) {
        return {"127.0.0.1",          certData.sCert,         certData.sFinger,       certData.sFingerSha1,
                certData.sServerSubject, certData.sServerIssuer, certData.sFingerSha256};
    }
    // The certificate the peer presents, accepted as the configuration screen accepts it;
    // capturing it sends the peer nothing.
    TConfigurationDataHttpTransferCert AcceptedCertOf(const TFilekeyPeer& peer) {
        auto probe = NewSender();
        // With nothing known, the check ends at the unknown certificate after the handshake and
        // before any request, and the probe keeps what it read.
        probe->CheckRemoteCertificate(false, false, BaseFor(peer), noProxy, {});
        // Discards the probe's lines, so a test's next TakeLog holds only its own lines.
        TakeLog();
        return KnownCertOf(probe->CertData());
    }
    // Every log line written since the last call.
    std::vector<std::string> TakeLog() { return TakeLogLines(logData); }

    TConfigurationData configuration{environment};
    TLogData logData{4096, 1024, 256, false};
    // Default-constructed and used as "no proxy"; the system-proxy test relies on it ignoring the
    // proxy environment variables.
    TConfigurationDataHttpTransferProxy noProxy;
};

// ---- the request document --------------------------------------------------------------

TEST_F(SenderHttpTest, ConstructorNamesTheMissingCollaborator) {
    // Each temporary below throws from its constructor; FAIL is reached only if one does not.
    try {
        TSenderHTTP(environment, nullptr, &logData);
        FAIL();
    } catch (const ESenderHTTP& error) {
        EXPECT_STREQ(error.what(), "TSenderHTTP error: cannot create object, configuration data not defined");
    }
    try {
        TSenderHTTP(environment, &configuration, nullptr);
        FAIL();
    } catch (const ESenderHTTP& error) {
        EXPECT_STREQ(error.what(), "TSenderHTTP error: cannot create object, log data not defined");
    }
}

TEST_F(SenderHttpTest, EnvelopeOfEachRequestKind) {
    struct TCase {
        int kind;
        const char* root;
        const char* script;
        bool hasVersion;
    };
    // Kinds 1 to 3 each have a root element and a script; any other kind, here 7, gets the root
    // "unknown", no script and no version attribute.
    const TCase cases[] = {{1, "ZelkoVerify", "/verify.php", true},
                           {2, "ZelkoUpload", "/upload.php", true},
                           {3, "ZelkoRequestEncoding", "/encoding.php", true},
                           {7, "unknown", "", false}};
    auto sender = NewSender();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.kind);
        sender->PrepareXmlRequest(c.kind, "1.0", "agent", "secret");
        const std::string& body = sender->RequestStream();
        // The declaration must open the body, since it tells the reader that the body is Latin-1.
        EXPECT_EQ(body.rfind("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>", 0), 0u) << body;
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(body.c_str()));
        const pugi::xml_node root = document.document_element();
        EXPECT_STREQ(root.name(), c.root);
        EXPECT_EQ(TSenderHTTP::ScriptOfRequest(c.kind), c.script);
        EXPECT_EQ(std::string(root.attribute("version").value()), c.hasVersion ? "1.0" : "");
        std::vector<std::string> children;
        for (const pugi::xml_node& child : root.children()) children.push_back(child.name());
        // The order of the children is fixed and is the same for every kind.
        EXPECT_EQ(children, (std::vector<std::string>{"Creator", "UserName", "Password", "SupportInfo"}));
        EXPECT_STREQ(root.child_value("Creator"), "ZELKOTRANSFER");
        // The password is not sent as typed but in an encoded form; the next test builds that form
        // with Base64Encode.
        EXPECT_STREQ(root.child_value("Password"), "c2VjcmV0");
        const pugi::xml_node support = root.child("SupportInfo");
        EXPECT_EQ(support.child_value("Version"), environment.ProgramData().sProgramVersion);
        EXPECT_EQ(support.child_value("Licence"), environment.ProgramData().sProgramLicence);
        // The same address that the User-Agent header carries in a later test.
        EXPECT_STREQ(support.child_value("LocalIP"), "192.168.10.20");
    }
}

TEST_F(SenderHttpTest, EnvelopeIsLatin1WithReferencesBeyondIt) {
    auto sender = NewSender();
    sender->PrepareXmlRequest(1, "1.0", "J\xC3\xB6rg \xE2\x82\xAC\xF0\x9D\x84\x9E", "p\xC3\xA4ss");
    const std::string& body = sender->RequestStream();
    // A character Latin-1 holds becomes its single byte, and any other becomes one numeric
    // character reference, even above U+FFFF; the password is encoded from its bytes as given.
    EXPECT_NE(body.find("<UserName>J\xF6rg &#8364;&#119070;</UserName>"), std::string::npos) << body;
    EXPECT_NE(body.find("<Password>" + Base64Encode("p\xC3\xA4ss") + "</Password>"), std::string::npos);

    // Read back as a parser honouring the declaration does, the text is whole again.
    pugi::xml_document document;
    // load_buffer honours the declaration and hands the text back as UTF-8.
    ASSERT_TRUE(document.load_buffer(body.data(), body.size()));
    EXPECT_STREQ(document.document_element().child_value("UserName"), "J\xC3\xB6rg \xE2\x82\xAC\xF0\x9D\x84\x9E");

    // An empty password still yields a Password element, present but empty.
    sender->PrepareXmlRequest(1, "1.0", "guest", "");
    ASSERT_TRUE(document.load_string(sender->RequestStream().c_str()));
    ASSERT_TRUE(document.document_element().child("Password"));
    EXPECT_STREQ(document.document_element().child_value("Password"), "");
}

TEST(XmlLatin1Writer, SequencesSplitAcrossWritesAndBrokenBytes) {
    TXmlLatin1Writer writer;
    // Every multibyte sequence is split across two writes, so the writer must hold the start of a
    // sequence until the rest arrives; each of the two bytes left at the end gets its own
    // reference.
    for (const char* piece : {"a\xC3", "\xA9\xE2\x82", "\xAC", "b\xFF", "c\xE2\x82"}) writer.write(piece, std::strlen(piece));
    // é is one Latin-1 byte, € a reference; a stray byte and a cut-off end become U+FFFD.
    EXPECT_EQ(writer.TakeResult(), "a\xE9&#8364;b&#65533;c&#65533;&#65533;");
}

TEST(SenderHttpUrl, PortGoesBetweenHostAndPath) {
    // Each case pairs a URL and a port with the expected result: the port goes after the host, an
    // empty port leaves the URL unchanged, and a URL without scheme or path works the same way.
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{"https://files.example/dir/verify.php", "8443"}, "https://files.example:8443/dir/verify.php"},
        {{"https://files.example/verify.php", "443"}, "https://files.example:443/verify.php"},
        {{"https://files.example/dir/verify.php", ""}, "https://files.example/dir/verify.php"},
        {{"https://files.example", "8443"}, "https://files.example:8443"},
        {{"files.example/verify.php", "8443"}, "files.example:8443/verify.php"}};
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(TSenderHTTP::UrlWithPort(input.first, input.second), expected) << input.first;
    }
}

// ---- the server check over real TLS ------------------------------------------------------

TEST_F(SenderHttpTest, CertificateIsPinnedOnFirstUseAndARenewedOneIsRefused) {
    TFilekeyPeer peer(sandbox.Path("peer"));
    const TConfigurationDataHttpTransferBase base = BaseFor(peer);
    auto sender = NewSender();

    // The second flag is off, so the refusal is not logged, as the next line checks.
    EXPECT_EQ(sender->CheckRemoteCertificate(true, false, base, noProxy, {}), kCheckUnknownCertificate);
    EXPECT_FALSE(AnyLineHolds(TakeLog(), "error-unknown remote certificate"));
    // The check stops once the certificate is read, before the verify request with its password.
    EXPECT_TRUE(peer.Requests().empty()) << "the password went to a server not accepted yet";
    ASSERT_TRUE(sender->CertWasRead());
    const TCertData captured = sender->CertData();
    // The verification status is recorded even though the check stopped at the unknown
    // certificate.
    EXPECT_EQ(captured.iCertStatus, 18);
    EXPECT_EQ(captured.sServerSubject, "/C=DE/O=Zelko Test/CN=127.0.0.1");
    EXPECT_EQ(captured.sServerIssuer, captured.sServerSubject);
    // The certificate text uses CR LF line ends throughout, which the loop below checks.
    EXPECT_EQ(captured.sCert.rfind("Certificate:\r\n", 0), 0u);
    for (std::size_t at = captured.sCert.find('\n'); at != std::string::npos; at = captured.sCert.find('\n', at + 1)) {
        EXPECT_EQ(captured.sCert[at - 1], '\r');
    }
    // Each fingerprint text must hold exactly the digest taken from the file: sFinger MD5,
    // sFingerSha1 SHA-1 and sFingerSha256 SHA-256.
    EXPECT_EQ(TextAsDigestBytes(captured.sFinger), FileDigest(peer.Certificate().sCertFile, EVP_md5()));
    EXPECT_EQ(TextAsDigestBytes(captured.sFingerSha1), FileDigest(peer.Certificate().sCertFile, EVP_sha1()));
    EXPECT_EQ(TextAsDigestBytes(captured.sFingerSha256), FileDigest(peer.Certificate().sCertFile, EVP_sha256()));

    // Accepted: the same certificate passes, also over the kept-alive connection.
    const TConfigurationDataHttpTransferCert known = KnownCertOf(captured);
    EXPECT_EQ(sender->CheckRemoteCertificate(true, true, base, noProxy, known), kCheckVerified);
    EXPECT_EQ(sender->CheckRemoteCertificate(true, true, base, noProxy, known), kCheckVerified);
    // After the second call on the kept connection, the certificate still counts as read.
    EXPECT_TRUE(sender->CertWasRead());
    const std::vector<std::string> log = TakeLog();
    EXPECT_TRUE(AnyLineEndsWith(log, "SENDERHTTP [debug] check remote certificate request successful"));
    EXPECT_EQ(peer.Problems(), "");
    for (const std::string& request : peer.Requests()) EXPECT_NE(request.find(" /dir/verify.php -> 200"), std::string::npos);
    // Request 1 is the first verify request; its Host header must carry the port that is
    // configured apart from the URL.
    EXPECT_NE(peer.RequestHead(1).find("Host: 127.0.0.1:" + std::to_string(peer.Port())), std::string::npos);

    // Restarted under a new self-signed certificate, so the same host and port now show another
    // one.
    peer.Restart(MakeSelfSignedCertificate(sandbox.Path("peer"), "renewed"));
    EXPECT_EQ(sender->CheckRemoteCertificate(true, true, BaseFor(peer), noProxy, known), kCheckUnknownCertificate);
    // The renewed server received no request.
    EXPECT_TRUE(peer.Requests().empty());
    const TCertData renewed = sender->CertData();
    EXPECT_NE(renewed.sFinger, captured.sFinger);
    // One line names the server and both fingerprints a person compares.
    EXPECT_TRUE(AnyLineEndsWith(
        TakeLog(), "SENDERHTTP error-unknown remote certificate-https://127.0.0.1:" + std::to_string(peer.Port()) +
                       " presents sha-256 " + FormatFingerprint(renewed.sFingerSha256) +
                       " ( /C=DE/O=Zelko Test/CN=127.0.0.1 ), the pinned one has sha-256 " +
                       FormatFingerprint(captured.sFingerSha256) +
                       "-nothing sent, the files stay; if the server's certificate was renewed, compare its "
                       "fingerprint with the provider's and accept it: zelkotransfer /acceptcert, or Setup and Save"));
}

TEST_F(SenderHttpTest, RequestHeadersAndDocumentPassTheServersChecks) {
    TFilekeyPeer peer(sandbox.Path("peer"));
    // Differs from the base that BaseFor builds, which logs in as agent.
    configuration._rData.rHttpTransfer.rBase.sLogin = "configured-login";
    auto sender = NewSender();
    EXPECT_EQ(sender->CheckRemoteCertificate(false, false, BaseFor(peer), noProxy, AcceptedCertOf(peer)),
              kCheckVerified);
    EXPECT_EQ(peer.Problems(), "");
    // The first request the peer received; AcceptedCertOf sends none.
    const std::string head = peer.RequestHead(1);
    const auto& program = environment.ProgramData();
    // The configured login, not the one being checked.
    EXPECT_NE(head.find("User-Agent: Mozilla/4.0 (compatible; Synapse) ( zelkotransfer " + program.sProgramVersion +
                        " ) ( 192.168.10.20 " + program.sProgramLicence + " ) ( configured-login )\n"),
              std::string::npos)
        << head;
    EXPECT_NE(head.find("Content-Type: text/html\n"), std::string::npos);
    EXPECT_NE(head.find("Connection: keep-alive\n"), std::string::npos);
    EXPECT_EQ(head.find("Expect:"), std::string::npos);
    // The body sent is exactly the request document that the check prepared.
    EXPECT_EQ(peer.RequestBody(1), sender->RequestStream());
}

TEST_F(SenderHttpTest, AnswersMapToResultsWithTheirLogLines) {
    struct TCase {
        const char* control;
        const char* password;
        int expected;
        const char* line;  // "" for none expected
    };
    // The cases cover a good login, a wrong password, a non-zero status with a description, each
    // missing or broken element of the answer, and a cut-off document that cannot be parsed.
    const TCase cases[] = {
        {"{}", "secret", kCheckVerified, ""},
        {"{}", "wrong", kCheckBadUserOrPassword, "error whilst certificate checking: invalid user name or password"},
        {R"({"status": "7", "description": "maintenance"})", "secret", kCheckVerified,
         "error whilst certificate checking: maintenance"},
        {R"({"root": "ZelkoOther"})", "secret", kCheckBadResponseData, "[debug] bad response data-invalid root node"},
        {R"({"drop": ["UserName"]})", "secret", kCheckBadResponseData, "[debug] bad response data-no user data"},
        {R"({"drop": ["Password"]})", "secret", kCheckBadResponseData, "[debug] bad response data-no pwd data"},
        {R"({"drop": ["Status"]})", "secret", kCheckBadResponseData, "[debug] bad response data-no status data"},
        {R"({"drop": ["Description"]})", "secret", kCheckBadResponseData,
         "[debug] bad response data-no description data"},
        {R"({"password": "c2Vj!!"})", "secret", kCheckBadResponseData, "[debug] bad response data-cannot decode data"},
        {R"({"user_name": "AGENT"})", "secret", kCheckBadResponseData,
         "[debug] bad response data-invalid user/password data"},
        {R"({"password": "U2VjcmV0"})", "secret", kCheckBadResponseData,
         "[debug] bad response data-invalid user/password data"},
        {R"({"body": "<ZelkoVerifyResult><UserName>agent</UserName>", "http_status": 200})", "secret",
         kCheckBadResponseFormat, "[debug] <ZelkoVerifyResult><UserName>agent</UserName>"},
    };
    TFilekeyPeer peer(sandbox.Path("peer"));
    auto sender = NewSender();
    TConfigurationDataHttpTransferBase base = BaseFor(peer);
    const TConfigurationDataHttpTransferCert known = AcceptedCertOf(peer);
    // One sender serves all the cases; each case's log is taken right after its check, so lines do
    // not mix.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.control);
        peer.SetControl(c.control);
        base.sPassword = c.password;
        // A non-zero status with a description still counts as verified, as the third case shows;
        // only the description is logged.
        EXPECT_EQ(sender->CheckRemoteCertificate(true, true, base, noProxy, known), c.expected);
        const std::vector<std::string> log = TakeLog();
        if (*c.line != '\0') {
            EXPECT_TRUE(AnyLineEndsWith(log, c.line));
        }
        EXPECT_FALSE(AnyLineHolds(log, "error-unknown remote certificate"));
    }
}

TEST_F(SenderHttpTest, HtmlErrorPageIsABadFormatLoggedLineByLineInDebugModeOnly) {
    TFilekeyPeer peer(sandbox.Path("peer"));
    // Every answer is an HTML error page instead of the XML document.
    peer.SetControl(R"({"html_error": true})");
    // Taken before the sender below exists; capturing sends no request, so the control does not
    // act yet.
    const TConfigurationDataHttpTransferCert known = AcceptedCertOf(peer);
    auto sender = NewSender();
    EXPECT_EQ(sender->CheckRemoteCertificate(true, false, BaseFor(peer), noProxy, known), kCheckBadResponseFormat);
    const std::vector<std::string> log = TakeLog();
    EXPECT_TRUE(AnyLineEndsWith(log, "[debug] bad response format:"));
    EXPECT_TRUE(AnyLineEndsWith(log, "[debug] <title>500 Internal Server Error</title>"));
    EXPECT_TRUE(AnyLineEndsWith(log, "[debug] </body></html>"));
    // Kept for the caller, who shows the page to the administrator.
    EXPECT_NE(sender->Document().find("<h1>Internal Server Error</h1>"), std::string::npos);

    // With the first flag off, the same failure writes no [debug] line, although debug mode is on
    // in the configuration.
    EXPECT_EQ(sender->CheckRemoteCertificate(false, false, BaseFor(peer), noProxy, known), kCheckBadResponseFormat);
    EXPECT_FALSE(AnyLineHolds(TakeLog(), "[debug]"));
}

TEST_F(SenderHttpTest, EmptyPasswordTravelsAsAnEmptyElement) {
    TFilekeyPeerOptions options;
    // The peer accepts only the user guest with an empty password.
    options.aUsers = {{"guest", ""}};
    TFilekeyPeer peer(sandbox.Path("peer"), options);
    TConfigurationDataHttpTransferBase base = BaseFor(peer);
    base.sLogin = "guest";
    base.sPassword = "";
    auto sender = NewSender();
    // Accepted by the server, not refused as a bad login (2).
    EXPECT_EQ(sender->CheckRemoteCertificate(true, false, base, noProxy, AcceptedCertOf(peer)), kCheckVerified);
    EXPECT_EQ(peer.Problems(), "");
    const std::string body = peer.RequestBody(1);
    // Either form of an empty element is accepted.
    EXPECT_TRUE(body.find("<Password></Password>") != std::string::npos || body.find("<Password />") != std::string::npos)
        << body;
}

// The upload answer of the local server, which the send engine relies on: each file is
// decoded and checked, stored under its transfer name, and answered with its own status.
TEST_F(SenderHttpTest, UploadIsAnsweredFilePerFile) {
    TFilekeyPeer peer(sandbox.Path("peer"));
    // The peer refuses files whose names match this pattern, whatever their content.
    peer.SetControl(R"({"upload": {"refuse_files": ["ama_REFUSED*"]}})");
    auto sender = NewSender();
    sender->PrepareXmlRequest(kRequestUpload, "1.0", "agent", "secret");
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(sender->RequestStream().c_str()));
    // Appends a FileKey the way the send engine builds it. The code is the name up to the first
    // underscore ("ama" for "ama_PNR1_…"), the content is gzip-compressed and then Base64-encoded,
    // and the SHA-1 is the one given.
    const auto addFile = [&](const std::string& name, const std::string& content, const std::string& sha1) {
        pugi::xml_node fileKey = document.document_element().append_child("FileKey");
        const std::pair<const char*, std::string> children[] = {
            {"Name", name}, {"KmrCode", name.substr(0, name.find('_'))}, {"KmrEncoding", "iso-8859-1"},
            {"ContentType", "gzip/base64"}, {"Content", Base64Encode(GzipCompress(content))}, {"SHA1", sha1}};
        for (const auto& [element, text] : children) fileKey.append_child(element).text().set(text.c_str());
    };
    addFile("ama_PNR1_20240102030405.txt", "X", StampSha1("X"));
    addFile("ama_REFUSED_20240102030405.txt", "refused", StampSha1("refused"));
    // This SHA-1 is taken of other text than the content, so the peer's check must fail for this
    // file.
    addFile("sabre_PNR2_20240102030405.txt", "content", StampSha1("other"));
    // The edited document replaces the prepared request and is written back in Latin-1 like the
    // original.
    sender->RequestStream() = SaveXmlAsLatin1(document);

    // The peer's URL already holds the port here, so none is passed separately.
    ASSERT_TRUE(sender->SendHttpData(false, peer.Url("/upload.php"), "", noProxy));
    ASSERT_TRUE(document.load_buffer(sender->Document().data(), sender->Document().size())) << sender->Document();
    const pugi::xml_node result = document.document_element();
    EXPECT_STREQ(result.name(), "ZelkoUploadResult");
    EXPECT_STREQ(result.child_value("Status"), "0");
    std::vector<std::string> statuses;
    for (const pugi::xml_node& fileKey : result.children("FileKey")) {
        statuses.push_back(std::string(fileKey.child_value("Name")) + " " + fileKey.child_value("Status"));
    }
    // A status per file in request order: 0 for stored, 1 for refused by the pattern or by a wrong
    // SHA-1.
    EXPECT_EQ(statuses, (std::vector<std::string>{"ama_PNR1_20240102030405.txt 0", "ama_REFUSED_20240102030405.txt 1",
                                                  "sabre_PNR2_20240102030405.txt 1"}));
    EXPECT_EQ(TSandbox::ReadFile(peer.StoreDir() + "/ama_PNR1_20240102030405.txt"), "X");
    EXPECT_FALSE(std::filesystem::exists(peer.StoreDir() + "/ama_REFUSED_20240102030405.txt"));
    // The peer reports the hash mismatch.
    EXPECT_NE(peer.Problems().find("SHA1"), std::string::npos);
}

// ---- attempts, time-outs and the response bound --------------------------------------------

TEST_F(SenderHttpTest, RefusedConnectionIsTriedThreeTimesThenReported) {
    TConfigurationDataHttpTransferBase base;
    base.sUrl = "https://127.0.0.1";
    // No listener, so every attempt is refused.
    base.sPort = std::to_string(ClosedPort());
    auto sender = NewSender();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sender->CheckRemoteCertificate(true, true, base, noProxy, {}), kCheckCannotConnect);
    // Three attempts take at least 1.9 s in all, so waiting between attempts is part of what is
    // checked.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    const std::vector<std::string> log = TakeLog();
    for (const char* line : {"[debug] send 1 unsuccessful", "[debug] send 2 unsuccessful", "[debug] send 3 unsuccessful",
                             "error-unable to connect to remote-error code: 7"}) {
        EXPECT_TRUE(AnyLineEndsWith(log, line)) << line;
    }
    // The same code that the error line reports.
    EXPECT_EQ(sender->ResultCode(), 7);
    EXPECT_TRUE(AnyLineEndsWith(log, "[debug] " + sender->ResultText()));
}

TEST_F(SenderHttpTest, DroppedConnectionIsRetriedWithThePortOnEveryAttempt) {
    TFilekeyPeer peer(sandbox.Path("peer"));
    // The peer closes the first two requests without an answer.
    peer.SetControl(R"({"close": true, "limit": 2})");
    auto sender = NewSender();
    sender->PrepareXmlRequest(kRequestVerify, "1.0", "agent", "secret");
    const TConfigurationDataHttpTransferBase base = BaseFor(peer);
    ASSERT_TRUE(sender->SendHttpData(true, base.sUrl + "/verify.php", base.sPort, noProxy));
    EXPECT_NE(sender->Document().find("<Status>0</Status>"), std::string::npos);
    const std::vector<std::string> requests = peer.Requests();
    // Two closed attempts and a third one that is answered.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].find("POST /dir/verify.php -> closed"), std::string::npos);
    EXPECT_NE(requests[2].find("POST /dir/verify.php -> 200"), std::string::npos);
    // Sequences 1 to 3 are the three attempts, and each carries the configured port in its Host
    // header.
    for (int sequence = 1; sequence <= 3; ++sequence) {
        EXPECT_NE(peer.RequestHead(sequence).find("Host: 127.0.0.1:" + base.sPort), std::string::npos);
    }
    const std::vector<std::string> log = TakeLog();
    EXPECT_TRUE(AnyLineEndsWith(log, "[debug] send 2 unsuccessful"));
    EXPECT_FALSE(AnyLineEndsWith(log, "[debug] send 3 unsuccessful"));
}

TEST_F(SenderHttpTest, SilentServerTimesOutAndTheNextAttemptSucceeds) {
    TFilekeyPeer peer(sandbox.Path("peer"));
    // The first request is answered after 4 s; later ones are answered at once.
    peer.SetControl(R"({"delay": 4, "limit": 1})");
    auto sender = NewSender();
    // Shorter than the peer's delay, so the first attempt times out.
    sender->SetTimeout(1000);
    sender->PrepareXmlRequest(kRequestVerify, "1.0", "agent", "secret");
    ASSERT_TRUE(sender->SendHttpData(true, peer.Url("/verify.php"), "", noProxy));
    EXPECT_TRUE(AnyLineEndsWith(TakeLog(), "[debug] send 1 unsuccessful"));
    // Polled, since the peer's record need not be complete when SendHttpData returns.
    EXPECT_TRUE(waitFor([&] { return peer.Requests().size() == 2; }));
}

TEST_F(SenderHttpTest, ResponseLargerThanTheBoundIsRefused) {
    TFilekeyPeer peer(sandbox.Path("peer"));
    auto sender = NewSender();
    sender->PrepareXmlRequest(kRequestVerify, "1.0", "agent", "secret");
    const std::string url = peer.Url("/verify.php");

    // At the bound, announced by its length, or found only while reading.
    sender->SetMaxDocumentSize(1000);
    // A body of exactly the bound is accepted whole.
    peer.SetControl(R"({"big_body": 1000})");
    ASSERT_TRUE(sender->HttpMethodPost(url, sender->RequestStream()));
    EXPECT_EQ(sender->Document().size(), 1000u);
    // One byte over the bound is refused however the length is shown: a Content-Length, no length
    // at all, or chunks.
    for (const char* control : {R"({"big_body": 1001})", R"({"big_body": 1001, "no_length": true})",
                                R"({"big_body": 1001, "chunked": true})"}) {
        SCOPED_TRACE(control);
        peer.SetControl(control);
        EXPECT_FALSE(sender->HttpMethodPost(url, sender->RequestStream()));
        EXPECT_TRUE(sender->Document().empty());
        EXPECT_EQ(sender->ResultText(), "response larger than 1000 bytes refused");
    }
}

// A verify answer is a few lines: a larger one is refused while it arrives, a huge one
// long before the server has sent it all.
TEST_F(SenderHttpTest, AnswerLargerThanItsKindCanHoldIsRefusedAsItArrives) {
    TFilekeyPeer peer(sandbox.Path("peer"));
    auto sender = NewSender();
    sender->PrepareXmlRequest(kRequestVerify, "1.0", "agent", "secret");
    // Both sizes are beyond what a verify answer may hold; the second must be refused while the
    // peer is still sending.
    for (const char* size : {"2000000", "300000000"}) {
        SCOPED_TRACE(size);
        peer.SetControl(std::string(R"({"big_body": )") + size + R"(, "chunked": true})");
        EXPECT_FALSE(sender->SendHttpData(true, peer.Url("/verify.php"), "", noProxy));
        EXPECT_TRUE(sender->Document().empty());
        EXPECT_NE(sender->ResultText().find("bytes refused"), std::string::npos) << sender->ResultText();
    }
    // The peer records that its body was cut off, so the sender stopped reading before the end.
    EXPECT_TRUE(waitFor([&] { return AnyLineHolds(peer.Requests(), "big body cut"); }));
}

// An answer that comes one byte every few hundred milliseconds never stalls long enough
// for the idle time-out, yet it ends at the request's deadline.
TEST_F(SenderHttpTest, TrickledAnswerEndsAtTheRequestsDeadline) {
    std::future<bool> exchange;
    auto peer = std::make_unique<TFilekeyPeer>(sandbox.Path("peer"));
    // One byte of the answer every 0.3 s, so the connection is never idle for long.
    peer->SetControl(R"({"trickle": 0.3})");
    auto sender = NewSender();
    sender->SetTimeout(1000);
    sender->PrepareXmlRequest(kRequestVerify, "1.0", "agent", "secret");
    // Runs the exchange on another thread so the test can bound its wait; the lambda holds the
    // sender and the peer by reference.
    exchange = std::async(std::launch::async,
                          [&] { return sender->HttpMethodPost(peer->Url("/verify.php"), sender->RequestStream()); });
    const bool ended = waitFor([&] { return exchange.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                               std::chrono::seconds(60));
    // If the exchange still runs, destroying the peer ends it, and the wait keeps the thread from
    // outliving what it refers to once ASSERT_TRUE leaves the test.
    if (!ended) {
        peer.reset();  // lets the exchange end at last
        exchange.wait();
    }
    ASSERT_TRUE(ended);
    EXPECT_FALSE(exchange.get());
    // The code the sender reports when the deadline ends the exchange.
    EXPECT_EQ(sender->ResultCode(), 28);
    EXPECT_TRUE(sender->Document().empty());
}

// ---- proxies ---------------------------------------------------------------------------

TEST_F(SenderHttpTest, ConfiguredProxyCarriesItsCredentials) {
    TFilekeyPeer peer(sandbox.Path("peer"));
    const std::string record = sandbox.Path("proxy.log");
    // The proxy requires the user pu with the password p:w, whose colon belongs to the password.
    TPeerProcess proxy(TPeerProcess::PythonPeer("connect_proxy.py", {"--user", "pu:p:w", "--record", record}));
    TConfigurationDataHttpTransferProxy viaProxy;
    viaProxy.lProxyActive = true;
    viaProxy.sProxyHost = "127.0.0.1";
    viaProxy.sProxyPort = std::to_string(proxy.Port());
    viaProxy.sProxyLogin = "pu";
    viaProxy.sProxyPassword = "p:w";
    const std::string connectLine = "CONNECT 127.0.0.1:" + std::to_string(peer.Port()) + " HTTP/1.1";
    const TConfigurationDataHttpTransferCert known = AcceptedCertOf(peer);

    EXPECT_EQ(NewSender()->CheckRemoteCertificate(false, false, BaseFor(peer), viaProxy, known), kCheckVerified);
    // The proxy saw one CONNECT to the peer's host and port, with the credentials intact, colon
    // included.
    EXPECT_EQ(ReadLines(record), std::vector<std::string>{connectLine + " | auth: pu:p:w"});

    // Without credentials the proxy refuses the tunnel, so the check cannot connect.
    viaProxy.sProxyLogin = viaProxy.sProxyPassword = "";
    EXPECT_EQ(NewSender()->CheckRemoteCertificate(false, false, BaseFor(peer), viaProxy, known), kCheckCannotConnect);
    EXPECT_EQ(ReadLines(record).back(), connectLine + " | auth: -");
    // Only the first check's request reached the peer.
    EXPECT_EQ(peer.Requests().size(), 1u);
}

TEST_F(SenderHttpTest, SystemProxySendsNoCredentialsAndAnInactiveProxyIgnoresTheEnvironment) {
    TFilekeyPeer peer(sandbox.Path("peer"));
    const std::string record = sandbox.Path("proxy.log");
    TPeerProcess proxy(TPeerProcess::PythonPeer("connect_proxy.py", {"--record", record}));
    std::vector<std::string> asked;
    // Replaces the platform's proxy lookup: it records the URL asked about and answers with a
    // proxy whose URL holds a user and a password.
    sandbox.platform.fProxiesForUrl = [&](const std::string& url) {
        asked.push_back(url);
        return std::vector<std::string>{"http://pu:pw@127.0.0.1:" + std::to_string(proxy.Port()) + "/"};
    };
    TConfigurationDataHttpTransferProxy systemProxy;
    systemProxy.lProxyActive = true;
    // The proxy is taken from the system; the host and port set here lead to a closed port, so
    // only the system's answer can work.
    systemProxy.lProxyIEType = true;
    systemProxy.sProxyHost = "127.0.0.1";
    systemProxy.sProxyPort = std::to_string(ClosedPort());
    systemProxy.sProxyLogin = "pu";
    systemProxy.sProxyPassword = "pw";

    EXPECT_EQ(NewSender()->CheckRemoteCertificate(false, false, BaseFor(peer), systemProxy, {}),
              kCheckUnknownCertificate);
    // Reached through the system's proxy without credentials: neither the ones in its URL nor the
    // configured ones were sent.
    EXPECT_EQ(ReadLines(record),
              std::vector<std::string>{"CONNECT 127.0.0.1:" + std::to_string(peer.Port()) + " HTTP/1.1 | auth: -"});
    // The system was asked for the address the request went to.
    EXPECT_EQ(asked, std::vector<std::string>{"https://127.0.0.1:" + std::to_string(peer.Port()) + "/dir/verify.php"});

    // Switched off, no proxy is used, whatever the process environment says.
    const TEnvironmentVariable https("https_proxy", "http://127.0.0.1:" + std::to_string(ClosedPort()));
    // Both variables lead to closed ports; if the sender used them, the check could not connect.
    const TEnvironmentVariable all("ALL_PROXY", "http://127.0.0.1:" + std::to_string(ClosedPort()));
    EXPECT_EQ(NewSender()->CheckRemoteCertificate(false, false, BaseFor(peer), noProxy, {}), kCheckUnknownCertificate);
    // Still only the one CONNECT from the first check.
    EXPECT_EQ(ReadLines(record).size(), 1u);
}

// The window's hint promises port 8080 when the proxy port is left empty.
TEST_F(SenderHttpTest, ProxyWithoutAPortIsReachedOnPort8080) {
    TFilekeyPeer peer(sandbox.Path("peer"));
    const std::string record = sandbox.Path("proxy.log");
    std::unique_ptr<TPeerProcess> proxy;
    // The proxy process throws runtime_error when it cannot have port 8080, and the test is then
    // skipped.
    try {
        proxy = std::make_unique<TPeerProcess>(
            TPeerProcess::PythonPeer("connect_proxy.py", {"--port", "8080", "--record", record}));
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "port 8080 is taken on this machine";
    }
    TConfigurationDataHttpTransferProxy noPort;
    noPort.lProxyActive = true;
    noPort.sProxyHost = "127.0.0.1";

    // No port is configured, yet the proxy on 8080 carried the tunnel.
    EXPECT_EQ(NewSender()->CheckRemoteCertificate(false, false, BaseFor(peer), noPort, AcceptedCertOf(peer)),
              kCheckVerified);
    EXPECT_EQ(ReadLines(record),
              std::vector<std::string>{"CONNECT 127.0.0.1:" + std::to_string(peer.Port()) + " HTTP/1.1 | auth: -"});
}

// ---- the pinned certificate on every connection ----------------------------------------------

// Once a certificate is pinned, a server showing another one gets no request at all:
// neither the verify request nor the dictionary request, both carrying the password.
TEST_F(SenderHttpTest, NoRequestGoesOverAConnectionShowingAnotherCertificate) {
    TFilekeyPeer pinned(sandbox.Path("pinned"));
    TFilekeyPeer other(sandbox.Path("other"));
    const TConfigurationDataHttpTransferCert known = AcceptedCertOf(pinned);
    // The pinned server verifies, so the certificate and the settings work.
    ASSERT_EQ(NewSender()->CheckRemoteCertificate(false, false, BaseFor(pinned), noProxy, known), kCheckVerified);

    // The other server shows a different certificate and is refused before any request.
    EXPECT_EQ(NewSender()->CheckRemoteCertificate(true, true, BaseFor(other), noProxy, known),
              kCheckUnknownCertificate);
    auto& http = configuration._rData.rHttpTransfer;
    http.rBase = BaseFor(other);
    http.rCert = known;
    // With this on, reading the encoding also compares the pinned certificate, and it must fail
    // against the other server.
    http.rCheck.lValidCertOnWatchAndUpload = true;
    EXPECT_FALSE(ReadCRSEncoding(environment, configuration, &logData));

    // Neither check sent the other server a request.
    EXPECT_TRUE(other.Requests().empty());
    const std::vector<std::string> log = TakeLog();
    EXPECT_TRUE(AnyLineHolds(log, "error-unknown remote certificate-"));
    EXPECT_FALSE(AnyLineHolds(log, "error-unable to connect to remote"));
}

// ---- what the certificate record says ---------------------------------------------------------

// The verification result checks the chain and the host asked for, so that a certificate a
// trusted authority issued for another host is not called trusted.
TEST_F(SenderHttpTest, VerificationCodeComesFromTheRealChainAndTheHostName) {
    const std::string folder = sandbox.Path("pki");
    std::filesystem::create_directories(folder);
    const TTestCertificate authority = MakeSelfSignedCertificate(folder, "ca", "/C=DE/O=Zelko Test/CN=Test CA");
    TFilekeyPeer ours(sandbox.Path("ours"),
                      {.rCertificate = MakeCertificateSignedBy(authority, folder, "ours", "/C=DE/O=Zelko Test/CN=ours",
                                                               365, "IP:127.0.0.1,DNS:localhost")});
    TFilekeyPeer others(sandbox.Path("others"),
                        {.rCertificate = MakeCertificateSignedBy(authority, folder, "others",
                                                                 "/C=DE/O=Zelko Test/CN=127.0.0.1", 365,
                                                                 "DNS:files.example")});
    // Checks with nothing pinned, against the peer's port but with the given host in the URL, and
    // returns the verification status read during the handshake.
    const auto statusVia = [&](const TFilekeyPeer& peer, const std::string& host) {
        TConfigurationDataHttpTransferBase base = BaseFor(peer);
        base.sUrl = "https://" + host + "/dir";
        auto sender = NewSender();
        sender->CheckRemoteCertificate(false, false, base, noProxy, {});
        return sender->CertData().iCertStatus;
    };
    // Not 0 while the authority is not trusted.
    EXPECT_EQ(statusVia(ours, "127.0.0.1"), 20);

    // Trusted through the default certificate store: the chain now verifies, and the name decides.
    const TEnvironmentVariable trusted("SSL_CERT_FILE", authority.sCertFile);
    // While this variable object lives, SSL_CERT_FILE points OpenSSL's default store at the
    // authority.
    EXPECT_EQ(statusVia(ours, "127.0.0.1"), 0);
    EXPECT_EQ(statusVia(ours, "localhost"), 0);
    // The chain verifies but the address is not among the names, so the status is the address
    // mismatch; through localhost it is the host-name mismatch.
    EXPECT_EQ(statusVia(others, "127.0.0.1"), kCertStatusAddressMismatch);
    EXPECT_EQ(statusVia(others, "localhost"), kCertStatusHostMismatch);
}

TEST_F(SenderHttpTest, WithoutTlsNoEarlierCertificateIsCompared) {
    TFilekeyPeer securePeer(sandbox.Path("secure"));
    TFilekeyPeerOptions plainOptions;
    plainOptions.lPlain = true;
    TFilekeyPeer plainPeer(sandbox.Path("plain"), plainOptions);
    auto sender = NewSender();
    // Reads the secure peer's certificate so it can be pinned against the plain peer.
    sender->CheckRemoteCertificate(false, false, BaseFor(securePeer), noProxy, {});
    const TConfigurationDataHttpTransferCert secureKnown = KnownCertOf(sender->CertData());

    // A known certificate cannot be matched over a plain connection, so the check ends as unknown.
    EXPECT_EQ(sender->CheckRemoteCertificate(false, false, BaseFor(plainPeer), noProxy, secureKnown),
              kCheckUnknownCertificate);
    EXPECT_FALSE(sender->CertWasRead());
    // With nothing known, plain HTTP verifies.
    EXPECT_EQ(sender->CheckRemoteCertificate(false, false, BaseFor(plainPeer), noProxy, {}), kCheckVerified);
}

}  // namespace
