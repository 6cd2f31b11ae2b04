/*
 * Checks RecursiveLock's re-entry and its exclusion between threads. One test probes from a second
 * thread as the nesting unwinds; the other has four threads increment a plain counter under two
 * nested guards.
 */
#include "core/platform/recursive_lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace Brox::Platform {
namespace {

// Probes from a thread of its own, since the holder's try_lock() would succeed; a lock it gets is
// released at once.
bool OtherThreadCanTake(RecursiveLock& lock) {
    bool taken = false;
    std::thread([&] {
        taken = lock.try_lock();
        if (taken) {
            lock.unlock();
        }
    }).join();
    return taken;
}

// The holder takes the lock again; other threads get it only once every lock() has been
// undone.
TEST(PlatformRecursiveLock, HolderReentersOthersWaitForTheLastUnlock) {
    RecursiveLock lock;
    lock.lock();
    {
        std::lock_guard<RecursiveLock> again(lock);
        // Third level: the unlock below returns to two, the guard's end to one.
        EXPECT_TRUE(lock.try_lock());
        lock.unlock();
        EXPECT_FALSE(OtherThreadCanTake(lock));
    }
    EXPECT_FALSE(OtherThreadCanTake(lock));
    lock.unlock();
    EXPECT_TRUE(OtherThreadCanTake(lock));
}

TEST(PlatformRecursiveLock, ExcludesOtherThreads) {
    RecursiveLock lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::lock_guard<RecursiveLock> outer(lock);
                std::lock_guard<RecursiveLock> inner(lock);
                // Read and write are separate steps, so overlapping threads could lose increments
                // and fall short of 80000.
                const long seen = counter;
                counter = seen + 1;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, 80000);
}

}  // namespace
}  // namespace Brox::Platform
