/*
 * Turns a TAgentStatus snapshot into three texts: a pretty-printed JSON status file, a Prometheus
 * text exposition, and a one-line summary for the service manager. ParseStatusJson reads the JSON
 * file back, key for key, in the layout StatusJson writes. Times of 0 become JSON null when
 * written, and null becomes 0 when read. State numbers map to names through a fixed table indexed
 * from one. OneLine shortens free text by counting UTF-8 characters and turns control characters
 * into blanks.
 */
#include "shell/AgentStatus.h"

#include <nlohmann/json.hpp>

#include <array>

#include "foundation/VeltUtilsDateTimeOperations.h"

namespace {

using TJson = nlohmann::ordered_json;

// The names of states 1 to 10 in order. StateName subtracts one to index, so state 7 gives
// "watching" and state 1 gives "start".
constexpr std::array<const char*, 10> kStateNames = {
    "start",          "not configured",  "configuration", "idle",          "upgrade from idle",
    "log-off from idle", "watching",     "upgrade from watch", "log-off from watch", "finishing"};

// A time as JSON: null for none.
TJson Time(std::int64_t unixSeconds) { return unixSeconds == 0 ? TJson(nullptr) : TJson(unixSeconds); }

// Inverse of Time: null reads as 0. A value that is not an integer makes get throw a TJson
// exception, which ParseStatusJson catches and reports.
std::int64_t TimeOf(const TJson& value) { return value.is_null() ? 0 : value.get<std::int64_t>(); }

// The text as JSON; bytes that are not UTF-8 (a file name can hold any) become U+FFFD.
std::string Dump(const TJson& json) { return json.dump(2, ' ', false, TJson::error_handler_t::replace); }

// Prometheus label values escape backslash, double quote and line feed.
std::string LabelValue(const std::string& text) {
    // Worked case: the input a"b followed by a line feed yields a\"b\n, with a literal backslash
    // and n in place of the line feed.
    std::string escaped;
    for (const char c : text) {
        // The backslash is only a prefix: the character itself is still appended below.
        if (c == '\\' || c == '"') escaped += '\\';
        // A line feed becomes the two characters backslash and n; continue keeps the raw line feed
        // out of the output.
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        escaped += c;
    }
    return escaped;
}

// Accumulates the exposition text. Each Add writes a HELP line, a TYPE line and exactly one
// sample, so no metric built here has more than one series.
class TMetrics {
public:
    void Add(const std::string& name, const char* type, const std::string& help, std::int64_t value,
             const std::string& labels = "") {
        // labels must carry their own braces, such as {version="…"}; the default empty string
        // gives an unlabeled sample. Add("x", "gauge", "h", 3) yields "# HELP x h", "# TYPE x
        // gauge" and "x 3", each ending in a line feed.
        _sText += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n" + name + labels + " " +
                  std::to_string(value) + "\n";
    }
    const std::string& Text() const { return _sText; }

private:
    std::string _sText;
};

}  // namespace

// State 0 (the TAgentStatus default), negative values and anything above 10 all give "unknown"
// instead of indexing out of range.
std::string StateName(std::int32_t state) {
    if (state < 1 || state > static_cast<std::int32_t>(kStateNames.size())) return "unknown";
    return kStateNames[static_cast<std::size_t>(state - 1)];
}

// Unix seconds are first converted to local time, so the text depends on the machine's time zone.
std::string UnixTimeAsText(std::int64_t unixSeconds) { return DateTimeAsText(LocalTimeOf(unixSeconds)); }

// ordered_json keeps keys in insertion order, so the file lists them exactly as this initializer
// does.
std::string StatusJson(const TAgentStatus& status) {
    // Each unreadable folder becomes an object with the folder and the line that reported it; an
    // empty list stays an empty array, not null.
    TJson unreadable = TJson::array();
    for (const auto& folder : status.aUnreadable) unreadable.push_back({{"folder", folder.sFolder}, {"line", folder.sLine}});
    // Whole groups become null when their time is 0 (last_delivery, last_error). The failing
    // reason is null unless sending fails, and the empty certificate strings become null. The
    // state carries its derived name only for readers; parsing uses the number alone.
    const TJson json = {
        {"program", "ZELKO KMR Transfer"},
        {"version", status.sVersion},
        {"pid", status.iPid},
        {"started", Time(status.iStarted)},
        {"updated", Time(status.iUpdated)},
        {"state", {{"number", status.iState}, {"name", StateName(status.iState)}}},
        {"watching_since", Time(status.iWatchingSince)},
        {"queue", {{"files", status.iQueueFiles}}},
        {"data_folders",
         {{"looked_at", Time(status.iLookedAt)},
          {"waiting_files", status.iWaitingFiles},
          {"oldest_waiting_since", Time(status.iOldestWaiting)},
          {"unreadable", unreadable}}},
        {"files", {{"queued", status.iFilesQueued}, {"processed", status.iFilesProcessed}, {"errors", status.iFilesErrors}}},
        {"last_delivery",
         status.iLastDeliveryTime == 0
             ? TJson(nullptr)
             : TJson{{"time", status.iLastDeliveryTime},
                     {"files", status.iLastDeliveryFiles},
                     {"host", status.sLastDeliveryHost}}},
        {"sending",
         {{"failing_since", Time(status.iFailingSince)},
          {"reason", status.iFailingSince == 0 ? TJson(nullptr) : TJson(status.sFailingReason)},
          {"certificate_refused",
           status.sCertificateRefused.empty() ? TJson(nullptr) : TJson(status.sCertificateRefused)}}},
        {"last_error",
         status.iLastErrorTime == 0 ? TJson(nullptr)
                                    : TJson{{"time", status.iLastErrorTime}, {"line", status.sLastError}}},
        {"certificate",
         {{"sha256", status.sCertificateSha256.empty() ? TJson(nullptr) : TJson(status.sCertificateSha256)},
          {"not_after", Time(status.iCertificateNotAfter)}}},
    };
    // The replace handler lets dump succeed on non-UTF-8 bytes instead of throwing. The added line
    // feed gives the file the trailing line break the header promises.
    return Dump(json) + "\n";
}

