// Test support: running a check on a thread with a small stack (1 MiB, a common default for a
// host's threads), so that a walk whose stack use grows with its input overflows there and the
// test crashes instead of passing on the main thread's larger stack.
//
// Test-only. The body runs to its end before RunOnSmallStack returns.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>

namespace Brox::TestSupport {

inline constexpr std::size_t kSmallStack = 1024 * 1024;

template <typename Body>
void RunOnSmallStack(Body body) {
    struct Call {
        static void* Run(void* argument) {
            (*static_cast<Body*>(argument))();
            return nullptr;
        }
    };
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, kSmallStack), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, &Call::Run, &body), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
}

}  // namespace Brox::TestSupport
