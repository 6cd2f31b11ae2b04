// Test support (no GoogleTest): the memory a process holds at one moment, and exact-size copies
// of inputs, for tests, fuzz targets and benchmarks that prove a piece of code leaves nothing
// behind and reads nothing past its input.
//
//   const auto before = Brox::TestSupport::HeldMemory::Now();
//   ... the code under test ...
//   EXPECT_EQ(Brox::TestSupport::HeldMemory::Now(), before);
//
// HeldMemory is a value (the counting allocator's live bytes and blocks, the pages the property
// heaps hold from the page source). An ExactCopy owns its block and frees it when destroyed.
// Functions are reentrant; the figures are process-wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "binding/page_source.h"
#include "core/memory/counting_allocator.h"

namespace Brox::TestSupport {

// Memory held at one moment. Every leaked block shows in the bytes and blocks, every page a
// property heap did not give back in the pages.
//
// The page source's bookkeeping grows the first time a process holds more regions than ever
// before, and keeps that capacity: compare the second of two identical runs.
struct HeldMemory {
    std::uint64_t bytes;
    std::uint64_t blocks;
    std::size_t pages;

    static HeldMemory Now() {
        // The page source first: its creation on first use allocates.
        const std::size_t pages = BindingPageSource::Instance().ReadStatistics().pagesTaken;
        const Memory::CounterSnapshot counters = Memory::ReadCounters();
        return {counters.LiveBytes(), counters.LiveBlocks(), pages};
    }
    friend bool operator==(const HeldMemory&, const HeldMemory&) = default;
    std::string Describe() const {
        return std::to_string(bytes) + " live bytes in " + std::to_string(blocks) + " blocks, " +
               std::to_string(pages) + " pages";
    }
    // How GoogleTest prints it.
    friend void PrintTo(const HeldMemory& m, std::ostream* os) { *os << m.Describe(); }
};

// A heap block of exactly `size` bytes holding a copy of `bytes`: the byte after the end
// belongs to no one, so a read past the length is a heap-buffer-overflow under
// AddressSanitizer. Allocated with malloc, so it shows neither in the counting allocator's
// figures nor among the allocations a test refuses.
class ExactCopy {
public:
    ExactCopy(const void* bytes, std::size_t size)
        : size_(size), data_(static_cast<char*>(std::malloc(size == 0 ? 1 : size))) {
        if (data_ == nullptr) {
            std::abort();
        }
        if (size != 0) {
            std::memcpy(data_.get(), bytes, size);
        }
    }
    explicit ExactCopy(std::string_view bytes) : ExactCopy(bytes.data(), bytes.size()) {}
    const char* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }

private:
    struct FreeBlock {
        void operator()(char* block) const noexcept { std::free(block); }
    };
    std::size_t size_;
    std::unique_ptr<char, FreeBlock> data_;
};

}  // namespace Brox::TestSupport
