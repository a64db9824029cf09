/*
 * Builds the summary of the pinned server certificate that status reporting shows. It holds the
 * stored certificate's end of validity, turned from its text form into Unix seconds, and the
 * stored SHA-256 fingerprint as formatted text. CertificateTimeToUnix answers 0 for any text it
 * does not fully accept.
 */
#include "shell/PinnedCertificate.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "config/OConfigurationData.h"
#include "shell/configuration/CertificateTexts.h"

TPinnedCertificateSummary PinnedCertificateSummary(const TConfigurationData& configuration) {
    const TConfigurationDataHttpTransferCert& pinned = configuration._rData.rHttpTransfer.rCert;
    TPinnedCertificateSummary summary;
    summary.iNotAfter = CertificateTimeToUnix(GetCertValidTo(pinned.sKnownCert));
    // Empty for a certificate accepted before SHA-256 fingerprints were kept.
    summary.sSha256 = FormatFingerprint(pinned.sKnownFingerSha256);
    return summary;
}

std::int64_t CertificateTimeToUnix(const std::string& text) {
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char month[4] = {};
    unsigned day = 0, hour = 0, minute = 0, second = 0;
    int year = 0;
    char zone[4] = {};
    int consumed = 0;
    // The whole text must match: all seven fields filled and %n reaching the end of the string, so
    // trailing words fail, and only the GMT zone is taken.
    if (std::sscanf(text.c_str(), "%3s %u %u:%u:%u %d %3s%n", month, &day, &hour, &minute, &second, &year, zone,
                    &consumed) != 7 ||
        static_cast<std::size_t>(consumed) != text.size() || std::string_view(zone) != "GMT") {
        return 0;
    }
    std::size_t monthIndex = 0;
    while (monthIndex < kMonths.size() && kMonths[monthIndex] != month) ++monthIndex;
    // "Jun" stops the search at index 5, giving chrono month 6. A second of 60 passes, and
    // date.ok() below turns down days such as 31 Apr.
    if (monthIndex == kMonths.size() || hour > 23 || minute > 59 || second > 60) return 0;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(monthIndex + 1)),
                              std::chrono::day(day)};
    if (!date.ok()) return 0;
    const sys_seconds time = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
    return time.time_since_epoch().count();
}
