#pragma once
// When the desktop hears of trouble: sending has failed for five minutes, a data folder
// cannot be read, sending works again. At most one notice per change; a failure that
// keeps going is told once, and its end only when it was told. The tray draws them
// (TUserInterface::ShowNotification); a desktop without a notification service loses
// nothing, as the log and the window say the same.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "collect/OFileCollector.h"

struct TDesktopNotice {
    std::string sTitle;
    std::string sText;
    bool lTrouble = true;  // False: good news

    bool operator==(const TDesktopNotice&) const = default;
};

// What the notices are decided on. Times are Unix seconds.
struct TNoticeFacts {
    std::int64_t iFailingSince = 0;  // 0: sending does not fail
    std::string sFailingReason;      // in the log's words
    // Grows with every sign that sending works: a session that went through, a start of
    // watching that reached the server. A failure that ends without one (watching was
    // stopped) ends silently.
    std::int64_t iSuccesses = 0;
    std::vector<TCollectingReport::TUnreadableFolder> aUnreadable;
};

class TDesktopNotices {
public:
    static constexpr std::int64_t kFailingSeconds = 5 * 60;

    // The notices due at `now` for these facts, oldest cause first.
    std::vector<TDesktopNotice> Review(const TNoticeFacts& facts, std::int64_t now);
    // When a review would be due without any change of the facts (a failure reaching five
    // minutes); none when nothing is pending.
    std::optional<std::int64_t> NextReview() const { return _iNextReview; }

private:
    bool _lFailureTold = false;
    std::int64_t _iFailingSinceTold = 0;
    std::int64_t _iSuccessesWhenTold = 0;
    std::set<std::string> _aFoldersTold;
    std::optional<std::int64_t> _iNextReview;
};
