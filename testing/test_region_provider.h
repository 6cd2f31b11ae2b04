// Test support (no GoogleTest): a region provider over the platform's regions that counts
// reservations and releases and can be told to refuse, for page sources built by tests. The
// page source that uses it owns the regions; the counters are process-wide (Reset between
// tests) and atomic, so page sources on several threads may share it.
#pragma once

#include <atomic>
#include <cstddef>

#include "binding/page_source.h"
#include "core/platform/platform.h"

namespace Brox::TestSupport {

struct TestRegionProvider {
    static inline std::atomic<int> reserved{0};
    static inline std::atomic<int> released{0};
    static inline std::atomic<bool> refuse{false};

    static void* Reserve(std::size_t size) noexcept {
        if (refuse.load()) {
            return nullptr;
        }
        ++reserved;
        return Platform::ReserveRegion(size);
    }
    static void Release(void* region, std::size_t size) noexcept {
        ++released;
        Platform::ReleaseRegion(region, size);
    }
    static BindingPageSource::RegionProvider Provider() noexcept { return {&Reserve, &Release}; }
    static void Reset() noexcept {
        reserved = 0;
        released = 0;
        refuse = false;
    }
};

}  // namespace Brox::TestSupport
