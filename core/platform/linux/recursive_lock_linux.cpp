// Linux implementation of RecursiveLock: the C++ library's recursive mutex (pthreads).
#include <mutex>
#include <new>

#include "core/platform/recursive_lock.h"

namespace Brox::Platform {

namespace {
using SystemLock = std::recursive_mutex;
static_assert(sizeof(SystemLock) <= RecursiveLock::kStorageSize);
static_assert(alignof(SystemLock) <= 8);
}  // namespace

RecursiveLock::RecursiveLock() noexcept {
    new (storage_) SystemLock;
}

RecursiveLock::~RecursiveLock() {
    std::launder(reinterpret_cast<SystemLock*>(storage_))->~SystemLock();
}

void RecursiveLock::lock() noexcept {
    // The mutex reports only resource exhaustion of the system, which ends the process here.
    std::launder(reinterpret_cast<SystemLock*>(storage_))->lock();
}

bool RecursiveLock::try_lock() noexcept {
    return std::launder(reinterpret_cast<SystemLock*>(storage_))->try_lock();
}

void RecursiveLock::unlock() noexcept {
    std::launder(reinterpret_cast<SystemLock*>(storage_))->unlock();
}

}  // namespace Brox::Platform
