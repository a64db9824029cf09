/*
 * Keeps the FTPS certificates the user accepted as seven parallel string lists in the FTP record
 * of the configuration, where one position in every list belongs to one host. KnownFtpHostIndex
 * finds that position by comparing names after ASCII lower-casing, and it returns the number of
 * names when the host is missing. Reading goes through EntryOf, so that lists shorter than the
 * names do no harm. Storing grows each certificate list up to the host's position. Pruning removes
 * one position from every list at once.
 */
#include "transfer/KnownFtpHosts.h"

#include <algorithm>
#include <cstddef>

#include "config/OConfigurationData.h"
#include "foundation/VeltUtilsStringOperations.h"

namespace {

// The host's place in the lists; their length when the host is not known.
std::size_t KnownFtpHostIndex(const TConfigurationDataFtpTransfer& ftp, const std::string& host) {
    // The first match wins, so a second entry for the same name in other letter case is never
    // reached.
    for (std::size_t i = 0; i < ftp.slKnownNames.size(); ++i) {
        if (LowerCaseAscii(ftp.slKnownNames[i]) == LowerCaseAscii(host)) return i;
    }
    // The list length serves as the "not found" value; IsKnownFtpHost and the store rely on it
    // being one past the last name.
    return ftp.slKnownNames.size();
}

}  // namespace

bool IsKnownFtpHost(const TConfigurationDataFtpTransfer& ftp, const std::string& host) {
    return KnownFtpHostIndex(ftp, host) < ftp.slKnownNames.size();
}

TCertData KnownFtpCertificate(const TConfigurationDataFtpTransfer& ftp, const std::string& host) {
    // For an unknown host the index equals the number of names. The record is built with
    // verification status 0, since no status is kept in the lists.
    const auto index = static_cast<long long>(KnownFtpHostIndex(ftp, host));
    // A list shorter than the names (a hand-edited file) gives empty fields, never a crash.
    return TCertData{EntryOf(ftp.slKnownCerts, index),          EntryOf(ftp.slKnownFingers, index),
                     EntryOf(ftp.slKnownFingersSha1, index),    EntryOf(ftp.slKnownServerSubjects, index),
                     EntryOf(ftp.slKnownServerIssuers, index), 0, EntryOf(ftp.slKnownFingersSha256, index)};
}

void StoreKnownFtpCertificate(TConfigurationDataFtpTransfer& ftp, const std::string& host, const TCertData& cert) {
    // A new host is appended below, so its index is the old number of names: with 3 names the new
    // host takes index 3.
    const std::size_t index = KnownFtpHostIndex(ftp, host);
    TStringList* const lists[] = {&ftp.slKnownCerts,          &ftp.slKnownFingers,       &ftp.slKnownFingersSha1,
                                  &ftp.slKnownServerSubjects, &ftp.slKnownServerIssuers, &ftp.slKnownFingersSha256};
    const std::string* const values[] = {&cert.sCert,          &cert.sFinger,        &cert.sFingerSha1,
                                         &cert.sServerSubject, &cert.sServerIssuer, &cert.sFingerSha256};
    // The name is added first. An unknown host's index is then its own position in the names.
    if (index == ftp.slKnownNames.size()) ftp.slKnownNames.push_back(host);
    for (std::size_t list = 0; list < std::size(lists); ++list) {
        // A list that a hand edit left short is grown until the index exists, so the assignment
        // stays in range: with index 3 and a list of 1 entry, the list becomes 4 entries long.
        if (lists[list]->size() <= index) lists[list]->resize(index + 1);
        (*lists[list])[index] = *values[list];
    }
}

void KeepKnownFtpHostsOf(TConfigurationDataFtpTransfer& ftp, const std::vector<std::string>& configuredHosts) {
    TStringList* const lists[] = {&ftp.slKnownNames,          &ftp.slKnownCerts,          &ftp.slKnownFingers,
                                  &ftp.slKnownFingersSha1,    &ftp.slKnownServerSubjects, &ftp.slKnownServerIssuers,
                                  &ftp.slKnownFingersSha256};
    // Walking from the end means erasing position i leaves the positions below it unchanged. With
    // `i-- > 0`, an empty list runs no iteration.
    for (std::size_t i = ftp.slKnownNames.size(); i-- > 0;) {
        const std::string name = LowerCaseAscii(ftp.slKnownNames[i]);
        // The configured hosts compare case-insensitively as well, so "HOST" keeps an entry stored
        // as "host".
        const bool configured = std::any_of(configuredHosts.begin(), configuredHosts.end(),
                                            [&](const std::string& host) { return LowerCaseAscii(host) == name; });
        if (configured) continue;
        for (TStringList* list : lists) {
            // A list too short to hold position i has nothing there to remove. Its earlier entries
            // stay aligned with the names.
            if (i < list->size()) list->erase(list->begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}
