// Support for the fuzz targets: the check that stops a run with a message (libFuzzer and the
// replay program both report an abort as a failure), and the memory guard that proves one input
// leaves nothing behind. Exact-size copies of inputs and the held memory it compares are the
// shared test support's (testing/held_memory.h).
//
// Header-only; for the fuzz targets only. Functions are reentrant.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "testing/held_memory.h"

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
        if (!(condition)) {                                                      \
            ::Brox::FuzzSupport::Fail(__FILE__, __LINE__, #condition, (detail)); \
        }                                                                        \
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

// Runs `body` and checks that it leaves the held memory as it found it. The page source keeps
// the capacity its bookkeeping grew to the first time the process held more regions than ever
// before, so a difference after the first run is confirmed by a second, identical run.
template <class Body>
void CheckLeavesNothing(const Body& body) {
    using TestSupport::HeldMemory;
    HeldMemory before = HeldMemory::Now();
    body();
    HeldMemory after = HeldMemory::Now();
    if (after == before) {
        return;
    }
    before = HeldMemory::Now();
    body();
    after = HeldMemory::Now();
    BROX_FUZZ_CHECK(after == before, "memory left behind: before " + before.Describe() +
                                         ", after " + after.Describe());
}

}  // namespace Brox::FuzzSupport
