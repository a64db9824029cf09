/*
 * Wraps a platform named mutex in TMutex, whose base keeps it as an integer handle. The handle is
 * the heap pointer of the platform object, cast to std::uintptr_t. CloseNamedMutex, given to the
 * base, deletes it when the TMutex is destroyed. CreateProcessNamedMutex instead keeps each mutex
 * it opens in a static list, guarded by a std::mutex, until the process ends.
 */
#include "foundation/VeltIPCMutex.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/platform/NamedMutex.h"
#include "foundation/platform/PrivateFiles.h"

namespace {

platform::TNamedMutex* AsNamedMutex(std::uintptr_t handle) {
    return reinterpret_cast<platform::TNamedMutex*>(handle);
}

void CloseNamedMutex(std::uintptr_t handle) { delete AsNamedMutex(handle); }

}  // namespace

THandledObject::~THandledObject() {
    // A handle of 0 means none. When the TMutex constructor throws before storing a handle, the
    // base destructor still runs and closes nothing.
    if (FHandle != 0) fCloseHandle(FHandle);
}

TMutex::TMutex(const std::string& name) : THandledObject(&CloseNamedMutex) {
    std::unique_ptr<platform::TNamedMutex> mutex = platform::TNamedMutex::Open(name);
    if (!mutex) throw EAbort();
    // Released only after a successful open, so the handle takes over ownership and the unique_ptr
    // deletes nothing.
    FHandle = reinterpret_cast<std::uintptr_t>(mutex.release());
}

bool TMutex::Get(std::int32_t timeOutMs) {
    if (timeOutMs < 0) throw ERangeError("TMutex.Get: time-out out of range: " + std::to_string(timeOutMs));
    return AsNamedMutex(FHandle)->Lock(timeOutMs) == platform::TMutexWait::Acquired;
}

bool TMutex::Release() { return AsNamedMutex(FHandle)->Unlock(); }

std::string TMutex::Warning() const { return AsNamedMutex(FHandle)->Warning(); }

std::string CreateProcessNamedMutex(const std::string& name) {
    // Kept open until the process ends; nobody ever waits on it.
    static std::mutex csKept;
    static std::vector<std::unique_ptr<platform::TNamedMutex>> kept;
    auto mutex = platform::TNamedMutex::Open(name);
    if (!mutex) return "named mutex " + name + " not created ( " + platform::SystemErrorText(errno) + " )";
    std::string warning = mutex->Warning();
    // Concurrent callers share the static list, so each push happens under the lock.
    std::lock_guard guard(csKept);
    kept.push_back(std::move(mutex));
    return warning.empty() ? warning : "named mutex " + name + " not shared: " + warning;
}
