#pragma once
// A named mutex shared between processes: a process-shared, robust, recursive pthread
// mutex in a shared memory object. Ownership is per thread and recursive; a mutex whose
// owner (thread or process) died while holding it is reported as abandoned once.
// The object lives in the user's runtime folder (see UserRuntimeDirectory), where no
// other account can put anything; otherwise in /dev/shm, which every account may write:
// there an object of the name that is not the user's own and private is refused and
// replaced, and where it cannot be replaced the mutex serves this process alone and says
// why.
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

enum class TMutexWait {
    Acquired,   // owned normally
    Abandoned,  // the previous owner died holding it; it was repaired and released again
    TimedOut,
    Failed
};

class TNamedMutex {
public:
    // Creates or opens the mutex; none when the operating system refuses (errno tells why).
    // Several processes may create the same mutex at once: exactly one initialises it.
    // All objects of one name in a process share one mapping, kept until the process ends.
    static std::unique_ptr<TNamedMutex> Open(const std::string& name);

    // The name of the object in /dev/shm. Named mutexes are per user, as a desktop
    // session's mutexes are, so another user's copy of the program never collides.
    static std::string ObjectName(const std::string& name);
    // The file of the object: in the runtime folder, else in /dev/shm.
    static std::string ObjectPath(const std::string& name);
    // Removes the object's name; processes that have it open keep using it.
    // Only for tidying up after tests: the program's mutexes live on.
    static bool Remove(const std::string& name);

    ~TNamedMutex();
    TNamedMutex(const TNamedMutex&) = delete;
    TNamedMutex& operator=(const TNamedMutex&) = delete;

    // Waits at most `timeOutMs` (>= 0) milliseconds; 0 tries once.
    TMutexWait Lock(std::int32_t timeOutMs);
    // False when the calling thread does not own the mutex.
    bool Unlock();
    // Why this mutex is not the one the name shares with the user's other processes (an
    // object another account put under the name); empty when it is.
    const std::string& Warning() const;

private:
    struct TSharedBlock;
    struct TMapping;
    struct TMappings;
    static TMappings& Mappings();
    static TMapping MapSharedBlock(const std::string& path);
    explicit TNamedMutex(const TMapping* mapping);
    const TMapping* _mapping;
};

}  // namespace platform
