#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/platform/platform.h"

namespace Brox::Platform {
namespace {

MEMORY_BASIC_INFORMATION Query(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    EXPECT_EQ(VirtualQuery(address, &info, sizeof info), sizeof info);
    return info;
}

// A region is one committed read-write reservation of its own, starting on a 64 KiB
// boundary, and releasing it gives the whole reservation back.
TEST(PlatformWindowsMemory, RegionIsOneCommittedReservationAndIsReleasedWhole) {
    for (const std::size_t size : {kRegionAlignment, 3 * kRegionAlignment}) {
        SCOPED_TRACE(size);
        void* region = ReserveRegion(size);
        ASSERT_NE(region, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(region) % kRegionAlignment, 0u);
        const MEMORY_BASIC_INFORMATION info = Query(region);
        EXPECT_EQ(info.AllocationBase, region);
        EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
        EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));
        EXPECT_EQ(info.RegionSize, size);
        // The last byte is committed too.
        static_cast<unsigned char*>(region)[size - 1] = 0x5A;

        ReleaseRegion(region, size);
        EXPECT_EQ(Query(region).State, static_cast<DWORD>(MEM_FREE));
        EXPECT_EQ(Query(static_cast<char*>(region) + size - 1).State, static_cast<DWORD>(MEM_FREE));
    }
}

// Regions never share a 64 KiB unit: many small reservations stay apart.
TEST(PlatformWindowsMemory, RegionsNeverShareAnAllocationUnit) {
    std::vector<std::uintptr_t> bases;
    for (int i = 0; i < 32; ++i) {
        void* region = ReserveRegion(kRegionAlignment);
        ASSERT_NE(region, nullptr);
        bases.push_back(reinterpret_cast<std::uintptr_t>(region));
    }
    for (std::size_t i = 0; i < bases.size(); ++i) {
        for (std::size_t j = i + 1; j < bases.size(); ++j) {
            const std::uintptr_t gap =
                bases[i] > bases[j] ? bases[i] - bases[j] : bases[j] - bases[i];
            EXPECT_GE(gap, kRegionAlignment);
        }
    }
    for (std::uintptr_t base : bases) {
        ReleaseRegion(reinterpret_cast<void*>(base), kRegionAlignment);
    }
}

TEST(PlatformWindowsMemory, BlockSizeIsTheRuntimesBlockSize) {
    void* block = std::malloc(37);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(BlockSize(block), _msize(block));
    EXPECT_GE(BlockSize(block), 37u);
    std::free(block);
    char* copy = DuplicateString("text");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(BlockSize(copy), _msize(copy));
    std::free(copy);
}

// The module name is what follows the last backslash of GetModuleFileNameA's path; a slash is
// no separator there.
TEST(PlatformWindowsProcess, ModuleNameFollowsTheLastBackslash) {
    char path[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(ExecutablePath(), std::string(path, n));
    EXPECT_EQ(ExecutableFileName(), "platform_test.exe");

    struct Row {
        const char* path;
        const char* name;
    };
    const Row rows[] = {
        {"C:\\games\\client\\client.exe", "client.exe"},
        {"Z:\\work\\build/sub/host.exe", "build/sub/host.exe"},
        {"C:/games/client.exe", "C:/games/client.exe"},
        {"client.exe", "client.exe"},
        {"C:\\games\\", ""},
        {"", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FileNameOf(row.path), row.name) << row.path;
    }
}

TEST(PlatformWindowsTime, LocalTimeAgreesWithTheSystemsLocalTime) {
    SYSTEMTIME before{};
    GetLocalTime(&before);
    const LocalTime now = CurrentLocalTime();
    EXPECT_EQ(now.year, before.wYear);
    EXPECT_EQ(now.month, before.wMonth);
    EXPECT_LE(now.milliseconds, 999);
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    EXPECT_EQ(HighResolutionFrequency(), static_cast<std::uint64_t>(frequency.QuadPart));
    EXPECT_EQ(CurrentThreadId(), GetCurrentThreadId());
}

// OutputDebugStringA tells a debugger by raising DBG_PRINTEXCEPTION_C with the text's length
// and address; a vectored handler sees that exception before the system's own handler ends
// it, so the test can read what a debugger would have been shown.
constexpr DWORD kDebugPrintException = 0x40010006;
constexpr DWORD kDebugPrintWideException = 0x4001000A;
std::string g_debuggerSaw;

LONG CALLBACK WatchDebugPrint(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->ExceptionCode == kDebugPrintException && record->NumberParameters >= 2) {
        g_debuggerSaw += reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    } else if (record->ExceptionCode == kDebugPrintWideException && record->NumberParameters >= 4) {
        g_debuggerSaw += reinterpret_cast<const char*>(record->ExceptionInformation[3]);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

TEST(PlatformWindowsDebugger, OutputGoesThroughOutputDebugStringA) {
    g_debuggerSaw.clear();
    void* watch = AddVectoredExceptionHandler(1, &WatchDebugPrint);
    ASSERT_NE(watch, nullptr);
    DebuggerOutput("platform_test(1a2b): line one\n");
    DebuggerOutput("second\n");
    RemoveVectoredExceptionHandler(watch);
    EXPECT_EQ(g_debuggerSaw, "platform_test(1a2b): line one\nsecond\n");
}

}  // namespace
}  // namespace Brox::Platform
