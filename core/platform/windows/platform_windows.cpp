// Windows implementation of the operating-system seam (kernel32 and the C runtime).
#include <windows.h>

#include <malloc.h>
#include <string.h>

#include <cstdint>

#include "core/platform/internal/platform_shared.h"
#include "core/platform/platform.h"

namespace Brox::Platform {

std::size_t BlockSize(void* block) noexcept {
    return block ? _msize(block) : 0;
}

char* DuplicateString(const char* text) noexcept {
    return text != nullptr ? _strdup(text) : nullptr;
}

// VirtualAlloc hands out whole allocation-granularity units (64 KiB), so every region starts
// on a 64 KiB boundary without trimming.
void* ReserveRegion(std::size_t size) noexcept {
    if (size == 0) {
        return nullptr;
    }
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// MEM_RELEASE frees the whole reservation made by ReserveRegion and needs a size of 0.
void ReleaseRegion(void* region, std::size_t) noexcept {
    if (region) {
        VirtualFree(region, 0, MEM_RELEASE);
    }
}

LocalTime CurrentLocalTime() noexcept {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    LocalTime t{};
    t.year = now.wYear;
    t.month = now.wMonth;
    t.dayOfWeek = now.wDayOfWeek;
    t.day = now.wDay;
    t.hour = now.wHour;
    t.minute = now.wMinute;
    t.second = now.wSecond;
    t.milliseconds = now.wMilliseconds;
    return t;
}

std::uint64_t CurrentUnixTime100ns() noexcept {
    // A FILETIME counts 100 ns units since 1601-01-01 UTC.
    constexpr std::uint64_t kUnitsFrom1601To1970 = 11644473600ull * 10000000ull;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t units =
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return units >= kUnitsFrom1601To1970 ? units - kUnitsFrom1601To1970 : 0;
}

std::uint64_t HighResolutionCounter() noexcept {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return static_cast<std::uint64_t>(counter.QuadPart);
}

std::uint64_t HighResolutionFrequency() noexcept {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart > 0 ? static_cast<std::uint64_t>(frequency.QuadPart) : 1;
}

std::uint32_t CurrentThreadId() noexcept {
    return static_cast<std::uint32_t>(GetCurrentThreadId());
}

std::string ExecutablePath() {
    // GetModuleFileNameA cuts a path that does not fit and then returns the buffer's size:
    // grow until the whole path fits (paths are at most 32767 characters).
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return std::string();
        }
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) {
            return std::string();
        }
        path.resize(path.size() * 2);
    }
}

extern const char Internal::kPathSeparator = '\\';

void DebuggerOutput(const char* text) noexcept {
    if (text == nullptr) {
        return;
    }
    OutputDebugStringA(text);
    Internal::NotifyDebuggerObserver(text);
}

}  // namespace Brox::Platform
