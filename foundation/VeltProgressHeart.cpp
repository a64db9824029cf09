/*
 * Keeps each heart's resting flag and last beat, as clock ticks, in atomics, so a watchdog thread
 * reads them without a lock. A thread_local pointer lets code deep in a pass beat the heart bound
 * to its thread. TProgressCheck asks each watched heart in turn.
 */
#include "foundation/VeltProgressHeart.h"

namespace {

thread_local TProgressHeart* tlBoundHeart = nullptr;

}  // namespace

void TProgressHeart::Beat(TClock::time_point now) {
    // The time first: a check that sees the heart working sees this beat or a later one.
    _iLastBeat.store(now.time_since_epoch().count());
    _lResting.store(false);
}

void TProgressHeart::Rest() { _lResting.store(true); }

bool TProgressHeart::Progressing(TClock::time_point now, TClock::duration limit) const {
    if (_lResting.load()) return true;
    const TClock::time_point lastBeat{TClock::duration(_iLastBeat.load())};
    // With a 60 s limit, a working heart whose last beat is 90 s old is stuck.
    return now - lastBeat <= limit;
}

TProgressHeart::TBinding::TBinding(TProgressHeart& heart) : _oPrevious(tlBoundHeart) { tlBoundHeart = &heart; }

// Restores the outer binding, so nested bindings unwind in order.
TProgressHeart::TBinding::~TBinding() { tlBoundHeart = _oPrevious; }

void TProgressHeart::BeatThisThread() {
    if (tlBoundHeart != nullptr) tlBoundHeart->Beat();
}

std::vector<std::string> TProgressCheck::Stuck(TProgressHeart::TClock::time_point now,
                                               TProgressHeart::TClock::duration limit) const {
    std::vector<std::string> stuck;
    for (const TProgressHeart* heart : _aHearts) {
        if (!heart->Progressing(now, limit)) stuck.push_back(heart->Name());
    }
    return stuck;
}
