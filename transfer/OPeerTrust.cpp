/*
 * Implements the shared trust helpers: it turns the filekey host's stored record into a TCertData
 * and back, derives host names and keys from URLs with libcurl's URL parser, and builds the
 * first-use and mismatch log lines. TMismatchReports keeps, for each host, the key and line of its
 * last refused certificate, so Refused reports only a change and Standing returns a refusal still
 * in force.
 */
#include "transfer/OPeerTrust.h"

#include <curl/curl.h>

#include "config/OConfigurationData.h"

std::string FingerprintText(const TCertData& certData) {
    if (NoCertificate(certData)) return "no certificate";
    // A stored SHA-256 fingerprint wins; otherwise the SHA-1 one is shown.
    if (!certData.sFingerSha256.empty()) return "sha-256 " + FormatFingerprint(certData.sFingerSha256);
    return "sha-1 " + FormatFingerprint(certData.sFingerSha1);
}

std::string HostOfUrl(const std::string& sUrl) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return {};
    std::string host;
    char* part = nullptr;
    // CURLU_GUESS_SCHEME lets a URL without a scheme, such as "host/path", still parse;
    // CURLU_NON_SUPPORT_SCHEME accepts schemes curl itself does not speak.
    if (curl_url_set(parsed, CURLUPART_URL, sUrl.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        host = part;
        curl_free(part);
    }
    curl_url_cleanup(parsed);
    // The parser keeps IPv6 brackets, "[::1]" becomes "::1"; the size check leaves "[]" alone.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

TCertData PinnedHttpsCertificate(const TConfigurationDataHttpTransferCert& known) {
    // Positional, in TCertData's member order; the 0 fills the member between issuer and SHA-256
    // fingerprint.
    return {known.sKnownCert,          known.sKnownFinger,       known.sKnownFingerSha1, known.sKnownServerSubject,
            known.sKnownServerIssuer, 0, known.sKnownFingerSha256};
}

void StoreHttpsCertificate(TConfigurationDataHttpTransferCert& known, const std::string& sUrl,
                           const TCertData& presented) {
    // The first member is the host key, so the record names the URL's host as well as its
    // certificate.
    known = {HttpsHostKey(sUrl),         presented.sCert,          presented.sFinger,       presented.sFingerSha1,
             presented.sServerSubject, presented.sServerIssuer, presented.sFingerSha256};
}

std::string HttpsHostKey(const std::string& sUrl) {
    const std::size_t first = sUrl.find('/');
    const std::size_t second = first == std::string::npos ? std::string::npos : sUrl.find('/', first + 1);
    return second == std::string::npos ? sUrl : sUrl.substr(second + 1);
}

std::string FirstUseLine(const std::string& sHost, const TCertData& presented) {
    return "trusting certificate of remote host " + sHost + " on first use-subject " + presented.sServerSubject +
           ", issuer " + presented.sServerIssuer + ", valid from " + GetCertValidFrom(presented.sCert) + " to " +
           GetCertValidTo(presented.sCert) + ", " + FingerprintText(presented) + "; only this certificate is accepted from now on";
}

std::string MismatchLine(const std::string& sHost, const TCertData& pinned, const TCertData& presented) {
    const std::string shown = NoCertificate(presented)
                                  ? std::string("no certificate")
                                  : FingerprintText(presented) + " ( " + presented.sServerSubject + " )";
    const std::string expected =
        NoCertificate(pinned) ? std::string("no certificate is pinned for it") : "the pinned one has " + FingerprintText(pinned);
    return "error-unknown remote certificate-" + sHost + " presents " + shown + ", " + expected +
           "-nothing sent, the files stay; if the server's certificate was renewed, compare its fingerprint with "
           "the provider's and accept it: zelkotransfer /acceptcert, or Setup and Save";
}

bool TMismatchReports::Refused(const std::string& sHost, const TCertData& presented, const std::string& sLine) {
    // Text and fingerprints together tell certificates apart, also one without SHA-256.
    const std::string key = presented.sFingerSha256 + presented.sFingerSha1 + presented.sCert;
    // try_emplace inserts only for a new host; a known host with the same key is silent, and a
    // different key replaces the entry and is reported.
    const auto [entry, added] = _aLastRefused.try_emplace(sHost, TRefusal{key, sLine});
    if (added) return true;
    if (entry->second.sKey == key) return false;
    entry->second = {key, sLine};
    return true;
}

std::string TMismatchReports::Standing() const {
    // std::map is ordered, so with several refusals standing only the line of the lowest host name
    // is returned.
    return _aLastRefused.empty() ? std::string() : _aLastRefused.begin()->second.sLine;
}
