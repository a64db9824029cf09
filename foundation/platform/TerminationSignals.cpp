#include "foundation/platform/TerminationSignals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "foundation/platform/ThreadName.h"

namespace platform {

TTerminationSignalWatcher::TTerminationSignalWatcher(std::function<void(TTerminationRequest)> onRequest)
    : _fOnRequest(std::move(onRequest)) {
    sigemptyset(&_rWatched);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        // A signal our starter chose to ignore stays ignored: nohup, or a job started in
        // the background of a script, which must not end with the terminal's Ctrl+C.
        struct sigaction current {};
        if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaddset(&_rWatched, signalNumber);
    }
    pthread_sigmask(SIG_BLOCK, &_rWatched, &_rPreviousMask);
    signal(SIGPIPE, SIG_IGN);
    _fSignals = signalfd(-1, &_rWatched, SFD_CLOEXEC);
    _fStop = eventfd(0, EFD_CLOEXEC);
    if (_fSignals < 0 || _fStop < 0) {
        const int error = errno;
        Release();
        throw std::system_error(error, std::generic_category(), "cannot watch the termination signals");
    }
    _thread = std::thread([this] { Execute(); });
}

TTerminationSignalWatcher::~TTerminationSignalWatcher() {
    const std::uint64_t one = 1;
    if (write(_fStop, &one, sizeof one) == sizeof one) {
        _thread.join();
        Release();
    } else {
        // Cannot happen with a fresh counter; should it, the thread ends with the process.
        _thread.detach();
    }
}

void TTerminationSignalWatcher::Release() {
    if (_fStop >= 0) close(_fStop);
    if (_fSignals >= 0) close(_fSignals);
    pthread_sigmask(SIG_SETMASK, &_rPreviousMask, nullptr);
}

void TTerminationSignalWatcher::Execute() {
    SetCurrentThreadName("THREADSIGNALS");
    // One blocking wait for a signal or the destructor's word: an idle program sleeps here.
    pollfd waiting[2] = {{_fSignals, POLLIN, 0}, {_fStop, POLLIN, 0}};
    for (;;) {
        if (poll(waiting, 2, -1) < 0) continue;  // interrupted
        if (waiting[1].revents != 0) return;
        signalfd_siginfo received{};
        if (read(_fSignals, &received, sizeof received) != sizeof received) continue;
        const auto signalNumber = static_cast<int>(received.ssi_signo);
        _fOnRequest(signalNumber == SIGHUP ? TTerminationRequest::EndOfSession : TTerminationRequest::Exit);
    }
}

}  // namespace platform
