// Linux implementation of the operating-system seam.
#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "core/platform/internal/platform_shared.h"
#include "core/platform/platform.h"

namespace Brox::Platform {

// The usable size may be larger than the size requested, and the counters work with this figure.
// Null gives 0.
std::size_t BlockSize(void* block) noexcept {
    return block ? malloc_usable_size(block) : 0;
}

// strdup takes its block from malloc, so the caller owns it and must release it through the
// matching free.
char* DuplicateString(const char* text) noexcept {
    return text != nullptr ? strdup(text) : nullptr;
}

// ReserveRegion and ReleaseRegion: regions_linux.cpp.

LocalTime CurrentLocalTime() noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    localtime_r(&now.tv_sec, &parts);
    LocalTime t{};
    // The C library counts years from 1900 and months from 0: 124 and 0 become 2024 and 1. The
    // weekday is passed on unchanged, with Sunday as 0.
    t.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
    t.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
    t.dayOfWeek = static_cast<std::uint16_t>(parts.tm_wday);
    t.day = static_cast<std::uint16_t>(parts.tm_mday);
    t.hour = static_cast<std::uint16_t>(parts.tm_hour);
    t.minute = static_cast<std::uint16_t>(parts.tm_min);
    t.second = static_cast<std::uint16_t>(parts.tm_sec);
    t.milliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
    return t;
}

std::uint64_t CurrentUnixTime100ns() noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Seconds are widened to 64 bits before scaling. 1 s and 500000000 ns give 10000000 + 5000000
    // = 15000000 units.
    return static_cast<std::uint64_t>(now.tv_sec) * 10000000ull +
           static_cast<std::uint64_t>(now.tv_nsec) / 100u;
}

// The monotonic clock is not moved by setting the system time, so differences between two readings
// are usable as durations. The ticks are nanoseconds and must agree with HighResolutionFrequency:
// 2500000 ticks / 1000000000 = 2.5 ms.
std::uint64_t HighResolutionCounter() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull +
           static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t HighResolutionFrequency() noexcept {
    return 1000000000ull;
}

std::uint32_t CurrentThreadId() noexcept {
    return static_cast<std::uint32_t>(syscall(SYS_gettid));
}

std::string ExecutablePath() {
    char buffer[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    // An error or an empty result gives an empty string.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return std::string();
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}

extern const char Internal::kPathSeparator = '/';

// No debugger channel on Linux: only the observer sees the text.
void DebuggerOutput(const char* text) noexcept {
    Internal::NotifyDebuggerObserver(text);
}

}  // namespace Brox::Platform
