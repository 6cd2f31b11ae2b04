// The page source: the one process-wide supplier of 4096-byte pages for the slabs of every
// property heap (binding/property_heap.h).
//
// It reserves memory from the operating system in 64 KiB regions (16 pages each), hands a new
// region's pages out from the lowest address upwards, and gives a region back to the operating
// system as soon as all 16 of its pages have been returned. A region the operating system
// refuses is reported as std::bad_alloc; no page is ever handed out from a null region.
//
// Ownership: `Instance()` is created on first use and never destroyed (it lives until the
// process ends). Pages belong to the caller between TakePage and ReturnPage. The bookkeeping
// (page index, region records) is allocated only when a region is reserved, so returning a
// page cannot fail. The page index maps a page's address to its region record through the
// region's base (regions are aligned to their size, so a page's region base is its address
// with the low 16 bits cleared): one open-addressing slot per region, not per page. The first
// region record and the first slots of the index live inside the source object, so a process
// that holds one region at a time (a small tree made and destroyed, over and over) reserves
// and releases it without touching general memory; more regions take records and a larger
// index from general memory, all of which goes back with the last region.
//
// Threading: every operation takes the source's mutex; any thread may take and return pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace Brox {

class BindingPageSource {
public:
    // Size and alignment of a page: 4096 bytes.
    static constexpr std::size_t kPageSize = 4096;
    // Size and alignment of a region taken from the operating system: 64 KiB, 16 pages.
    static constexpr std::size_t kRegionSize = 64 * 1024;
    static constexpr std::size_t kPagesPerRegion = kRegionSize / kPageSize;

    // Where regions come from. The process-wide source uses Brox::Platform::ReserveRegion and
    // ReleaseRegion; tests may build a source of their own over other functions.
    struct RegionProvider {
        // Returns `size` committed read-write bytes aligned to `size`, or null when refused.
        void* (*reserve)(std::size_t size) noexcept;
        void (*release)(void* region, std::size_t size) noexcept;
    };

    // The process-wide source.
    static BindingPageSource& Instance();

    explicit BindingPageSource(RegionProvider provider) noexcept;
    // Releases every region still held (for sources other than Instance(), which is never
    // destroyed). Pages still taken become invalid.
    ~BindingPageSource();
    BindingPageSource(const BindingPageSource&) = delete;
    BindingPageSource& operator=(const BindingPageSource&) = delete;

    // A 4096-byte, 4096-aligned, committed, read-write page. Throws std::bad_alloc when the
    // operating system refuses a region (or the bookkeeping cannot grow).
    void* TakePage();
    // Gives back a page from TakePage of this source. The sixteenth page returned for a region
    // releases the region.
    void ReturnPage(void* page) noexcept;

    // Statistics, read under the lock.
    struct Statistics {
        std::size_t regionsHeld;        // regions currently reserved
        std::size_t pagesTaken;         // pages handed out and not returned
        std::uint64_t regionsReserved;  // regions reserved since the source was created
        std::uint64_t regionsReleased;  // regions released since the source was created
    };
    Statistics ReadStatistics() const;

private:
    // A region record: the region's base and its free pages. Records are linked into the list
    // of all regions and, while they have a free page, into the list of available regions
    // (intrusive links, so returning a page never allocates).
    struct Region {
        void* base = nullptr;
        // The free pages, a vector of capacity 16; a new region pushes its pages descending.
        void* freePages[kPagesPerRegion] = {};
        std::size_t freeCount = 0;
        Region* nextAvailable = nullptr;
        Region* previousAvailable = nullptr;
        bool available = false;
        Region* nextAll = nullptr;
        Region* previousAll = nullptr;
    };

    // The page index: region base -> region, linear probing over a power-of-two array of
    // slots (grown to keep at most half in use), removal by shifting entries back. The first
    // kInlineIndexSlots slots are inside the source.
    struct IndexSlot {
        void* base;
        Region* region;
    };
    static constexpr std::size_t kInlineIndexSlots = 16;
    std::size_t HomeSlot(const void* base) const noexcept;
    void ReserveIndexFor(std::size_t entries);  // may throw std::bad_alloc
    void IndexInsert(void* base, Region* region) noexcept;
    Region* IndexFind(const void* page) const noexcept;
    void IndexErase(const void* base) noexcept;

    // A record for a new region: the one inside the source when it is free, else general
    // memory (may throw std::bad_alloc); and its disposal.
    Region* NewRegionRecord();
    void DeleteRegionRecord(Region* region) noexcept;

    void ReserveNewRegion();  // under the lock
    void ReleaseRegionLocked(Region* region) noexcept;
    void LinkAvailable(Region* region) noexcept;
    void UnlinkAvailable(Region* region) noexcept;

    RegionProvider provider_;
    mutable std::mutex mutex_;
    IndexSlot inlineIndex_[kInlineIndexSlots] = {};
    IndexSlot* index_ = inlineIndex_;                // inlineIndex_, or general memory once grown
    std::size_t indexMask_ = kInlineIndexSlots - 1;  // slots - 1
    std::size_t indexCount_ = 0;
    Region inlineRegion_;
    bool inlineRegionInUse_ = false;
    Region* firstAvailable_ = nullptr;
    Region* firstRegion_ = nullptr;
    std::size_t regionsHeld_ = 0;
    std::size_t pagesTaken_ = 0;
    std::uint64_t regionsReserved_ = 0;
    std::uint64_t regionsReleased_ = 0;
};

}  // namespace Brox
