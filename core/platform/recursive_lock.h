// RecursiveLock: the operating system's recursive mutual-exclusion lock (a critical section on
// Windows, a recursive mutex on Linux). The thread that holds it may take it again; it is
// released when every lock() has had its unlock(). Meets the standard Lockable requirements,
// so std::lock_guard and std::unique_lock work with it.
//
// The lock lives inside the object (no allocation); it is neither copied nor moved, and must
// not be held when it is destroyed.
#pragma once

#include <cstddef>

namespace Brox::Platform {

class RecursiveLock {
public:
    RecursiveLock() noexcept;
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock() noexcept;
    bool try_lock() noexcept;
    void unlock() noexcept;

    // Room for the system's lock object, which each platform's implementation checks.
    static constexpr std::size_t kStorageSize = 8 * sizeof(void*);

private:
    alignas(8) unsigned char storage_[kStorageSize];
};

}  // namespace Brox::Platform
