#pragma once
// The server certificate as captured from a TLS session, shared by the HTTPS and FTPS
// clients, the configuration screen and the certificate dialog, and the values read from
// its printable text.
#include <cstdint>
#include <string>

struct ssl_st;
struct x509_st;
struct X509_VERIFY_PARAM_st;

struct TCertData {
    std::string sCert;           // X509_print text, CR LF line breaks, trimmed
    std::string sFinger;         // MD5 digest of the DER form, one character per byte
    std::string sFingerSha1;     // SHA-1 digest of the DER form, one character per byte
    std::string sServerSubject;  // "/C=DE/O=Acme/CN=host", trimmed
    std::string sServerIssuer;
    std::int32_t iCertStatus = 0;  // X.509 verification result of the handshake
    // SHA-256 digest of the DER form, one character per byte; empty in a certificate
    // pinned before it was kept.
    std::string sFingerSha256;

    bool operator==(const TCertData&) const = default;
};

// The pinning comparison: text, both fingerprints, subject and issuer, each exact, and the
// SHA-256 fingerprint where one is pinned; the verification status takes no part.
bool SameCertificate(const TCertData& known, const TCertData& presented);
// No certificate at all: what a connection without TLS presents, and what is pinned for a
// server never accepted.
bool NoCertificate(const TCertData& certData);

// Fills the record from the peer certificate of an established TLS session. False, with
// the record untouched, when the session is not up or the peer sent no certificate.
bool CaptureCertData(const ssl_st* ssl, TCertData& certData);
// The record of a certificate met outside a session (verification status 0).
TCertData DescribeCertificate(x509_st* certificate);
// True when the connection's peer is the reference connection's: it resumed that session
// (only the peer holding the session's secret can), or it presented the same certificate.
bool SamePeerAs(const ssl_st* connection, const ssl_st* reference);

// The host a connection was made to, for the verification result: a certificate for
// another name (or address) then reads as such. An empty host changes nothing.
void SetExpectedPeerName(X509_VERIFY_PARAM_st* param, const std::string& host);

// Each byte of a raw digest held as the character with that code (U+0000..U+00FF in
// UTF-8), so that "one character is one byte" holds and the text survives conversion.
std::string DigestBytesAsText(const std::string& digest);
// The inverse; characters above U+00FF or broken UTF-8 become '?'.
std::string TextAsDigestBytes(const std::string& text);

// Every character of the fingerprint (one byte of the digest) as two or more upper-case
// hexadecimal digits, joined by ":".
std::string FormatFingerprint(const std::string& fingerprint);

// Values read from the printable certificate text; empty when a marker is missing or
// the markers are out of order.
std::string GetCertValidFrom(const std::string& certificate);
std::string GetCertValidTo(const std::string& certificate);
std::string GetCertSerialNumber(const std::string& certificate);
std::string GetCertPublicKeyAlgorithm(const std::string& certificate);

// Verification codes of a certificate issued for another host than the one connected to.
inline constexpr std::int32_t kCertStatusHostMismatch = 62;     // X509_V_ERR_HOSTNAME_MISMATCH
inline constexpr std::int32_t kCertStatusAddressMismatch = 64;  // X509_V_ERR_IP_ADDRESS_MISMATCH
// The status text the configuration screen shows for a verification code.
std::string CertStatusText(std::int32_t iCertStatus);
// Not yet valid (9) or expired (10): shown, but never accepted.
bool CertStatusIsInvalid(std::int32_t iCertStatus);
