// Windows implementation of RecursiveLock: a critical section, which is recursive by nature.
#include <windows.h>

#include <new>

#include "core/platform/recursive_lock.h"

namespace Brox::Platform {

namespace {
static_assert(sizeof(CRITICAL_SECTION) <= RecursiveLock::kStorageSize);
static_assert(alignof(CRITICAL_SECTION) <= 8);

CRITICAL_SECTION* Section(unsigned char* storage) noexcept {
    return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}
}  // namespace

RecursiveLock::RecursiveLock() noexcept {
    // Since Windows Vista this cannot fail.
    InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}

RecursiveLock::~RecursiveLock() {
    DeleteCriticalSection(Section(storage_));
}

void RecursiveLock::lock() noexcept {
    EnterCriticalSection(Section(storage_));
}

bool RecursiveLock::try_lock() noexcept {
    return TryEnterCriticalSection(Section(storage_)) != FALSE;
}

void RecursiveLock::unlock() noexcept {
    LeaveCriticalSection(Section(storage_));
}

}  // namespace Brox::Platform
