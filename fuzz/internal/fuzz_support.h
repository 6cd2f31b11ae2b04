// Support for the fuzz targets: the check that stops a run with a message (libFuzzer and the
// replay program both report an abort as a failure), exact-size copies of inputs, and the
// memory guard that proves one input leaves nothing behind.
//
// Header-only; for the fuzz targets only. Functions are reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "binding/page_source.h"
#include "core/memory/counting_allocator.h"

namespace Brox::FuzzSupport {

[[noreturn]] inline void Fail(const char* file, int line, const char* condition,
                              const std::string& detail) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n  %s\n", file, line, condition, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

// Stops the run when `condition` is false; `detail` (a std::string expression) is evaluated
// only then.
#define BROX_FUZZ_CHECK(condition, detail)                                       \
    do {                                                                         \
        if (!(condition))                                                        \
            ::Brox::FuzzSupport::Fail(__FILE__, __LINE__, #condition, (detail)); \
    } while (0)

// A text up to its first NUL, as C texts and the texts of dynamic values end.
inline std::string_view UpToNul(std::string_view text) {
    const std::size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// A printable form of a byte string for failure reports: printable ASCII as it is, every other
// byte as \xHH.
inline std::string Printable(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c <= 0x7E && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        }
    }
    return out;
}

// A heap block of exactly `size` bytes holding a copy of `bytes`: a read past the end is a
// heap-buffer-overflow under AddressSanitizer. Allocated with malloc, so it does not show in
// the counting allocator's figures.
class ExactCopy {
public:
    ExactCopy(const void* bytes, std::size_t size)
        : size_(size), data_(static_cast<char*>(std::malloc(size == 0 ? 1 : size))) {
        if (data_ == nullptr)
            std::abort();
        if (size != 0)
            std::memcpy(data_.get(), bytes, size);
    }
    const char* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }

private:
    struct FreeBlock {
        void operator()(char* block) const noexcept { std::free(block); }
    };
    std::size_t size_;
    std::unique_ptr<char, FreeBlock> data_;
};

// Memory held at one moment: the counting allocator's live bytes and the pages the property
// heaps hold from the page source. Every leaked block shows in the bytes.
struct HeldMemory {
    std::uint64_t bytes;
    std::size_t pages;

    static HeldMemory Now() {
        // The page source first: its creation on first use allocates.
        const std::size_t pages = BindingPageSource::Instance().ReadStatistics().pagesTaken;
        return {Memory::ReadCounters().LiveBytes(), pages};
    }
    bool operator==(const HeldMemory&) const = default;
    std::string Describe() const {
        return std::to_string(bytes) + " live bytes, " + std::to_string(pages) + " pages";
    }
};

// Runs `body` and checks that it leaves the held memory as it found it. The page source keeps
// the capacity its bookkeeping grew to the first time the process held more regions than ever
// before, so a difference after the first run is confirmed by a second, identical run.
template <class Body>
void CheckLeavesNothing(const Body& body) {
    HeldMemory before = HeldMemory::Now();
    body();
    HeldMemory after = HeldMemory::Now();
    if (after == before)
        return;
    before = HeldMemory::Now();
    body();
    after = HeldMemory::Now();
    BROX_FUZZ_CHECK(after == before, "memory left behind: before " + before.Describe() +
                                         ", after " + after.Describe());
}

}  // namespace Brox::FuzzSupport
