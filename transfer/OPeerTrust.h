#pragma once
// The one trust policy of every TLS peer the agent talks to, the filekey host and the
// FTPS hosts alike: the certificate stored for a server is compared on every connection
// before the first byte that carries a login, a password or content, and a connection
// showing another one carries nothing. With nothing stored the filekey host is trusted
// on first use, as an SSH client's "accept-new" does: its certificate is stored and
// compared from then on. An FTPS host, and any changed certificate, waits for the
// administrator (the configuration window or /acceptcert). The words the log uses for
// all this are here too, so that both protocols say the same.
#include <map>
#include <string>

#include "transfer/OCertData.h"

struct TConfigurationDataHttpTransferCert;

// The filekey host's stored certificate as the record the clients compare.
TCertData PinnedHttpsCertificate(const TConfigurationDataHttpTransferCert& known);
// The presented certificate becomes the filekey host's, for the host the URL names.
void StoreHttpsCertificate(TConfigurationDataHttpTransferCert& known, const std::string& sUrl,
                           const TCertData& presented);
// The filekey host's key in sKnownUrl: the URL without its scheme.
std::string HttpsHostKey(const std::string& sUrl);
// The host name or address of the URL, an IPv6 address without its brackets; empty when
// the URL cannot be read.
std::string HostOfUrl(const std::string& sUrl);

// The fingerprint a person compares: "sha-256 AB:CD:...", or "sha-1 ..." for a
// certificate pinned before SHA-256 fingerprints were kept; "no certificate".
std::string FingerprintText(const TCertData& certData);

// "trusting certificate of remote host ... on first use-...": host, subject, validity
// and SHA-256 fingerprint of the certificate stored from now on.
std::string FirstUseLine(const std::string& sHost, const TCertData& presented);
// "error-unknown remote certificate-...": the host, what it presented and what is pinned
// (SHA-256 fingerprints where known), that nothing was sent, and what to do.
std::string MismatchLine(const std::string& sHost, const TCertData& pinned, const TCertData& presented);

// A refused certificate is said once per change of what the host presents, not on
// every attempt; a connection that passes makes the next refusal new again. One thread
// at a time uses an object.
class TMismatchReports {
public:
    // The host's certificate was refused, with this line to say so. True when the host
    // presents this certificate for the first time since it presented another one, or
    // passed: then the line is to be logged.
    bool Refused(const std::string& sHost, const TCertData& presented, const std::string& sLine);
    void Passed(const std::string& sHost) { _aLastRefused.erase(sHost); }
    // The line of a refusal that stands (its host has not passed since), for whoever
    // reports why sending fails after the log said it once; empty when none stands.
    std::string Standing() const;

private:
    struct TRefusal {
        std::string sKey;
        std::string sLine;
    };
    std::map<std::string, TRefusal> _aLastRefused;
};