// parse throws parse_error on bad text, at throws out_of_range on a missing key, and get throws
// type_error on a wrong type. All three derive from TJson::exception, so any of them ends here
// with the message in error and no status. The "program" key and the state name are never read.
std::optional<TAgentStatus> ParseStatusJson(const std::string& text, std::string& error) {
    try {
        const TJson json = TJson::parse(text);
        TAgentStatus status;
        status.sVersion = json.at("version").get<std::string>();
        status.iPid = json.at("pid").get<std::int64_t>();
        status.iStarted = TimeOf(json.at("started"));
        status.iUpdated = TimeOf(json.at("updated"));
        status.iState = json.at("state").at("number").get<std::int32_t>();
        status.iWatchingSince = TimeOf(json.at("watching_since"));
        status.iQueueFiles = json.at("queue").at("files").get<std::int32_t>();
        const TJson& folders = json.at("data_folders");
        status.iLookedAt = TimeOf(folders.at("looked_at"));
        status.iWaitingFiles = folders.at("waiting_files").get<std::int32_t>();
        status.iOldestWaiting = TimeOf(folders.at("oldest_waiting_since"));
        // Each element must hold both folder and line, or the whole parse fails.
        for (const TJson& folder : folders.at("unreadable")) {
            status.aUnreadable.push_back({folder.at("folder").get<std::string>(), folder.at("line").get<std::string>()});
        }
        const TJson& files = json.at("files");
        status.iFilesQueued = files.at("queued").get<std::int64_t>();
        status.iFilesProcessed = files.at("processed").get<std::int64_t>();
        status.iFilesErrors = files.at("errors").get<std::int64_t>();
        // A null last_delivery leaves time 0, files 0 and an empty host: the same defaults whose 0
        // time made StatusJson write null.
        if (const TJson& delivery = json.at("last_delivery"); !delivery.is_null()) {
            status.iLastDeliveryTime = delivery.at("time").get<std::int64_t>();
            status.iLastDeliveryFiles = delivery.at("files").get<std::int32_t>();
            status.sLastDeliveryHost = delivery.at("host").get<std::string>();
        }
        const TJson& sending = json.at("sending");
        status.iFailingSince = TimeOf(sending.at("failing_since"));
        // The reason is read only when present. A null reason leaves the string empty, as
        // StatusJson writes null whenever failing_since is 0.
        if (!sending.at("reason").is_null()) status.sFailingReason = sending.at("reason").get<std::string>();
        if (!sending.at("certificate_refused").is_null()) {
            status.sCertificateRefused = sending.at("certificate_refused").get<std::string>();
        }
        if (const TJson& lastError = json.at("last_error"); !lastError.is_null()) {
            status.iLastErrorTime = lastError.at("time").get<std::int64_t>();
            status.sLastError = lastError.at("line").get<std::string>();
        }
        const TJson& certificate = json.at("certificate");
        if (!certificate.at("sha256").is_null()) status.sCertificateSha256 = certificate.at("sha256").get<std::string>();
        status.iCertificateNotAfter = TimeOf(certificate.at("not_after"));
        return status;
    } catch (const TJson::exception& e) {
        error = e.what();
        return std::nullopt;
    }
}

