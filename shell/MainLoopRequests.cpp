/*
 * Runs requests on one thread one at a time; a request submitted while another runs is queued and
 * runs after it.
 */
#include "shell/MainLoopRequests.h"

#include <utility>

void TMainLoopRequests::Submit(std::function<void()> request) {
    _aWaiting.push_back(std::move(request));
    // A nested call only queues; the outermost call's loop below picks the request up.
    if (_iDepth > 0) return;
    // The guard lowers the depth again even when a request throws, so the next Submit can drain
    // the queue.
    struct TDepth {
        int& iDepth;
        explicit TDepth(int& depth) : iDepth(depth) { ++iDepth; }
        ~TDepth() { --iDepth; }
    } depth(_iDepth);
    while (!_aWaiting.empty()) {
        const std::function<void()> next = std::move(_aWaiting.front());
        _aWaiting.pop_front();
        next();
    }
}
