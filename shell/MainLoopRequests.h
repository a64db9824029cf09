#pragma once
// Requests that may change the program's state (buttons, the close request, the new
// version message, the end of the session, the termination signals, a tray click) come
// from the main loop. A transition's modal window (a question, the one-line window)
// handles events too, and a request arriving then must not cut into the transition: it
// waits until the running request has returned, and then runs, in arrival order. Used on
// the user-interface thread only.
#include <deque>
#include <functional>

// Requests from outside the program, posted like the workers' messages.
enum TOutsideRequest : unsigned {
    WM_EXIT_REQUESTED = 11901,   // SIGTERM, SIGINT: the Exit button answered "Yes"
    WM_SESSION_ENDING = 11902,   // the session ends (SIGHUP without a session manager)
};

class TMainLoopRequests {
public:
    // Runs the request now, or, while another one runs, after it. An exception leaves
    // the waiting requests for the next call.
    void Submit(std::function<void()> request);
    bool Running() const { return _iDepth > 0; }
    std::size_t Waiting() const { return _aWaiting.size(); }

private:
    int _iDepth = 0;
    std::deque<std::function<void()>> _aWaiting;
};
