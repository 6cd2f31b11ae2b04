/*
 * Exercises the operating-system seam through its public header, from memory regions to clocks,
 * thread ids, file names and debugger output. Where a value depends on the machine, the checks use
 * ranges, alignment or relations between calls. Regions and the debugger observer are
 * process-wide, so passing tests release or remove what they set up.
 */
#include "core/platform/platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace Brox::Platform {
namespace {

TEST(PlatformMemory, RegionsAreAlignedWritableAndReleasable) {
    // All eight stay held until the second loop, so no reservation can be met by a range just
    // released.
    std::vector<void*> regions;
    for (int i = 0; i < 8; ++i) {
        void* region = ReserveRegion(kRegionAlignment);
        ASSERT_NE(region, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(region) % kRegionAlignment, 0u);
        std::memset(region, 0xAB, kRegionAlignment);
        regions.push_back(region);
    }
    for (void* region : regions) {
        ReleaseRegion(region, kRegionAlignment);
    }

    // A larger region is one aligned block of that size.
    void* large = ReserveRegion(4 * kRegionAlignment);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large) % kRegionAlignment, 0u);
    std::memset(large, 0xCD, 4 * kRegionAlignment);
    // The size must repeat the reserved one: the Linux implementation picks pooling or unmapping
    // by it and subtracts it from the bytes in use.
    ReleaseRegion(large, 4 * kRegionAlignment);
}

TEST(PlatformMemory, RegionsOfNoBytesOrOfImpossibleSizesAreRefused) {
    EXPECT_EQ(ReserveRegion(0), nullptr);
    // Size and alignment room together wrap around to 32 KiB, which the system would map.
    EXPECT_EQ(ReserveRegion(SIZE_MAX - kRegionAlignment / 2), nullptr);
}

TEST(PlatformMemory, BlockSizeAndDuplicate) {
    char* copy = DuplicateString("abc");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "abc");
    // Three characters and the terminator need 4 bytes; the block may be larger, so only a lower
    // bound holds.
    EXPECT_GE(BlockSize(copy), 4u);
    std::free(copy);
    EXPECT_EQ(BlockSize(nullptr), 0u);
    EXPECT_EQ(DuplicateString(nullptr), nullptr);
}

TEST(PlatformTime, LocalTimeFieldsAreInRangeAndCounterIsMonotonic) {
    const LocalTime t = CurrentLocalTime();
    EXPECT_GE(t.year, 2020);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_LE(t.hour, 23);
    EXPECT_LE(t.milliseconds, 999);
    const std::uint64_t a = HighResolutionCounter();
    const std::uint64_t b = HighResolutionCounter();
    EXPECT_LE(a, b);
    EXPECT_GT(HighResolutionFrequency(), 0u);
}

TEST(PlatformTime, WallClockIsInHundredNanosecondUnitsSince1970) {
    // The C runtime's seconds since 1970 bracket the reading (one second of slack each way for
    // a coarse clock behind time()).
    constexpr std::uint64_t kUnitsPerSecond = 10000000;
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    const std::uint64_t now = CurrentUnixTime100ns();
    const auto after = static_cast<std::uint64_t>(std::time(nullptr));
    EXPECT_GE(now, (before - 1) * kUnitsPerSecond);
    // time() drops the fraction, so the true time can lie almost a second past `after`; the slack
    // adds another. With both readings at 100, `now` may run from 990,000,000 up to but not
    // including 1,020,000,000.
    EXPECT_LT(now, (after + 2) * kUnitsPerSecond);
}

TEST(PlatformProcess, ThreadIdsDifferBetweenThreads) {
    const std::uint32_t mine = CurrentThreadId();
    // Starting from `mine` makes the last check fail if the thread stores nothing.
    std::uint32_t other = mine;
    std::thread([&] { other = CurrentThreadId(); }).join();
    EXPECT_NE(mine, 0u);
    EXPECT_NE(mine, other);
}

TEST(PlatformProcess, ExecutableFileNameIsTheEndOfThePath) {
    const std::string path = ExecutablePath();
    const std::string name = ExecutableFileName();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(name.rfind("platform_test", 0), 0u) << name;
    // Also keeps the unsigned subtraction below from wrapping.
    ASSERT_GT(path.size(), name.size());
    EXPECT_EQ(path.substr(path.size() - name.size()), name);
    EXPECT_EQ(FileNameOf(path), name);
    EXPECT_EQ(FileNameOf("plain"), "plain");
}

TEST(PlatformDebugger, OutputReachesAnInstalledObserverOnly) {
    DebuggerOutput("nobody listens");  // must not crash
    std::string seen;
    SetDebuggerObserver(
        [](const char* text, void* ctx) { *static_cast<std::string*>(ctx) += text; }, &seen);
    DebuggerOutput("one ");
    DebuggerOutput("two");
    // The context points at the local `seen`, so the observer has to go before that string does.
    SetDebuggerObserver(nullptr, nullptr);
    DebuggerOutput("three");
    EXPECT_EQ(seen, "one two");
}

}  // namespace
}  // namespace Brox::Platform
