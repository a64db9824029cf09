#pragma once
// Whether a thread of the program still makes progress, for a watchdog that must restart
// a hung program but leave an idle or busy one alone.
//
// A heart is either resting or working. A thread rests while it waits in its own loop for
// the next piece of work (the wait of TPassThread, the main loop's wait for a message):
// such a wait ends by construction, at its deadline or when woken, so a resting thread is
// never stuck, however long it has nothing to do. A working thread beats: its loop at
// every wake-up, and code that may wait long inside one piece of work (a network wait, a
// pause between attempts) on every turn, so a transfer that takes its time keeps beating.
// A working heart that has not beaten for longer than the check's limit is stuck.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class TProgressHeart {
public:
    using TClock = std::chrono::steady_clock;

    // Resting until the first beat: a thread that has not started is not stuck.
    explicit TProgressHeart(std::string name) : _sName(std::move(name)) {}
    TProgressHeart(const TProgressHeart&) = delete;
    TProgressHeart& operator=(const TProgressHeart&) = delete;

    const std::string& Name() const { return _sName; }
    // Working, and alive at `now`.
    void Beat(TClock::time_point now = TClock::now());
    // Waiting for work in its own loop, or ended.
    void Rest();
    bool Resting() const { return _lResting.load(); }
    // Resting, or working with a beat no older than the limit.
    bool Progressing(TClock::time_point now, TClock::duration limit) const;

    // Binds the heart to the calling thread for the binding's life, so that code deep in a
    // piece of work beats it without knowing it (BeatThisThread). Bindings nest.
    class TBinding {
    public:
        explicit TBinding(TProgressHeart& heart);
        ~TBinding();
        TBinding(const TBinding&) = delete;
        TBinding& operator=(const TBinding&) = delete;

    private:
        TProgressHeart* _oPrevious;
    };
    // Beats the heart bound to the calling thread; nothing when none is.
    static void BeatThisThread();

private:
    const std::string _sName;
    std::atomic<bool> _lResting{true};
    std::atomic<std::int64_t> _iLastBeat{0};  // TClock ticks
};

// The hearts a watchdog looks at; they must outlive the check.
class TProgressCheck {
public:
    void Watch(const TProgressHeart& heart) { _aHearts.push_back(&heart); }
    // The names of the hearts that are stuck at `now`; empty when all make progress.
    std::vector<std::string> Stuck(TProgressHeart::TClock::time_point now, TProgressHeart::TClock::duration limit) const;

private:
    std::vector<const TProgressHeart*> _aHearts;
};
