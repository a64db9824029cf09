/*
 * Turns an OpenSSL peer certificate into a TCertData record and compares such records for pinning.
 * The record holds the printed text with CR LF breaks, MD5, SHA-1 and SHA-256 digests of the DER
 * form, and the one-line subject and issuer. Digest bytes are kept as characters U+0000..U+00FF in
 * UTF-8, can be turned back into raw bytes and can be shown as colon-separated hex. Other helpers
 * take single values out of the printed text by searching for markers, and turn verification codes
 * into the texts shown on screen. CaptureCertData builds on DescribeCertificate and adds the
 * handshake's verification result.
 */
#include "transfer/OCertData.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <memory>

#include "foundation/VeltUtilsStringOperations.h"

namespace {

// Deleters that let unique_ptr release OpenSSL objects on every return path.
struct TBioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct TX509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

std::string CertificateText(X509* certificate) {
    std::unique_ptr<BIO, TBioFree> bio(BIO_new(BIO_s_mem()));
    // A failed allocation or print gives empty text rather than a partial one.
    if (!bio || X509_print(bio.get(), certificate) != 1) return {};
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    std::string text;
    text.reserve(static_cast<std::size_t>(length) + 64);
    for (long i = 0; i < length; ++i) {
        // A lone LF becomes CR LF and an existing CR LF stays as it is, so "a\nb" becomes
        // "a\r\nb". The marker searches below depend on these CR LF breaks.
        if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) text += '\r';
        text += data[i];
    }
    return text;
}

std::string Digest(X509* certificate, const EVP_MD* type) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest gives an empty fingerprint. SameCertificate treats it like any other value.
    if (X509_digest(certificate, type, digest, &length) != 1) return {};
    return DigestBytesAsText(std::string(reinterpret_cast<const char*>(digest), length));
}

// The text between the first occurrences of the two markers; empty when either is
// missing or the second comes first.
std::string Between(const std::string& text, const std::string& first, const std::string& second) {
    const std::size_t from = text.find(first);
    const std::size_t to = text.find(second);
    // With text "A:x B:" and markers "A:" and "B:", from is 0 and to is 4, so the result is "x".
    // If "B:" came before "A:", the result would be empty.
    if (from == std::string::npos || to == std::string::npos || to < from + first.size()) return "";
    return text.substr(from + first.size(), to - from - first.size());
}

std::string NameOneLine(const X509_NAME* name) {
    if (name == nullptr) return {};
    // With no buffer given, OpenSSL allocates the string, and the string has to go back through
    // OPENSSL_free.
    char* text = X509_NAME_oneline(name, nullptr, 0);
    if (text == nullptr) return {};
    std::string result(text);
    OPENSSL_free(text);
    return result;
}

}  // namespace

bool SameCertificate(const TCertData& known, const TCertData& presented) {
    // The verification status is left out, so the same certificate still matches when it is
    // verified on a connection to another host.
    return known.sCert == presented.sCert && known.sFinger == presented.sFinger &&
           known.sFingerSha1 == presented.sFingerSha1 && known.sServerSubject == presented.sServerSubject &&
           known.sServerIssuer == presented.sServerIssuer &&
           (known.sFingerSha256.empty() || known.sFingerSha256 == presented.sFingerSha256);
}

bool NoCertificate(const TCertData& certData) {
    // The verification status is not part of the test, so a record that holds only a status still
    // counts as no certificate.
    return certData.sCert.empty() && certData.sFinger.empty() && certData.sFingerSha1.empty() &&
           certData.sServerSubject.empty() && certData.sServerIssuer.empty() && certData.sFingerSha256.empty();
}

TCertData DescribeCertificate(X509* certificate) {
    TCertData described;
    described.sCert = TrimBlanks(CertificateText(certificate));
    // Digest bytes are kept whole: trimming could cut a byte that happens to be a blank.
    described.sFinger = Digest(certificate, EVP_md5());
    described.sFingerSha1 = Digest(certificate, EVP_sha1());
    // The record's status stays 0. Only CaptureCertData sets a real one.
    described.sFingerSha256 = Digest(certificate, EVP_sha256());
    described.sServerSubject = TrimBlanks(NameOneLine(X509_get_subject_name(certificate)));
    described.sServerIssuer = TrimBlanks(NameOneLine(X509_get_issuer_name(certificate)));
    return described;
}

bool CaptureCertData(const ssl_st* ssl, TCertData& certData) {
    if (ssl == nullptr) return false;
    const char* version = SSL_get_version(ssl);
    // A session whose handshake has not finished, or that has no protocol version, yields nothing,
    // and the caller's record stays untouched.
    if (version == nullptr || *version == '\0' || !SSL_is_init_finished(ssl)) return false;
    // The get1 call hands over a reference, and the unique_ptr releases it.
    std::unique_ptr<X509, TX509Free> certificate(SSL_get1_peer_certificate(ssl));
    if (!certificate) return false;
    TCertData captured = DescribeCertificate(certificate.get());
    captured.iCertStatus = static_cast<std::int32_t>(SSL_get_verify_result(ssl));
    // The name is checked before the dates: a certificate for another host that has
    // also expired must still read as expired, which is never accepted.
    if (captured.iCertStatus == kCertStatusHostMismatch || captured.iCertStatus == kCertStatusAddressMismatch) {
        // A positive result means the start of validity lies in the future. A negative result for
        // the end date means the certificate has expired.
        if (X509_cmp_current_time(X509_get0_notBefore(certificate.get())) > 0) {
            captured.iCertStatus = X509_V_ERR_CERT_NOT_YET_VALID;
        } else if (X509_cmp_current_time(X509_get0_notAfter(certificate.get())) < 0) {
            captured.iCertStatus = X509_V_ERR_CERT_HAS_EXPIRED;
        }
    }
    // The caller's record is replaced only here, after every early return has been passed.
    certData = std::move(captured);
    return true;
}

