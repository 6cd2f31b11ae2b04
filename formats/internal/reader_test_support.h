// Test support for the readers: reading conformance files as raw bytes, exact-size heap copies
// of inputs (so that AddressSanitizer reports any read past the end), running a function on a
// thread with a small stack, and proving that a piece of code frees everything it allocates.
// For the readers' test programs only.
//
// Header-only. Functions are reentrant; RunOnSmallStack blocks until its thread has finished.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "binding/page_source.h"
#include "core/memory/counting_allocator.h"

namespace Brox::internal {

// The stack of the thread that deep-nesting tests run on: 1 MiB.
inline constexpr std::size_t kSmallStackSize = 1024 * 1024;

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A heap block of exactly `size` bytes holding `bytes`: the byte after the end belongs to no
// one, so a read past the length is a heap-buffer-overflow under AddressSanitizer.
class ExactCopy {
public:
    ExactCopy(const void* bytes, std::size_t size)
        : size_(size), data_(new char[size == 0 ? 1 : size]) {
        if (size != 0)
            std::memcpy(data_.get(), bytes, size);
    }
    explicit ExactCopy(const std::string& bytes) : ExactCopy(bytes.data(), bytes.size()) {}
    const char* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }

private:
    std::size_t size_;
    std::unique_ptr<char[]> data_;
};

// Runs `body` on a new thread whose stack is `stackSize` bytes, and waits for it. Returns false
// when the thread could not be started.
inline bool RunOnSmallStack(const std::function<void()>& body,
                            std::size_t stackSize = kSmallStackSize) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    bool started = pthread_attr_setstacksize(&attributes, stackSize) == 0;
    pthread_t thread;
    auto trampoline = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    started = started && pthread_create(&thread, &attributes, trampoline,
                                        const_cast<std::function<void()>*>(&body)) == 0;
    pthread_attr_destroy(&attributes);
    if (started)
        pthread_join(thread, nullptr);
    return started;
}

// Memory held at one moment: the counting allocator's live bytes and blocks, and the pages the
// property heaps hold from the page source.
//
// The page source's bookkeeping grows the first time a process holds more regions than ever
// before, and keeps that capacity; measure the second of two identical runs.
struct HeldMemory {
    std::uint64_t bytes;
    std::uint64_t blocks;
    std::size_t pages;

    static HeldMemory Now() {
        // The page source first: its creation on first use allocates.
        std::size_t pages = BindingPageSource::Instance().ReadStatistics().pagesTaken;
        const auto counters = Memory::ReadCounters();
        return {counters.LiveBytes(), counters.LiveBlocks(), pages};
    }
    friend bool operator==(const HeldMemory&, const HeldMemory&) = default;
    friend void PrintTo(const HeldMemory& m, std::ostream* os) {
        *os << m.bytes << " live bytes in " << m.blocks << " blocks, " << m.pages << " pages";
    }
};

// Runs `body` twice and expects the second run to leave no memory behind.
template <class Body>
void ExpectSecondRunLeavesNothing(const Body& body) {
    body();
    HeldMemory before = HeldMemory::Now();
    body();
    EXPECT_EQ(HeldMemory::Now(), before) << "memory left behind";
}

}  // namespace Brox::internal
