/*
 * Packs contents in order on background threads, one std::async task per content, so that Finish
 * returns them in the order they were added. _aPending holds the futures, and Finish and Discard
 * both empty it.
 */
#include "transfer/OContentPacker.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/VeltDigitalStamps.h"

TContentPacker::TContentPacker() : _iAtOnce(std::max(1u, std::thread::hardware_concurrency())) {}

TContentPacker::~TContentPacker() { Discard(); }

TContentPacker::TPacked TContentPacker::Pack(const std::string& content) {
    return {Base64Encode(GzipCompress(content)), StampSha1(content)};
}

void TContentPacker::Add(std::string content) {
    // Before starting another task, waits for the one added _iAtOnce places earlier. For example,
    // with 4 cores and 6 pending, it waits for index 2.
    if (_aPending.size() >= _iAtOnce) _aPending[_aPending.size() - _iAtOnce].wait();
    // The shared pointer keeps the single string alive both for the task and for the fallback
    // below, in case std::async throws after the capture.
    auto shared = std::make_shared<const std::string>(std::move(content));
    try {
        _aPending.push_back(std::async(std::launch::async, [shared] { return Pack(*shared); }));
    } catch (const std::system_error&) {
        // No thread to be had: packed here, only later than it could have been.
        std::promise<TPacked> packed;
        packed.set_value(Pack(*shared));
        _aPending.push_back(packed.get_future());
    }
}

std::vector<TContentPacker::TPacked> TContentPacker::Finish() {
    // Moved out and cleared first, so the packer is empty even when a failure is rethrown.
    std::vector<std::future<TPacked>> pending = std::move(_aPending);
    _aPending.clear();
    std::vector<TPacked> packed;
    packed.reserve(pending.size());
    std::exception_ptr failure;
    for (auto& future : pending) {
        try {
            packed.push_back(future.get());
        } catch (...) {
            if (!failure) failure = std::current_exception();
            // An empty result keeps the later results at their places while the remaining futures
            // are still waited for.
            packed.emplace_back();
        }
    }
    if (failure) std::rethrow_exception(failure);
    return packed;
}

void TContentPacker::Discard() {
    // Waiting here means that no packing still runs once the futures are gone.
    for (auto& future : _aPending) future.wait();
    _aPending.clear();
}