bool SamePeerAs(const ssl_st* connection, const ssl_st* reference) {
    if (connection == nullptr || reference == nullptr) return false;
    // A resumed session counts as the same peer without comparing any certificate.
    if (SSL_session_reused(const_cast<SSL*>(connection)) == 1) return true;
    const X509* presented = SSL_get0_peer_certificate(connection);
    const X509* expected = SSL_get0_peer_certificate(reference);
    // Both sides have to present a certificate. Two connections without one are not the same peer.
    return presented != nullptr && expected != nullptr && X509_cmp(presented, expected) == 0;
}

void SetExpectedPeerName(X509_VERIFY_PARAM* param, const std::string& host) {
    if (param == nullptr || host.empty()) return;
    // An address is matched against the certificate's addresses, a name against its names.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1) return;
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
}

std::string DigestBytesAsText(const std::string& digest) {
    std::string text;
    for (const unsigned char byte : digest) {
        // ASCII bytes stay single characters. Byte 0xE9 becomes the two bytes 0xC3 0xA9:
        // 0xC0|(0xE9>>6) and 0x80|(0xE9&0x3F).
        if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

std::string TextAsDigestBytes(const std::string& text) {
    std::string digest;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            digest += static_cast<char>(lead);
        } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            // Only the lead bytes 0xC2 and 0xC3 encode U+0080..U+00FF. 0xC3 0xA9 gives
            // ((3<<6)|0x29) = 0xE9.
            digest += static_cast<char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            ++i;
        } else {
            // The continuation bytes of the unusable character are skipped, so each such character
            // yields exactly one '?'.
            digest += '?';
            while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
        }
    }
    return digest;
}

std::string FormatFingerprint(const std::string& fingerprint) {
    std::string formatted;
    for (const char16_t unit : Utf8ToUtf16(fingerprint)) {
        char hex[8];
        // Each UTF-16 unit is printed with at least two hex digits: U+00E9 gives "E9", and a unit
        // above U+00FF gives more.
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(unit));
        if (!formatted.empty()) formatted += ':';
        formatted += hex;
    }
    return formatted;
}

std::string GetCertValidFrom(const std::string& certificate) {
    // The result is the date line that X509_print writes between the two validity markers.
    return TrimBlanks(Between(certificate, "Not Before:", "Not After :"));
}

std::string GetCertValidTo(const std::string& certificate) {
    // The CR LF inside the span becomes a space, so that the date reads as one line.
    return TrimBlanks(ReplaceAll(Between(certificate, "Not After :", "Subject: "), "\r\n", " "));
}

std::string GetCertSerialNumber(const std::string& certificate) {
    // The serial number can sit on a line of its own below its marker. The line break turns into a
    // space.
    return TrimBlanks(ReplaceAll(Between(certificate, "Serial Number:", "Signature Algorithm:"), "\r\n", " "));
}

std::string GetCertPublicKeyAlgorithm(const std::string& certificate) {
    const std::string marker = "Public Key Algorithm:";
    const std::size_t from = certificate.find(marker);
    if (from == std::string::npos) return "";
    const std::size_t start = from + marker.size();
    // The algorithm's line and the one after it, which tells the key's size.
    std::size_t end = certificate.find("\r\n", start);
    // The search starts after the first CR LF to reach the line that gives the key size. If no
    // break is found, everything to the end of the text is taken.
    if (end != std::string::npos) end = certificate.find("\r\n", end + 2);
    const std::string lines = certificate.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Both lines end up joined by a comma, with runs of blanks squeezed.
    return SqueezeBlanks(ReplaceAll(lines, "\r\n", ","));
}

std::string CertStatusText(std::int32_t iCertStatus) {
    switch (iCertStatus) {
        case 0: return "this is trusted certificate";
        case 9: return "yet not valid certificate";
        case 10: return "expired certificate";
        case 18: return "self signed untrusted certificate";
        case 20: return "this is trusted certificate - not in local repository of trusted certificates";
        case kCertStatusHostMismatch: return "certificate issued for another host name";
        case kCertStatusAddressMismatch: return "certificate issued for another host address";
        // Any other code is shown by its number.
        default: return "certificate check code: " + IntToTrimmedStr(iCertStatus);
    }
}

// Only these two codes count as invalid. A host mismatch or a self-signed certificate can still be
// accepted by the user.
bool CertStatusIsInvalid(std::int32_t iCertStatus) { return iCertStatus == 9 || iCertStatus == 10; }
