#include "core/platform/linux/regions_linux.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/platform/platform.h"

namespace Brox::Platform {
namespace {

using Linux::ReadRegionStatistics;

constexpr std::size_t kPage = 4096;
constexpr std::size_t kPagesPerRegion = kRegionAlignment / kPage;

// Pages of a region that are resident, by mincore.
std::size_t ResidentPages(void* region) {
    unsigned char vector[kPagesPerRegion] = {};
    EXPECT_EQ(mincore(region, kRegionAlignment, vector), 0);
    return static_cast<std::size_t>(
        std::count_if(vector, vector + kPagesPerRegion, [](unsigned char v) { return v & 1; }));
}

// The process's resident anonymous memory in bytes (RssAnon of /proc/self/status).
std::size_t ResidentAnonymousBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssAnon:", 0) == 0) {
            return std::stoul(line.substr(8)) * 1024;
        }
    }
    ADD_FAILURE() << "no RssAnon in /proc/self/status";
    return 0;
}

// Restores the default advice however a test ends.
struct AdviceScope {
    explicit AdviceScope(Linux::RegionReleaseAdvice advice)
        : before(Linux::CurrentRegionReleaseAdvice()) {
        Linux::SetRegionReleaseAdvice(advice);
    }
    ~AdviceScope() { Linux::SetRegionReleaseAdvice(before); }
    Linux::RegionReleaseAdvice before;
};

// A released region's memory leaves the resident set (at once with the immediate advice), while
// its address range stays with the process and is the next one handed out, its memory zeroed.
TEST(LinuxRegions, ReleasedMemoryLeavesTheResidentSetAndItsRangeIsReusedFirst) {
    AdviceScope immediate(Linux::RegionReleaseAdvice::Immediate);
    constexpr std::size_t kRegions = 64;  // 4 MiB, well above the noise of the resident set
    std::vector<void*> regions;
    for (std::size_t i = 0; i < kRegions; ++i) {
        void* region = ReserveRegion(kRegionAlignment);
        ASSERT_NE(region, nullptr);
        std::memset(region, 0x5A, kRegionAlignment);
        regions.push_back(region);
    }
    EXPECT_EQ(ResidentPages(regions[0]), kPagesPerRegion);
    const std::size_t residentBefore = ResidentAnonymousBytes();
    for (void* region : regions) {
        ReleaseRegion(region, kRegionAlignment);
    }
    const std::size_t residentAfter = ResidentAnonymousBytes();
    for (void* region : regions) {
        EXPECT_EQ(ResidentPages(region), 0u);
    }
    EXPECT_GE(residentBefore - std::min(residentBefore, residentAfter),
              kRegions * kRegionAlignment * 3 / 4)
        << residentBefore << " -> " << residentAfter;

    // The last range released comes back first, its memory zeroed by the kernel.
    auto* again = static_cast<unsigned char*>(ReserveRegion(kRegionAlignment));
    EXPECT_EQ(again, regions.back());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::count(again, again + kRegionAlignment, 0), std::ptrdiff_t(kRegionAlignment));
    ReleaseRegion(again, kRegionAlignment);
}

// With the lazy advice the memory goes back when the kernel needs it; the region is usable at
// once either way.
TEST(LinuxRegions, LazyAdviceKeepsRegionsUsable) {
    AdviceScope lazy(Linux::RegionReleaseAdvice::Lazy);
    void* region = ReserveRegion(kRegionAlignment);
    ASSERT_NE(region, nullptr);
    std::memset(region, 1, kRegionAlignment);
    ReleaseRegion(region, kRegionAlignment);
    void* again = ReserveRegion(kRegionAlignment);
    ASSERT_EQ(again, region);
    std::memset(again, 2, kRegionAlignment);
    EXPECT_EQ(static_cast<unsigned char*>(again)[kRegionAlignment - 1], 2);
    ReleaseRegion(again, kRegionAlignment);
}

// Working sets of any shape, freed in any order: a process that has freed everything holds no
// more address space than its largest working set (in whole blocks), however often it cycles.
TEST(LinuxRegions, AddressSpaceStaysWithinTheLargestWorkingSet) {
    const Linux::RegionStatistics start = ReadRegionStatistics();
    ASSERT_EQ(start.bytesInUse, 0u);  // nothing else in this program holds regions
    std::mt19937 random(7);
    std::vector<void*> held;
    std::size_t largest = 0;
    for (int round = 0; round < 200; ++round) {
        const std::size_t target = random() % 40;  // up to 2.5 MiB of regions
        while (held.size() < target) {
            void* region = ReserveRegion(kRegionAlignment);
            ASSERT_NE(region, nullptr);
            static_cast<unsigned char*>(region)[0] = 1;
            held.push_back(region);
        }
        largest = std::max(largest, held.size());
        std::shuffle(held.begin(), held.end(), random);
        const std::size_t keep = random() % (held.size() + 1);
        while (held.size() > keep) {
            ReleaseRegion(held.back(), kRegionAlignment);
            held.pop_back();
        }
    }
    for (void* region : held) {
        ReleaseRegion(region, kRegionAlignment);
    }
    const Linux::RegionStatistics end = ReadRegionStatistics();
    EXPECT_EQ(end.bytesInUse, 0u);
    const std::size_t largestBytes = std::max(largest * kRegionAlignment, start.peakBytesInUse);
    const std::size_t bound = (largestBytes + Linux::kRegionBlockSize - 1) /
                              Linux::kRegionBlockSize * Linux::kRegionBlockSize;
    EXPECT_LE(end.addressSpaceBytes, bound);
    EXPECT_EQ(end.peakBytesInUse, largestBytes);
    // Released ranges are handed out first: the program never used more distinct ranges than
    // it held at its peak.
    EXPECT_EQ(end.releasedRanges * kRegionAlignment, end.peakBytesInUse);
}

// Regions of other sizes are mapped for themselves and go back whole.
TEST(LinuxRegions, LargerRegionsAreMappedAndUnmappedWhole) {
    const Linux::RegionStatistics before = ReadRegionStatistics();
    void* large = ReserveRegion(3 * kRegionAlignment);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large) % kRegionAlignment, 0u);
    EXPECT_EQ(ReadRegionStatistics().addressSpaceBytes,
              before.addressSpaceBytes + 3 * kRegionAlignment);
    ReleaseRegion(large, 3 * kRegionAlignment);
    EXPECT_EQ(ReadRegionStatistics().addressSpaceBytes, before.addressSpaceBytes);
    unsigned char vector[1];
    EXPECT_EQ(mincore(large, kPage, vector), -1);  // no longer mapped
}

}  // namespace
}  // namespace Brox::Platform
