// What the certificate dialog shows, from the data the TLS clients capture.
#include <gtest/gtest.h>

#include <string>

#include "shell/configuration/CertificateTexts.h"
#include "transfer/OCertData.h"

namespace {

// The printable text of a certificate as the TLS clients capture it (CR LF breaks).
const std::string kCertificate =
    "Certificate:\r\n"
    "    Data:\r\n"
    "        Version: 3 (0x2)\r\n"
    "        Serial Number:\r\n"
    "            0a:89:c6:77:7a:bf:1c:83\r\n"
    "        Signature Algorithm: ecdsa-with-SHA256\r\n"
    "        Issuer: CN = ca\r\n"
    "        Validity\r\n"
    "            Not Before: Dec 13 04:09:10 2026 GMT\r\n"
    "            Not After : Dec 13 04:09:10 2027 GMT\r\n"
    "        Subject: CN = ca\r\n"
    "        Subject Public Key Info:\r\n"
    "            Public Key Algorithm: id-ecPublicKey\r\n"
    "                Public-Key: (256 bit)\r\n"
    "                pub:\r\n";

// Removes the first occurrence of part. part must be present: find would return npos, and erase
// would throw.
std::string Without(std::string text, const std::string& part) { return text.erase(text.find(part), part.size()); }

}  // namespace

