/*
 * Converts between Unix seconds, local broken-down time and two fixed-width text forms, and tests
 * a time against a schedule of weekday digits and hour ranges. Each "now" helper reads the clock
 * once and hands that single reading to the matching converter or test.
 */
#include "foundation/VeltUtilsDateTimeOperations.h"

#include <cstdio>
#include <string_view>

#include "foundation/VeltExceptions.h"

std::tm LocalNow() { return LocalTimeOf(std::time(nullptr)); }

std::tm LocalTimeOf(std::int64_t unixSeconds) {
    const auto time = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    // localtime_r fills a struct owned by the caller, so concurrent calls share no static buffer;
    // if it fails, the zero-initialised struct comes back.
    localtime_r(&time, &local);
    return local;
}

std::int64_t UnixNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string DateTimeAsText(const std::tm& time) {
    char text[96];  // room for any int the compiler can imagine in the fields
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions before formatting.
    std::snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d:%02d", time.tm_year + 1900, time.tm_mon + 1,
                  time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    return text;
}

std::string DateTimeAsCompactText(const std::tm& time) {
    char text[96];  // room for any int the compiler can imagine in the fields
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", time.tm_year + 1900, time.tm_mon + 1,
                  time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    return text;
}

std::string NowAsText() { return DateTimeAsText(LocalNow()); }

std::string NowAsCompactText() { return DateTimeAsCompactText(LocalNow()); }

namespace {

// Digits only: no sign, blanks or empty text. At most 9 digits, so the largest value, 999999999,
// cannot overflow an int.
int StrictDecimal(std::string_view text) {
    if (text.empty() || text.size() > 9) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

bool IsTimeInDaysAndHours(const std::string& days, const std::string& hours, const std::tm& time) {
    // tm_wday is 0 for Sunday, which the ISO numbering calls 7: Sunday gives '7' and Monday '1',
    // so days "12345" matches Monday to Friday.
    const char isoWeekday = static_cast<char>('0' + (time.tm_wday == 0 ? 7 : time.tm_wday));
    if (days.find(isoWeekday) == std::string::npos) return false;
    std::string_view rest(hours);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const auto dash = item.find('-');
        const int from = StrictDecimal(item.substr(0, dash));
        // An item without a dash leaves "to" empty and so raises EConvertError. A trailing comma
        // ends the loop without a further item, but a leading or doubled comma gives an empty item
        // and raises.
        const int to = StrictDecimal(dash == std::string_view::npos ? std::string_view() : item.substr(dash + 1));
        // Both ends are inclusive: "8-12" matches hours 8 through 12. Items are checked in order,
        // so a malformed item after a matching one is never parsed.
        if (from <= time.tm_hour && time.tm_hour <= to) return true;
    }
    return false;
}

bool IsNowInDaysAndHours(const std::string& days, const std::string& hours) {
    return IsTimeInDaysAndHours(days, hours, LocalNow());
}
