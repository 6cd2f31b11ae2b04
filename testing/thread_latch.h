// Test support (no GoogleTest): a single-use latch for lining threads up, on a mutex and a
// condition variable. std::latch waits with atomic wait/notify, which in GCC 12's library can
// miss a wake-up where there is no futex underneath (the mingw-w64 build), and a test would
// hang then. The threads that wait on it share it; its owner keeps it alive until all returned.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace Brox::TestSupport {

class ThreadLatch {
public:
    explicit ThreadLatch(std::ptrdiff_t count) : count_(count) {}
    ThreadLatch(const ThreadLatch&) = delete;
    ThreadLatch& operator=(const ThreadLatch&) = delete;

    void count_down() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ > 0 && --count_ == 0) {
            opened_.notify_all();
        }
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait(lock, [this] { return count_ == 0; });
    }
    void arrive_and_wait() {
        count_down();
        wait();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    std::ptrdiff_t count_;
};

}  // namespace Brox::TestSupport