// SplitCertName splits "/KEY=value" names into seven fields. A repeated key joins its values with
// CR LF ("a\r\nb"), and a "/" not followed by a known key stays in the value ("Acme/More").
TEST(CertificateTextsTest, NamesSplitIntoTheSevenFields) {
    const struct {
        const char* name;
        TCertNameFields fields;
    } cases[] = {
        {"/C=DE/O=Acme/CN=a/CN=b", {.sCommonName = "a\r\nb", .sOrganization = "Acme", .sCountry = "DE"}},
        // Text before the first key has no field to go to.
        {"junk/O=Acme", {.sOrganization = "Acme"}},
        {"no key at all", {}},
        {"/ST=Bayern/L=Munich/OU=IT/emailAddress=a@b.example/O=Acme/More",
         {.sOrganization = "Acme/More", .sUnit = "IT", .sState = "Bayern", .sLocality = "Munich",
          .sEmail = "a@b.example"}},
        {"/CN=", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole field struct is compared, so a value put in the wrong field fails as well as a
        // missing one.
        EXPECT_EQ(SplitCertName(c.name), c.fields);
    }
    // The label shows the first value, the tooltip all of them.
    EXPECT_EQ(FirstLine("a\r\nb"), "a");
    EXPECT_EQ(FirstLine("a"), "a");
}

TEST(CertificateTextsTest, ValuesOfTheCertificateText) {
    EXPECT_EQ(GetCertValidFrom(kCertificate), "Dec 13 04:09:10 2026 GMT");
    EXPECT_EQ(GetCertValidTo(kCertificate), "Dec 13 04:09:10 2027 GMT");
    EXPECT_EQ(GetCertSerialNumber(kCertificate), "0a:89:c6:77:7a:bf:1c:83");
    // The algorithm line and the "Public-Key:" line are joined with ", ", and the result keeps a
    // leading space.
    EXPECT_EQ(GetCertPublicKeyAlgorithm(kCertificate), " id-ecPublicKey, Public-Key: (256 bit)");

    // Without "Not After :" neither validity value can be told.
    const std::string noEnd = Without(kCertificate, "Not After :");
    // Both values come back empty rather than running on to the end of the text.
    EXPECT_EQ(GetCertValidFrom(noEnd), "");
    EXPECT_EQ(GetCertValidTo(noEnd), "");
    // Markers out of order give nothing rather than text from elsewhere.
    EXPECT_EQ(GetCertSerialNumber("Signature Algorithm: x\r\nSerial Number: 5\r\n"), "");
    // Runs of spaces shrink to one while the leading space stays: "  rsa   Encryption" becomes "
    // rsa Encryption".
    EXPECT_EQ(GetCertPublicKeyAlgorithm("Public Key Algorithm:  rsa   Encryption"), " rsa Encryption");
    EXPECT_EQ(GetCertPublicKeyAlgorithm(""), "");
}

TEST(CertificateTextsTest, FingerprintsShowEveryByte) {
    // The clients hold each digest byte as the character with that code.
    EXPECT_EQ(FormatFingerprint(DigestBytesAsText(std::string("\x00\x0f\xa0\xff", 4))), "00:0F:A0:FF");
    const std::string md5 = DigestBytesAsText(std::string(16, '\xab'));
    const std::string formatted = FormatFingerprint(md5);
    // Sixteen bytes give 16 × 2 = 32 digits plus 15 colons, 47 characters in all.
    EXPECT_EQ(formatted.size(), 16u * 2 + 15);
    EXPECT_EQ(formatted.substr(0, 6), "AB:AB:");
    // An empty digest gives an empty text, with no stray colon.
    EXPECT_EQ(FormatFingerprint(""), "");
}

TEST(CertificateTextsTest, ConfirmationAndViewSetTheButtons) {
    // lNewHost picks the "new server" or "existing server" wording. iStatus is the certificate
    // check code. lAcceptable says whether accept is enabled and default.
    const struct {
        bool lNewHost;
        int iStatus;
        const char* info;
        bool lAcceptable;
    } cases[] = {
        {true, 18,
         "Certificate for new server is new. Please carefully examine the certificate to make sure the new server "
         "can be trusted.\r\n( certificate status:self signed untrusted certificate )",
         true},
        {false, 0,
         "Certificate for existing server is new. Please carefully examine the certificate to make sure the new "
         "server can be trusted.\r\n( certificate status:this is trusted certificate )",
         true},
        {true, 10, "Certificate for new server is invalid\r\n( certificate status:expired certificate )", false},
        {false, 9, "Certificate for existing server is invalid\r\n( certificate status:yet not valid certificate )",
         false},
        {true, 20,
         "Certificate for new server is new. Please carefully examine the certificate to make sure the new server "
         "can be trusted.\r\n( certificate status:this is trusted certificate - not in local repository of trusted "
         "certificates )",
         true},
        // Issued by a trusted authority, but for another host: said so, and still acceptable.
        {true, 62,
         "Certificate for new server is new. Please carefully examine the certificate to make sure the new server "
         "can be trusted.\r\n( certificate status:certificate issued for another host name )",
         true},
        {true, 64,
         "Certificate for new server is new. Please carefully examine the certificate to make sure the new server "
         "can be trusted.\r\n( certificate status:certificate issued for another host address )",
         true},
        {true, 65,
         "Certificate for new server is new. Please carefully examine the certificate to make sure the new server "
         "can be trusted.\r\n( certificate status:certificate check code: 65 )",
         true},
    };
    // Statuses 10 and 9 make the certificate invalid, which disables accept and makes reject the
    // default. Every other code shown asks for examination. Code 65 has no wording, so its number
    // is shown instead.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iStatus);
        // The dialog is refilled for each case, so one case's fields cannot leak into the next.
        // With the second argument empty, the host line still carries port 443, padded with
        // spaces.
        TCertificateDialog dialog = FillCertificateDialog("filekey.example", "", kCertificate, "", "", "/CN=x", "");
        PrepareCertificateConfirmation(dialog, "filekeys host", c.lNewHost, c.iStatus);
        EXPECT_EQ(dialog.sHost, " filekey.example:443 ");
        EXPECT_EQ(dialog.sCaption, "ZELKO KMR Transfer - certificate confirmation for filekeys host");
        EXPECT_EQ(dialog.sInfo, c.info);
        // Accept is visible in every confirmation; only whether it is enabled and default varies.
        // Exactly one of accept and reject is the default.
        EXPECT_TRUE(dialog.lAcceptVisible);
        EXPECT_EQ(dialog.lAcceptEnabled, c.lAcceptable);
        EXPECT_EQ(dialog.lAcceptDefault, c.lAcceptable);
        EXPECT_EQ(dialog.lRejectDefault, !c.lAcceptable);
        EXPECT_EQ(dialog.sRejectCaption, "Rej&ect");
        EXPECT_EQ(dialog.sRejectHint, "Press to reject certificate");
        EXPECT_EQ(dialog.iHelpContext, 260000);

        // Viewing what is stored replaces whatever information line was set.
        PrepareCertificateView(dialog, "filekeys host");
        EXPECT_EQ(dialog.sCaption, "ZELKO KMR Transfer - certificate information for filekeys host");
        EXPECT_EQ(dialog.sInfo,
                  "This certificate data is shown as stored in the program when configuration data was saved last "
                  "time\r\n( to refresh certificate data just save configuration now, even if it was not changed )");
        // In the view, reject turns into the close button ("O&K") and is the default.
        EXPECT_FALSE(dialog.lAcceptVisible);
        EXPECT_EQ(dialog.sRejectCaption, "O&K");
        EXPECT_EQ(dialog.sRejectHint, "Press to close form");
        EXPECT_TRUE(dialog.lRejectDefault);
    }
}