// Every figure is always emitted, with 0 standing for an absent time rather than omitting the
// metric; the help texts say so for each one.
std::string MetricsText(const TAgentStatus& status) {
    TMetrics metrics;
    // An info gauge fixed at 1 that carries the version as an escaped label value.
    metrics.Add("zelkotransfer_info", "gauge", "The running agent's program version.", 1,
                "{version=\"" + LabelValue(status.sVersion) + "\"}");
    // The state is published as its number alone; the help text lists what each number means.
    metrics.Add("zelkotransfer_state", "gauge",
                "Program state: 1 start, 2 not configured, 3 configuration, 4 idle, 5 upgrade from idle, "
                "6 log-off from idle, 7 watching, 8 upgrade from watch, 9 log-off from watch, 10 finishing.",
                status.iState);
    metrics.Add("zelkotransfer_start_time_seconds", "gauge", "When the agent started.", status.iStarted);
    metrics.Add("zelkotransfer_watching_since_timestamp_seconds", "gauge", "When watching started; 0 while not watching.",
                status.iWatchingSince);
    metrics.Add("zelkotransfer_queue_files", "gauge", "Files in the queue, waiting to be sent.", status.iQueueFiles);
    metrics.Add("zelkotransfer_waiting_files", "gauge",
                "Files the rules admit in the data folders at the collector's last look, queued or not.",
                status.iWaitingFiles);
    metrics.Add("zelkotransfer_oldest_waiting_file_timestamp_seconds", "gauge",
                "Modification time of the oldest of the waiting files; 0 when none waits.", status.iOldestWaiting);
    // Only the count of unreadable folders is published, not their names.
    metrics.Add("zelkotransfer_unreadable_data_folders", "gauge", "Data folders that cannot be read.",
                static_cast<std::int64_t>(status.aUnreadable.size()));
    metrics.Add("zelkotransfer_files_queued_total", "counter", "Files queued since the agent started.",
                status.iFilesQueued);
    metrics.Add("zelkotransfer_files_processed_total", "counter",
                "Files sent, backed up and removed from their data folder since the agent started.",
                status.iFilesProcessed);
    metrics.Add("zelkotransfer_file_errors_total", "counter",
                "Files of send sessions that did not go through since the agent started (they are sent again).",
                status.iFilesErrors);
    metrics.Add("zelkotransfer_last_delivery_timestamp_seconds", "gauge",
                "When files last reached the server; 0 when none did since the start.", status.iLastDeliveryTime);
    metrics.Add("zelkotransfer_last_delivery_files", "gauge", "Files the last delivery took.",
                status.iLastDeliveryFiles);
    metrics.Add("zelkotransfer_sending_failing_since_timestamp_seconds", "gauge",
                "Since when sending fails; 0 while it does not.", status.iFailingSince);
    // The refusal line itself stays out of the metrics; only whether it is non-empty becomes 0 or
    // 1.
    metrics.Add("zelkotransfer_certificate_refused", "gauge",
                "1 while a server shows a certificate other than the accepted one (nothing is sent to it).",
                status.sCertificateRefused.empty() ? 0 : 1);
    metrics.Add("zelkotransfer_last_error_timestamp_seconds", "gauge", "When the last sending error was logged.",
                status.iLastErrorTime);
    metrics.Add("zelkotransfer_certificate_not_after_timestamp_seconds", "gauge",
                "End of validity of the filekey server's pinned certificate; 0 when none is pinned.",
                status.iCertificateNotAfter);
    return metrics.Text();
}

// Worked case: state 7, queue 3, 40 processed and 1 error give "watching, 3 queued, 40 processed,
// 1 errors". One more clause follows when sending fails or a delivery took place.
std::string ServiceStatusLine(const TAgentStatus& status) {
    std::string line = StateName(status.iState) + ", " + std::to_string(status.iQueueFiles) + " queued, " +
                       std::to_string(status.iFilesProcessed) + " processed, " +
                       std::to_string(status.iFilesErrors) + " errors";
    // A sending failure takes precedence over the last delivery. Its reason goes through OneLine
    // with the default of 200 characters, because a log line may hold a whole certificate.
    if (status.iFailingSince != 0) {
        line += ", sending fails since " + UnixTimeAsText(status.iFailingSince) + ": " + OneLine(status.sFailingReason);
    } else if (status.iLastDeliveryTime != 0) {
        // Shown only when a delivery happened, that is when its time is non-zero.
        line += ", last delivery " + UnixTimeAsText(status.iLastDeliveryTime) + " (" +
                std::to_string(status.iLastDeliveryFiles) + " files to " + status.sLastDeliveryHost + ")";
    }
    return line;
}

// A character is counted at each byte that is not a UTF-8 continuation byte, so a multibyte
// character counts once and its continuation bytes are copied with it.
std::string OneLine(const std::string& text, std::size_t maxCharacters) {
    std::string line;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool starts = (byte & 0xC0) != 0x80;
        // The cut happens when the character after the maxCharacters-th starts. With a maximum of
        // 3, "abcd" gives "abc...", while "abc" comes back whole without "...".
        if (starts && characters == maxCharacters) return line + "...";
        if (starts) ++characters;
        // A CR directly before an LF is dropped so the pair yields one blank from the LF. The CR
        // has already been counted toward the limit.
        if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        // Bytes below 0x20 (tab, line feed, a lone CR) become blanks. UTF-8 bytes are at least
        // 0x80 as unsigned values, so they are kept.
        line += byte < 0x20 ? ' ' : text[i];
    }
    return line;
}
