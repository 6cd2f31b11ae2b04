// Linux regions for the page source: 64 KiB regions cut from blocks of address space mapped once,
// their memory given back with madvise (see regions_linux.h).
#include "core/platform/linux/regions_linux.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "core/platform/platform.h"

namespace Brox::Platform {
namespace {

constexpr std::size_t kSlotsPerBlock = Linux::kRegionBlockSize / kRegionAlignment;
static_assert(Linux::kRegionBlockSize % kRegionAlignment == 0);
// At most this many blocks (4 GiB of regions, more than a 32-bit process can map); beyond it,
// regions are mapped one by one.
constexpr std::size_t kMaxBlocks = 4096;

// Maps `size` bytes at a 64 KiB boundary: one alignment more, both ends trimmed.
void* MapAligned(std::size_t size) noexcept {
    if (size == 0 || size > SIZE_MAX - kRegionAlignment) {
        return nullptr;
    }
    const std::size_t span = size + kRegionAlignment;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kRegionAlignment - 1) & ~(kRegionAlignment - 1);
    const std::size_t head = aligned - start;
    const std::size_t tail = span - head - size;
    if (head != 0) {
        munmap(raw, head);
    }
    if (tail != 0) {
        munmap(reinterpret_cast<void*>(aligned + size), tail);
    }
    return reinterpret_cast<void*>(aligned);
}

// The pool of 64 KiB regions. Its bookkeeping is static (never touched memory costs nothing),
// so it allocates nothing and never writes into a released region (which would bring a page
// of it back).
struct Pool {
    std::mutex mutex;
    // Block bases in ascending order (for finding the block of a released region).
    std::uintptr_t blocks[kMaxBlocks] = {};
    std::size_t blockCount = 0;
    // The next never-used range of the newest block, and how many follow it there.
    std::uintptr_t fresh = 0;
    std::size_t freshLeft = 0;
    // Released ranges, most recent last.
    std::uintptr_t released[kMaxBlocks * kSlotsPerBlock] = {};
    std::size_t releasedCount = 0;
    std::size_t addressSpace = 0;
    std::size_t inUse = 0;
    std::size_t peak = 0;
};

Pool& ThePool() noexcept {
    static Pool pool;
    return pool;
}

std::atomic<int> g_advice{-1};  // -1: not chosen yet

int AdviceFlag(Linux::RegionReleaseAdvice advice) noexcept {
#ifdef MADV_FREE
    if (advice == Linux::RegionReleaseAdvice::Lazy) {
        return MADV_FREE;
    }
#else
    (void)advice;
#endif
    return MADV_DONTNEED;
}

bool InPool(const Pool& pool, std::uintptr_t address) noexcept {
    const std::uintptr_t* end = pool.blocks + pool.blockCount;
    const std::uintptr_t* after = std::upper_bound(pool.blocks, end, address);
    return after != pool.blocks && address - *(after - 1) < Linux::kRegionBlockSize;
}

void Account(Pool& pool, std::size_t bytes) noexcept {
    pool.inUse += bytes;
    pool.peak = std::max(pool.peak, pool.inUse);
}

}  // namespace

void* ReserveRegion(std::size_t size) noexcept {
    if (size == 0 || size > SIZE_MAX - kRegionAlignment) {
        return nullptr;
    }
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (size == kRegionAlignment) {
        std::uintptr_t region = 0;
        if (pool.releasedCount != 0) {
            region = pool.released[--pool.releasedCount];
        } else if (pool.freshLeft != 0) {
            region = pool.fresh;
            pool.fresh += kRegionAlignment;
            --pool.freshLeft;
        } else if (pool.blockCount < kMaxBlocks) {
            // A new block; when the system refuses one, a region of its own below.
            void* block = MapAligned(Linux::kRegionBlockSize);
            const auto base = reinterpret_cast<std::uintptr_t>(block);
            if (block != nullptr) {
                std::uintptr_t* end = pool.blocks + pool.blockCount;
                std::uintptr_t* at = std::upper_bound(pool.blocks, end, base);
                std::move_backward(at, end, end + 1);
                *at = base;
                ++pool.blockCount;
                pool.addressSpace += Linux::kRegionBlockSize;
                region = base;
                pool.fresh = base + kRegionAlignment;
                pool.freshLeft = kSlotsPerBlock - 1;
            }
        }
        if (region != 0) {
            Account(pool, size);
            return reinterpret_cast<void*>(region);
        }
    }
    void* region = MapAligned(size);
    if (region != nullptr) {
        pool.addressSpace += size;
        Account(pool, size);
    }
    return region;
}

void ReleaseRegion(void* region, std::size_t size) noexcept {
    if (region == nullptr || size == 0) {
        return;
    }
    Pool& pool = ThePool();
    const auto address = reinterpret_cast<std::uintptr_t>(region);
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.inUse -= size;
    if (size == kRegionAlignment && InPool(pool, address)) {
        int advice = g_advice.load(std::memory_order_relaxed);
        if (advice < 0) {
            advice = AdviceFlag(Linux::RegionReleaseAdvice::Lazy);
        }
        if (madvise(region, size, advice) != 0 && advice != MADV_DONTNEED) {
            // A kernel without MADV_FREE: give the pages back at once from now on.
            g_advice.store(MADV_DONTNEED, std::memory_order_relaxed);
            madvise(region, size, MADV_DONTNEED);
        }
        pool.released[pool.releasedCount++] = address;
        return;
    }
    munmap(region, size);
    pool.addressSpace -= size;
}

namespace Linux {

void SetRegionReleaseAdvice(RegionReleaseAdvice advice) noexcept {
    g_advice.store(AdviceFlag(advice), std::memory_order_relaxed);
}

RegionReleaseAdvice CurrentRegionReleaseAdvice() noexcept {
    int advice = g_advice.load(std::memory_order_relaxed);
    if (advice < 0) {
        advice = AdviceFlag(RegionReleaseAdvice::Lazy);
    }
    return advice == MADV_DONTNEED ? RegionReleaseAdvice::Immediate : RegionReleaseAdvice::Lazy;
}

RegionStatistics ReadRegionStatistics() noexcept {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    return RegionStatistics{pool.addressSpace, pool.inUse, pool.peak, pool.releasedCount};
}

}  // namespace Linux
}  // namespace Brox::Platform
