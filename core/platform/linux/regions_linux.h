// Linux regions (Brox::Platform::ReserveRegion / ReleaseRegion, core/platform/platform.h): what
// this implementation adds for its own tests and for measurements.
//
// Regions of 64 KiB are cut from blocks of address space (1 MiB, 64 KiB-aligned) that are mapped
// once and never unmapped; a released region's memory goes back to the operating system with
// madvise (its address range stays with the process and is handed out again before any new
// block is mapped, most recently released first). So a process holds at most its largest
// working set of regions in address space, rounded up to whole blocks, and releasing a region
// costs one madvise call instead of an unmap. Regions of other sizes are mapped and unmapped
// one by one.
//
// Threading: all functions are thread-safe (one process-wide lock).
#pragma once

#include <cstddef>

namespace Brox::Platform::Linux {

// The address space block that 64 KiB regions are cut from.
inline constexpr std::size_t kRegionBlockSize = 1024 * 1024;

// How a released region's memory goes back: Lazy (MADV_FREE: the kernel takes the pages when
// it needs memory, and until then touching them again costs no fault; the default where the
// kernel offers it) or Immediate (MADV_DONTNEED: the pages leave the resident set at once; the
// fallback on kernels without MADV_FREE).
enum class RegionReleaseAdvice { Lazy, Immediate };
void SetRegionReleaseAdvice(RegionReleaseAdvice advice) noexcept;
RegionReleaseAdvice CurrentRegionReleaseAdvice() noexcept;

struct RegionStatistics {
    std::size_t addressSpaceBytes;  // blocks mapped, plus regions mapped one by one
    std::size_t bytesInUse;         // regions reserved and not released
    std::size_t peakBytesInUse;     // the largest bytesInUse so far
    std::size_t releasedRanges;     // 64 KiB ranges released and waiting to be handed out again
};
RegionStatistics ReadRegionStatistics() noexcept;

}  // namespace Brox::Platform::Linux
