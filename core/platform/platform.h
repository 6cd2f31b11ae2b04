// The operating-system seam: every service of the operating system that the framework uses,
// behind small functions. Callers include this header only; each platform supplies one
// implementation file in its own folder (linux/ now, windows/ for the target build), so that
// porting adds files and edits no caller.
//
// All functions are thread-safe. Apart from the functions that return a std::string, nothing
// here allocates through the counting allocator: these are the primitives that allocator and
// the page source are built on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Brox::Platform {

// ---- memory -------------------------------------------------------------------------------

// Size of a block returned by the runtime library's malloc/realloc/strdup (the runtime's
// block-size query, `_msize` on the target). Never smaller than the size asked for.
std::size_t BlockSize(void* block) noexcept;

// The runtime library's string duplication (`_strdup`): a malloc block holding a copy of text.
// Null for a null text (as `_strdup` gives) or when the block could not be had.
char* DuplicateString(const char* text) noexcept;

// Regions for the page source: reserves and commits `size` bytes (a multiple of 64 KiB) at an
// address aligned to 64 KiB. Returns null when the operating system refuses, and for a size of
// 0.
inline constexpr std::size_t kRegionAlignment = 64 * 1024;
void* ReserveRegion(std::size_t size) noexcept;
// Gives a region back to the operating system; `size` is the size given to ReserveRegion.
void ReleaseRegion(void* region, std::size_t size) noexcept;

// ---- time ---------------------------------------------------------------------------------

struct LocalTime {
    std::uint16_t year;
    std::uint16_t month;      // 1..12
    std::uint16_t dayOfWeek;  // 0 = Sunday
    std::uint16_t day;        // 1..31
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
    std::uint16_t milliseconds;
};
LocalTime CurrentLocalTime() noexcept;

// The wall-clock time as 100-nanosecond units since 1970-01-01 00:00 UTC (on the target the
// system time as a FILETIME, less the 11,644,473,600 seconds between 1601 and 1970).
std::uint64_t CurrentUnixTime100ns() noexcept;

// A monotonic high-resolution counter and its ticks per second.
std::uint64_t HighResolutionCounter() noexcept;
std::uint64_t HighResolutionFrequency() noexcept;

// ---- process and thread -------------------------------------------------------------------

std::uint32_t CurrentThreadId() noexcept;

// The running executable's full path, and its file name: what follows the platform's last
// path separator.
std::string ExecutablePath();
std::string ExecutableFileName();
// The file name part of `path` under this platform's separator rule.
std::string FileNameOf(const std::string& path);

// ---- debugger output ----------------------------------------------------------------------

// Hands a text to an attached debugger (OutputDebugString on the target). On Linux there is
// no such channel: the text goes nowhere unless a test installed an observer.
void DebuggerOutput(const char* text) noexcept;
using DebuggerObserver = void (*)(const char* text, void* context);
// Installs an observer of debugger output (null to remove); returns nothing, process-wide.
void SetDebuggerObserver(DebuggerObserver observer, void* context) noexcept;

}  // namespace Brox::Platform
