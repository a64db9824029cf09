#pragma once
// The filekey server's pinned certificate as monitoring sees it: its SHA-256 fingerprint
// and the end of its validity, from what the configuration stores.
#include <cstdint>
#include <string>

class TConfigurationData;

struct TPinnedCertificateSummary {
    std::string sSha256;        // empty while the configuration stores none
    std::int64_t iNotAfter = 0;  // Unix seconds; 0 when nothing is pinned or the text tells none

    bool operator==(const TPinnedCertificateSummary&) const = default;
};

TPinnedCertificateSummary PinnedCertificateSummary(const TConfigurationData& configuration);

// A time as the certificate text writes it ("Jun  1 12:00:00 2030 GMT"); 0 when it is not one.
std::int64_t CertificateTimeToUnix(const std::string& text);
