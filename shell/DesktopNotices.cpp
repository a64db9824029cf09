#include "shell/DesktopNotices.h"

#include "shell/AgentStatus.h"

std::vector<TDesktopNotice> TDesktopNotices::Review(const TNoticeFacts& facts, std::int64_t now) {
    std::vector<TDesktopNotice> notices;
    _iNextReview.reset();
    // The failure told is over: it ended, or it ended and another began between two looks.
    if (_lFailureTold && facts.iFailingSince != _iFailingSinceTold) {
        _lFailureTold = false;
        if (facts.iSuccesses > _iSuccessesWhenTold) {
            notices.push_back({"Sending files works again", "Files reach the server again.", false});
        }
    }
    if (facts.iFailingSince != 0 && !_lFailureTold) {
        const std::int64_t due = facts.iFailingSince + kFailingSeconds;
        if (now >= due) {
            notices.push_back({"Sending files has failed for 5 minutes", OneLine(facts.sFailingReason), true});
            _lFailureTold = true;
            _iFailingSinceTold = facts.iFailingSince;
            _iSuccessesWhenTold = facts.iSuccesses;
        } else {
            _iNextReview = due;
        }
    }

    std::set<std::string> unreadable;
    for (const auto& folder : facts.aUnreadable) {
        unreadable.insert(folder.sFolder);
        if (!_aFoldersTold.contains(folder.sFolder)) {
            notices.push_back({"A data folder cannot be read", OneLine(folder.sLine), true});
        }
    }
    // A folder readable again is told again when it is lost once more.
    _aFoldersTold = std::move(unreadable);
    return notices;
}
