#pragma once
// The headless front end's message queue: workers post from any thread without waiting,
// the user-interface thread takes the messages in order.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "foundation/MessagePoster.h"

struct THeadlessMessage {
    unsigned message = 0;
    std::intptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

class THeadlessMessagePoster : public TMessagePoster {
public:
    void Post(unsigned message, std::intptr_t wParam, std::intptr_t lParam) override;

    // The oldest message; False when none arrived within the time-out.
    bool WaitForMessage(THeadlessMessage& message, std::chrono::milliseconds timeout);
    // The oldest message, if any, without waiting.
    bool TakeMessage(THeadlessMessage& message) {
        std::lock_guard lock(_mutex);
        if (_queue.empty()) return false;
        message = _queue.front();
        _queue.pop_front();
        return true;
    }

private:
    std::mutex _mutex;
    std::condition_variable _cvPosted;
    std::deque<THeadlessMessage> _queue;
};
