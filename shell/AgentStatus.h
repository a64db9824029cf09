#pragma once
// What the running agent tells monitoring about itself, and its two written forms: the
// status file (JSON) that `zelkotransfer --status` reads back, and the metrics file in
// the Prometheus text format for the node exporter's textfile collector. Times are Unix
// seconds, 0 where there is none.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "collect/OFileCollector.h"

struct TAgentStatus {
    std::string sVersion;
    std::int64_t iPid = 0;
    std::int64_t iStarted = 0;
    std::int64_t iUpdated = 0;  // when the file was written

    std::int32_t iState = 0;
    std::int64_t iWatchingSince = 0;

    std::int32_t iQueueFiles = 0;
    // The collector's last complete look at the data folders (0: none since watching started).
    std::int64_t iLookedAt = 0;
    std::int32_t iWaitingFiles = 0;
    std::int64_t iOldestWaiting = 0;
    std::vector<TCollectingReport::TUnreadableFolder> aUnreadable;

    // Since the program started, as the main window counts them.
    std::int64_t iFilesQueued = 0;
    std::int64_t iFilesProcessed = 0;
    std::int64_t iFilesErrors = 0;

    std::int64_t iLastDeliveryTime = 0;
    std::int32_t iLastDeliveryFiles = 0;
    std::string sLastDeliveryHost;

    // Sending fails since then (0: it does not), for the reason in the log's words.
    std::int64_t iFailingSince = 0;
    std::string sFailingReason;
    // While the filekey or an FTPS server shows a certificate other than the accepted one:
    // the line that said so. It will not mend itself, so it is critical at once.
    std::string sCertificateRefused;

    std::int64_t iLastErrorTime = 0;
    std::string sLastError;

    // The pinned certificate of the filekey server.
    std::string sCertificateSha256;  // empty while the configuration stores none
    std::int64_t iCertificateNotAfter = 0;

    bool operator==(const TAgentStatus&) const = default;
};

// "watching", "idle", ... for the program states 1 to 10.
std::string StateName(std::int32_t state);

// The status file's text: one JSON object, ending with a line break.
std::string StatusJson(const TAgentStatus& status);
// The status read back; none (and the reason in error) when the text is not such a file.
std::optional<TAgentStatus> ParseStatusJson(const std::string& text, std::string& error);

// The same figures in the Prometheus text format (version 0.0.4): counters end in
// "_total", times are Unix seconds, the program state is one gauge.
std::string MetricsText(const TAgentStatus& status);

// The service manager's one status line: state, queue, last delivery (or why sending fails).
std::string ServiceStatusLine(const TAgentStatus& status);

// The text on one line (control characters become blanks), cut after maxCharacters
// characters with "..." to tell it: a log line may hold a whole certificate.
std::string OneLine(const std::string& text, std::size_t maxCharacters = 200);

// "2024.06.01 12:00:03", local time.
std::string UnixTimeAsText(std::int64_t unixSeconds);
